/*
 * Remembers real folders as a name under a parent folder, maps descriptor numbers to those
 * folders, and caches each descriptor's lstat and access answers. Folders live in a vector indexed
 * by Id, with a free list for reuse and reference counts. Each child folder, slot and cache entry
 * holds one reference on its folder, and release frees a folder and then its parent in turn.
 * Anchors enter the cache pinned and are never evicted. open() walks names down from the nearest
 * cached ancestor, or, when shorter, up by ".." from a near descriptor. It then checks device,
 * inode and mount against the first sighting.
 */
#include "file_system/real_folders.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cyrfix {

RealFolders::Id RealFolders::add(Id parent, const std::string& name) {
  Id id;
  // A freed Id is reused before the vector grows. The new folder starts with no references of its
  // own; callers hand it on to setSlot or putInCache, which retain it.
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<Id>(folders_.size());
    folders_.emplace_back();
  }
  folders_[id].parent = parent;
  // Depth counts from the anchor: an anchor is 0 and its child is 1. open() uses it to climb the
  // deeper side first.
  folders_[id].depth = parent == kNone ? 0 : folders_[parent].depth + 1;
  folders_[id].name = name;
  // The child holds its parent, so the chain of names up to the anchor lives as long as the child.
  retain(parent);
  return id;
}

void RealFolders::retain(Id id) {
  if (id != kNone) ++folders_[id].refs;
}

void RealFolders::release(Id id) {
  // Up the chain in a loop, not by recursion: a chain is as long as the tree is deep.
  while (id != kNone) {
    Folder& f = folders_[id];
    if (--f.refs > 0) return;
    const Id parent = f.parent;
    f = Folder();
    // Resetting the freed folder drops the reference it held on its parent, so the loop continues
    // with that parent.
    free_.push_back(id);
    id = parent;
  }
}

RealFolders::Slot* RealFolders::slot(const DirHandle& dir) {
  const int fd = dir.fd();
  // A descriptor never noted, or past the vector, has no slot; callers then skip all caching.
  if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return nullptr;
  return &slots_[static_cast<std::size_t>(fd)];
}

void RealFolders::setSlot(const DirHandle& dir, Id id) {
  const int fd = dir.fd();
  if (fd < 0) return;
  if (static_cast<std::size_t>(fd) >= slots_.size())
    slots_.resize(static_cast<std::size_t>(fd) + 1);
  // A descriptor number is reused once its handle is closed: what it was is forgotten here.
  Slot& s = slots_[static_cast<std::size_t>(fd)];
  const Id old = s.folder;
  // Retain before release, so setting a slot to the folder it already names never frees that
  // folder in between.
  retain(id);
  // The number may now name a different descriptor, so cached info and access answers are cleared.
  s = Slot();
  s.folder = id;
  release(old);
}

void RealFolders::opened(const DirHandle& dir, Id parent, const std::string& name) {
  setSlot(dir, parent == kNone ? kNone : add(parent, name));
}

RealFolders::Id RealFolders::idOf(const DirHandle& dir) const {
  const int fd = dir.fd();
  if (fd < 0 || static_cast<std::size_t>(fd) >= slots_.size()) return kNone;
  return slots_[static_cast<std::size_t>(fd)].folder;
}

SysResult<FileInfo> RealFolders::infoOf(const DirHandle& dir) {
  Slot* s = slot(dir);
  if (s != nullptr && s->known) return s->info;
  SysResult<FileInfo> info = base_.statAt(dir, ".", /*follow=*/false);
  if (!info || s == nullptr) return info;
  s->info = *info;
  s->known = true;
  // The first lstat of a folder also records its device, inode and mount, which open() later
  // compares against.
  if (s->folder != kNone && !folders_[s->folder].keyKnown) {
    Folder& f = folders_[s->folder];
    f.keyKnown = true;
    f.device = info->device;
    f.inode = info->inode;
    f.mountId = info->mountId;
  }
  return info;
}

SysStatus RealFolders::access(const DirHandle& dir, int mode) {
  Slot* s = slot(dir);
  // The cached code is -1 when not yet asked, 0 when allowed, and otherwise the errno; any mode
  // with W_OK uses writeErr.
  int* known = s == nullptr ? nullptr : (mode & W_OK) != 0 ? &s->writeErr : &s->searchErr;
  if (known != nullptr && *known >= 0) {
    if (*known == 0) return std::nullopt;
    return SysError{"access", *known};
  }
  // Write and search are asked together first: most folders allow both, and one call then
  // answers both questions.
  SysStatus both = base_.accessAt(dir, ".", W_OK | X_OK);
  if (s != nullptr) s->writeErr = both ? both->err : 0;
  if (!both && s != nullptr) s->searchErr = 0;
  // For mode X_OK on a folder that is searchable but not writable: the joint call fails (say
  // EACCES), writeErr keeps it, then X_OK alone is asked and searchErr becomes 0.
  if (!both || (mode & W_OK) != 0) return both;
  SysStatus search = base_.accessAt(dir, ".", X_OK);
  if (s != nullptr) s->searchErr = search ? search->err : 0;
  return search;
}

std::shared_ptr<DirHandle> RealFolders::cached(Id id) {
  for (Cached& c : cache_) {
    if (c.id == id) {
      // A hit counts as a use, so lastUse orders entries for eviction.
      c.lastUse = ++uses_;
      return c.handle;
    }
  }
  return nullptr;
}

std::shared_ptr<DirHandle> RealFolders::putInCache(Id id, DirHandle handle, bool pinned,
                                                   const FileInfo* info) {
  if (!pinned) {
    std::size_t open = 0;
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->pinned) continue;
      ++open;
      if (oldest == cache_.end() || it->lastUse < oldest->lastUse) oldest = it;
    }
    // Pinned anchors neither count toward kCacheSize nor get evicted; the evicted entry's
    // reference on its folder is dropped.
    if (open >= kCacheSize) {
      // Whoever still uses it keeps it open until done.
      const Id gone = oldest->id;
      cache_.erase(oldest);
      release(gone);
    }
  }
  auto shared = std::make_shared<DirHandle>(std::move(handle));
  // The new descriptor's slot and the cache entry each hold a reference, so the folder survives
  // eviction while its descriptor is still noted.
  setSlot(*shared, id);
  // Passing the info just read saves a second lstat on the new descriptor.
  if (info != nullptr) {
    Slot& s = *slot(*shared);
    s.info = *info;
    s.known = true;
  }
  retain(id);
  cache_.push_back(Cached{id, shared, ++uses_, pinned});
  return shared;
}

void RealFolders::keep(Id id, DirHandle handle) {
  // When the folder is already cached, the given handle is simply dropped.
  if (id == kNone || cached(id)) return;
  putInCache(id, std::move(handle), /*pinned=*/false);
}

RealFolders::Id RealFolders::anchorOf(DirHandle handle, const FileInfo& info) {
  for (const Cached& c : cache_) {
    const Folder& f = folders_[c.id];
    // A start folder met again by the same identity reuses its anchor, so one descriptor per
    // folder is kept.
    if (c.pinned && f.device == info.device && f.inode == info.inode && f.mountId == info.mountId) {
      return c.id;
    }
  }
  const Id id = add(kNone, "");
  Folder& f = folders_[id];
  f.keyKnown = true;
  f.device = info.device;
  f.inode = info.inode;
  f.mountId = info.mountId;
  putInCache(id, std::move(handle), /*pinned=*/true);
  return id;
}

void RealFolders::openedStart(const DirHandle& dir) {
  SysResult<FileInfo> info = base_.statAt(dir, ".", /*follow=*/false);
  Id id = kNone;
  // Something that is not a folder, or cannot be opened for search, makes no anchor, and the slot
  // records kNone.
  if (info && info->isDir) {
    // Another descriptor of the same folder, not the caller's, which it closes when it likes.
    SysResult<DirHandle> kept = base_.openSearchDirAt(dir, ".");
    if (kept) id = anchorOf(std::move(*kept), *info);
  }
  setSlot(dir, id);
  if (info && id != kNone) {
    Slot& s = *slot(dir);
    s.info = *info;
    s.known = true;
  }
}

SysResult<std::shared_ptr<DirHandle>> RealFolders::root() {
  // "/" is opened and anchored once; later calls reopen it from the cache through open().
  if (root_ == kNone) {
    SysResult<DirHandle> dir = base_.openPath("/");
    if (!dir) return unexpected(dir.error());
    SysResult<FileInfo> info = base_.statAt(*dir, ".", /*follow=*/false);
    if (!info) return unexpected(info.error());
    root_ = anchorOf(std::move(*dir), *info);
  }
  return open(root_);
}

SysResult<std::shared_ptr<DirHandle>> RealFolders::open(Id id, const DirHandle* near) {
  if (id == kNone) return unexpected(SysError{"open", EBADF});
  if (std::shared_ptr<DirHandle> h = cached(id)) return h;
  // The names down from the nearest cached folder above `id` (an anchor at the latest) ...
  std::vector<Id> down;
  std::shared_ptr<DirHandle> owner;
  for (Id up = id; !(owner = cached(up));) {
    if (folders_[up].parent == kNone) return unexpected(SysError{"open", ESTALE});
    // `down` runs from `id` upward, so down.back() is the child of the cached `owner`. For the
    // path A/x/y with only A cached, down is [y, x]: x is opened first, then y.
    down.push_back(up);
    up = folders_[up].parent;
  }
  const DirHandle* at = owner.get();
  // ... or, when that is shorter, the steps up from `near` to the nearest folder above both,
  // and the names down from there.
  if (const Id start = near == nullptr ? kNone : idOf(*near); start != kNone) {
    std::size_t climb = 0;
    std::vector<Id> downFromNear;
    Id a = id, b = start;
    // The climb stops once the path from `near` is no longer shorter. For id A/p/q/s and near
    // A/p/q/t with only A cached: down has 3 entries, while near needs one ".." and then "s", so 2
    // steps win.
    while (a != b && a != kNone && b != kNone && climb + downFromNear.size() < down.size()) {
      if (folders_[a].depth >= folders_[b].depth) {
        downFromNear.push_back(a);
        a = folders_[a].parent;
      } else {
        b = folders_[b].parent;
        ++climb;
      }
    }
    // On a tie the cached path is taken. When the two folders sit under different anchors, a or b
    // reaches kNone and `near` is not used.
    if (a == b && climb + downFromNear.size() < down.size()) {
      owner.reset();
      at = near;
      for (; climb > 0; --climb) {
        // Each ".." step keeps its handle in `owner`, because the next step opens from it.
        SysResult<DirHandle> parent = base_.openSearchDirAt(*at, "..");
        if (!parent) return unexpected(parent.error());
        owner = std::make_shared<DirHandle>(std::move(*parent));
        at = owner.get();
      }
      down = std::move(downFromNear);
    }
  }
  // `near` may be a descriptor of `id` itself: then "." is the way.
  SysResult<DirHandle> next =
      base_.openSearchDirAt(*at, down.empty() ? "." : folders_[down.back()].name);
  // `owner` keeps the previous level open while the next name is opened from it.
  for (std::size_t left = down.size(); next && left > 1; --left) {
    owner = std::make_shared<DirHandle>(std::move(*next));
    next = base_.openSearchDirAt(*owner, folders_[down[left - 2]].name);
  }
  if (!next) return unexpected(next.error());
  const Folder& f = folders_[id];
  SysResult<FileInfo> info = base_.statAt(*next, ".", /*follow=*/false);
  if (!info) return unexpected(info.error());
  // The same chain of names now reaching a different folder means the tree changed, reported as
  // ESTALE. A folder with no recorded identity is accepted as found.
  if (f.keyKnown &&
      (info->device != f.device || info->inode != f.inode || info->mountId != f.mountId)) {
    return unexpected(SysError{"open", ESTALE});
  }
  return putInCache(id, std::move(*next), /*pinned=*/false, &*info);
}

}  // namespace cyrfix
