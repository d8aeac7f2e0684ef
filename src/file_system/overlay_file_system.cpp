#include "file_system/overlay_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <utility>

namespace cyrfix {
namespace {

/// As many symbolic links as Linux follows in one resolution before it gives ELOOP.
constexpr int kMaxLinks = 40;

/// How far up the check for a folder moved into its own subtree climbs at most.
constexpr int kMaxDepth = 1 << 16;

/// Pushes the components of a link's target onto `stack` so that the first is on top. A
/// target ending in "/" must lead to a folder: it ends in ".".
void pushComponents(std::vector<std::string>& stack, std::string_view target) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    if (slash > start) parts.emplace_back(target.substr(start, slash - start));
    start = slash + 1;
  }
  if (!target.empty() && target.back() == '/') parts.emplace_back(".");
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(std::move(*it));
}

}  // namespace

OverlayFileSystem::OverlayFileSystem(FileSystem& base)
    // Inodes of files that live only in memory count down from the top: no real file system
    // hands out such numbers.
    : base_(base),
      folders_(base),
      nextInode_(~std::uint64_t{0}),
      euid_(static_cast<std::uint32_t>(::geteuid())) {}

OverlayFileSystem::~OverlayFileSystem() = default;

std::size_t OverlayFileSystem::changedNames() const {
  std::size_t n = 0;
  for (const auto& [key, node] : nodes_) n += node.overrides.size();
  return n;
}

void OverlayFileSystem::noteOpened(const DirHandle& dir, const Place& p) {
  folders_.opened(dir, p.dirId, *p.name);
}

SysResult<OverlayFileSystem::DirKey> OverlayFileSystem::keyOf(const DirHandle& dir) {
  if (Node* node = memoryFolderOf(dir)) return node->key;
  SysResult<FileInfo> info = folders_.infoOf(dir);
  if (!info) return unexpected(info.error());
  return DirKey{info->device, info->inode};
}

OverlayFileSystem::Node* OverlayFileSystem::memoryFolderOf(const DirHandle& dir) const {
  const int fd = dir.fd();
  if (fd > -2) return nullptr;
  const auto index = static_cast<std::size_t>(-2 - fd);
  return index < memoryFolders_.size() ? memoryFolders_[index] : nullptr;
}

SysStatus OverlayFileSystem::mayUse(const Node& node, int mode) const {
  const std::uint32_t need = ((mode & R_OK) != 0 ? S_IRUSR : 0) |
                             ((mode & W_OK) != 0 ? S_IWUSR : 0) |
                             ((mode & X_OK) != 0 ? S_IXUSR : 0);
  if (euid_ != 0 && (node.mode & need) != need) return SysError{"access", EACCES};
  return std::nullopt;
}

SysResult<FileInfo> OverlayFileSystem::folderInfo(const DirHandle& dir) {
  Node* node = memoryFolderOf(dir);
  if (node == nullptr) return folders_.infoOf(dir);
  FileInfo info;
  info.isDir = true;
  info.device = node->key.device;
  info.inode = node->key.inode;
  info.mountId = node->mountId;
  info.mode = node->mode;
  info.uid = euid_;
  return info;
}

SysStatus OverlayFileSystem::folderAccess(const DirHandle& dir, int mode) {
  if (Node* node = memoryFolderOf(dir)) return mayUse(*node, mode);
  return folders_.access(dir, mode);
}

OverlayFileSystem::Node* OverlayFileSystem::nodeOf(const DirHandle& dir) {
  // Until something changed, every call is the real one, without asking what `dir` is.
  if (nodes_.empty()) return nullptr;
  SysResult<DirKey> key = keyOf(dir);
  if (!key) return nullptr;
  auto it = nodes_.find(*key);
  return it == nodes_.end() ? nullptr : &it->second;
}

OverlayFileSystem::Place OverlayFileSystem::place(const DirHandle& dir, const std::string& name) {
  Place p;
  p.kind = Place::kReal;
  p.dir = &dir;
  p.dirId = folders_.idOf(dir);
  p.name = &name;
  Node* node = nodeOf(dir);
  if (node == nullptr) return p;
  auto it = node->overrides.find(name);
  if (it == node->overrides.end()) {
    // A folder made in memory holds nothing but what moved into it, and itself.
    if (node->memoryOnly) {
      p.kind = name == "." ? Place::kMemoryDir : Place::kMissing;
      p.folder = node;
    }
    return p;
  }
  const Override& o = it->second;
  p.override = &o;
  switch (o.kind) {
    case Override::kRemoved:
      p.kind = Place::kMissing;
      break;
    case Override::kReal:
      p.name = o.realName;
      if (o.realFolder != nullptr) {
        SysResult<std::shared_ptr<DirHandle>> held = folders_.open(o.realFolder->self, &dir);
        if (!held) {
          p.kind = Place::kFailed;
          p.err = held.error().err;
          break;
        }
        p.held = std::move(*held);
        p.dir = p.held.get();
        p.dirId = o.realFolder->self;
      }
      break;
    case Override::kMemory:
      p.kind = Place::kMemory;
      p.file = o.file.get();
      break;
    case Override::kMemoryDir:
      p.kind = Place::kMemoryDir;
      p.folder = o.folder;
      break;
  }
  return p;
}

SysResult<FileInfo> OverlayFileSystem::lstatPlace(const Place& p) {
  switch (p.kind) {
    case Place::kMissing:
      return unexpected(SysError{"lstat", ENOENT});
    case Place::kFailed:
      return unexpected(SysError{"lstat", p.err});
    case Place::kReal:
      return base_.statAt(*p.dir, *p.name, /*follow=*/false);
    case Place::kMemoryDir:
      return folderInfo(memoryHandle(*p.folder));
    case Place::kMemory:
      break;
  }
  FileInfo info;
  info.device = p.file->device;
  info.inode = p.file->inode;
  info.mountId = p.file->mountId;
  info.mode = p.file->mode;
  info.uid = euid_;
  info.size = static_cast<std::int64_t>(p.file->bytes.size());
  return info;
}

SysStatus OverlayFileSystem::mayTakeAway(const DirHandle& dir, const FileInfo& entry) {
  if (SysStatus err = folderAccess(dir, W_OK | X_OK)) return err;
  // In a sticky folder (as /tmp is) only the owner of an entry or of the folder may move or
  // remove the entry, or root.
  SysResult<FileInfo> folder = folderInfo(dir);
  if (!folder) return folder.error();
  if ((folder->mode & S_ISVTX) != 0 && euid_ != 0 && entry.uid != euid_ && folder->uid != euid_) {
    return SysError{"access", EPERM};
  }
  return std::nullopt;
}

SysStatus OverlayFileSystem::mayUse(const MemFile& file, int mode) const {
  // A list saved in memory belongs to this process: its owner's bits decide, as for the file a
  // real save would have made, unless this process is root.
  const std::uint32_t need =
      ((mode & R_OK) != 0 ? S_IRUSR : 0) | ((mode & W_OK) != 0 ? S_IWUSR : 0);
  if (euid_ != 0 && (file.mode & need) != need) return SysError{"access", EACCES};
  return std::nullopt;
}

SysResult<bool> OverlayFileSystem::isMountPoint(const Place& p, const FileInfo& info) {
  // On another mount than the real folder that holds it. (Not `dir`'s: a folder mounted twice
  // shows an entry moved through one mount through the other as well.)
  if (p.kind != Place::kReal) return false;
  SysResult<FileInfo> holder = folders_.infoOf(*p.dir);
  if (!holder) return unexpected(holder.error());
  return holder->mountId != info.mountId;
}

SysResult<std::shared_ptr<DirHandle>> OverlayFileSystem::parentOf(const DirHandle& dir) {
  if (Node* node = nodeOf(dir); node != nullptr) {
    if (node->memoryParent != nullptr) {
      return std::make_shared<DirHandle>(memoryHandle(*node->memoryParent));
    }
    if (node->parent != RealFolders::kNone) return folders_.open(node->parent, &dir);
  }
  SysResult<DirHandle> up = base_.openSearchDirAt(dir, "..");
  if (!up) return unexpected(up.error());
  // Only the checks of links climb so; no change ever needs the folder again.
  folders_.opened(*up, RealFolders::kNone, "");
  return std::make_shared<DirHandle>(std::move(*up));
}

/// Follows the link at `link` (an entry of `dir`) as the system would if every change were
/// made: each name on the way is looked up in the virtual folders, ".." included, and a link
/// met on the way is followed from where it now stands.
SysResult<FileInfo> OverlayFileSystem::follow(const DirHandle& dir, const Place& link) {
  auto fail = [](int err) { return unexpected(SysError{"stat", err}); };
  std::shared_ptr<DirHandle> owned;  // the folder at hand when it is not `dir`
  const DirHandle* cur = &dir;
  std::vector<std::string> stack;
  int links = 1;

  auto readLink = [&](const Place& p) -> SysStatus {
    if (p.kind != Place::kReal) return SysError{"stat", EINVAL};
    SysResult<std::string> target = base_.readLinkAt(*p.dir, *p.name);
    if (!target) return SysError{"stat", target.error().err};
    if (target->empty()) return SysError{"stat", ENOENT};
    if (target->front() == '/') {
      SysResult<std::shared_ptr<DirHandle>> root = folders_.root();
      if (!root) return SysError{"stat", root.error().err};
      owned = std::move(*root);
      cur = owned.get();
    }
    pushComponents(stack, *target);
    return std::nullopt;
  };
  auto here = [&]() -> SysResult<FileInfo> {
    SysResult<FileInfo> info = memoryFolderOf(*cur) != nullptr
                                   ? folderInfo(*cur)
                                   : base_.statAt(*cur, ".", /*follow=*/false);
    if (!info) return fail(info.error().err);
    return info;
  };

  if (SysStatus err = readLink(link)) return unexpected(*err);
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    const bool last = stack.empty();
    if (name == ".") {
      if (last) return here();
      continue;
    }
    if (name == "..") {
      SysResult<std::shared_ptr<DirHandle>> up = parentOf(*cur);
      if (!up) return fail(up.error().err);
      owned = std::move(*up);
      cur = owned.get();
      if (last) return here();
      continue;
    }
    const Place p = place(*cur, name);
    SysResult<FileInfo> info = lstatPlace(p);
    if (!info) return fail(info.error().err);
    if (info->isSymlink) {
      if (++links > kMaxLinks) return fail(ELOOP);
      if (SysStatus err = readLink(p)) return unexpected(*err);
      continue;
    }
    if (last) return info;
    if (!info->isDir) return fail(ENOTDIR);
    if (p.kind == Place::kMemoryDir) {
      owned = std::make_shared<DirHandle>(memoryHandle(*p.folder));
      cur = owned.get();
      continue;
    }
    SysResult<DirHandle> next = base_.openSearchDirAt(*p.dir, *p.name);
    if (!next) return fail(next.error().err);
    noteOpened(*next, p);
    owned = std::make_shared<DirHandle>(std::move(*next));
    cur = owned.get();
  }
  return here();
}

SysResult<bool> OverlayFileSystem::isInside(const DirHandle& dir, const DirKey& folder,
                                            const DirHandle& parent) {
  // Climbs from `dir` and from `parent` by turns, as the folders now stand. Each folder has one
  // parent, so `dir` is inside `folder` when its climb meets `folder` before any folder that
  // the other climb met (the other climb starts at `parent`, right above `folder`). A merge
  // moves between two folders of one parent: a few steps tell.
  struct Climb {
    const DirHandle* at;
    std::shared_ptr<DirHandle> owned;
    std::unordered_set<DirKey, DirKeyHash> met;
    bool top = false;  // reached the root, its own parent
  };
  Climb up{&dir, nullptr, {}}, other{&parent, nullptr, {}};
  for (int step = 0; step < kMaxDepth && !(up.top && other.top); ++step) {
    for (Climb* c : {&up, &other}) {
      if (c->top) continue;
      SysResult<DirKey> key = keyOf(*c->at);
      if (!key) return unexpected(key.error());
      if (c == &up && *key == folder) return true;
      if ((c == &up ? other : up).met.contains(*key)) return false;
      c->met.insert(*key);
      SysResult<std::shared_ptr<DirHandle>> next = parentOf(*c->at);
      if (!next) return unexpected(next.error());
      SysResult<DirKey> nextKey = keyOf(**next);
      if (!nextKey) return unexpected(nextKey.error());
      c->top = *nextKey == *key;
      c->owned = std::move(*next);
      c->at = c->owned.get();
    }
  }
  return false;
}

SysResult<bool> OverlayFileSystem::isEmptyDir(const Place& p) {
  // Empty as the folder now is: what moved out is gone, what moved in counts.
  SysResult<DirHandle> opened = p.kind == Place::kMemoryDir
                                    ? SysResult<DirHandle>(memoryHandle(*p.folder))
                                    : base_.openDirAt(*p.dir, *p.name);
  if (!opened) return unexpected(opened.error());
  if (p.kind != Place::kMemoryDir) noteOpened(*opened, p);
  SysResult<std::vector<std::string>> names = readNames(*opened);
  if (!names) return unexpected(names.error());
  return names->empty();
}

SysResult<DirHandle> OverlayFileSystem::openPath(const std::string& path) {
  SysResult<DirHandle> dir = base_.openPath(path);
  if (dir) folders_.openedStart(*dir);
  return dir;
}

SysResult<DirHandle> OverlayFileSystem::openDirAt(const DirHandle& dir, const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  if (p.kind == Place::kFailed) return unexpected(SysError{"open", p.err});
  // A saved list lives in memory too, and the walk never opens a list as a folder.
  if (p.kind == Place::kMemory) return unexpected(SysError{"open", ENOTDIR});
  if (p.kind == Place::kMemoryDir) {
    if (SysStatus err = mayUse(*p.folder, R_OK)) return unexpected(SysError{"open", err->err});
    return memoryHandle(*p.folder);
  }
  SysResult<DirHandle> opened = base_.openDirAt(*p.dir, *p.name);
  if (opened) noteOpened(*opened, p);
  return opened;
}

SysResult<DirHandle> OverlayFileSystem::openSearchDirAt(const DirHandle& dir,
                                                        const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  if (p.kind == Place::kFailed) return unexpected(SysError{"open", p.err});
  if (p.kind == Place::kMemory) return unexpected(SysError{"open", ENOTDIR});
  if (p.kind == Place::kMemoryDir) {
    if (SysStatus err = mayUse(*p.folder, X_OK)) return unexpected(SysError{"open", err->err});
    return memoryHandle(*p.folder);
  }
  SysResult<DirHandle> opened = base_.openSearchDirAt(*p.dir, *p.name);
  if (opened) noteOpened(*opened, p);
  return opened;
}

SysResult<std::vector<std::string>> OverlayFileSystem::readNames(const DirHandle& dir) {
  if (Node* folder = memoryFolderOf(dir)) {
    std::vector<std::string> names;
    for (const auto& [name, o] : folder->overrides) {
      if (o.kind != Override::kRemoved) names.push_back(name);
    }
    return names;
  }
  SysResult<std::vector<std::string>> names = base_.readNames(dir);
  if (!names) return names;
  Node* node = nodeOf(dir);
  if (node == nullptr || node->overrides.empty()) return names;
  std::erase_if(*names, [&](const std::string& n) { return node->overrides.contains(n); });
  for (const auto& [name, o] : node->overrides) {
    if (o.kind != Override::kRemoved) names->push_back(name);
  }
  return names;
}

SysResult<FileInfo> OverlayFileSystem::statAt(const DirHandle& dir, const std::string& name,
                                              bool follow) {
  // Before any change the real answer is the answer, links included.
  if (follow && nodes_.empty()) return base_.statAt(dir, name, /*follow=*/true);
  const Place p = place(dir, name);
  SysResult<FileInfo> info = lstatPlace(p);
  if (!follow) return info;
  if (!info) return unexpected(SysError{"stat", info.error().err});
  if (!info->isSymlink) return info;
  return this->follow(dir, p);
}

SysStatus OverlayFileSystem::accessAt(const DirHandle& dir, const std::string& name, int mode) {
  const Place p = place(dir, name);
  switch (p.kind) {
    case Place::kMissing:
      return SysError{"access", ENOENT};
    case Place::kFailed:
      return SysError{"access", p.err};
    case Place::kMemory:
      return mayUse(*p.file, mode);
    case Place::kMemoryDir:
      return mayUse(*p.folder, mode);
    case Place::kReal:
      break;
  }
  return base_.accessAt(*p.dir, *p.name, mode);
}

SysResult<std::string> OverlayFileSystem::readLinkAt(const DirHandle& dir,
                                                     const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"readlink", ENOENT});
  if (p.kind == Place::kFailed) return unexpected(SysError{"readlink", p.err});
  if (p.kind == Place::kMemory || p.kind == Place::kMemoryDir) {
    return unexpected(SysError{"readlink", EINVAL});
  }
  return base_.readLinkAt(*p.dir, *p.name);
}

SysStatus OverlayFileSystem::move(const DirHandle& fromDir, const DirKey& fromKey,
                                  const std::string& fromName, const Place& src,
                                  const FileInfo& srcInfo, const DirHandle& toDir,
                                  const DirKey& toKey, const std::string& toName) {
  const bool sameFolder = fromKey == toKey;
  // What the target name will hold, taken before either folder changes (`src` may point into
  // the source folder's overrides).
  Override moved;
  moved.kind = src.kind == Place::kMemory      ? Override::kMemory
               : src.kind == Place::kMemoryDir ? Override::kMemoryDir
                                               : Override::kReal;
  Node& from = nodes_[fromKey];
  if (src.override != nullptr) {
    moved.realName = src.override->realName;
    moved.realFolder = src.override->realFolder;
    moved.file = src.override->file;
    moved.folder = src.override->folder;
  }
  if (moved.kind == Override::kReal && moved.realFolder == nullptr && !sameFolder) {
    // The entry is in the source folder's real folder, which must stay reachable from the
    // folder it moves to: kept as the way to open it again, and open for what comes next.
    if (from.self == RealFolders::kNone) {
      const RealFolders::Id self = folders_.idOf(fromDir);
      if (self == RealFolders::kNone) return SysError{"rename", EBADF};
      SysResult<DirHandle> open = base_.openSearchDirAt(fromDir, ".");
      if (!open) return SysError{"rename", open.error().err};
      folders_.retain(self);
      from.self = self;
      folders_.keep(self, std::move(*open));
    }
    moved.realFolder = &from;
  }
  RealFolders::Id newParent = RealFolders::kNone;
  Node* newMemoryParent = memoryFolderOf(toDir);
  if (srcInfo.isDir && !sameFolder && newMemoryParent == nullptr) {
    newParent = folders_.idOf(toDir);
    if (newParent == RealFolders::kNone) return SysError{"rename", EBADF};
  }
  Node& to = nodes_[toKey];
  const auto gone = from.overrides.insert_or_assign(fromName, Override{}).first;
  // An entry leaving its real place for the first time: its real name is now a key of the
  // folder's overrides, which outlives every reference to it.
  if (moved.kind == Override::kReal && moved.realName == nullptr) moved.realName = &gone->first;
  to.overrides.insert_or_assign(toName, std::move(moved));
  if (srcInfo.isDir && !sameFolder) {
    Node& folder = nodes_[DirKey{srcInfo.device, srcInfo.inode}];
    if (newParent != RealFolders::kNone) folders_.retain(newParent);
    folders_.release(folder.parent);
    folder.parent = newParent;
    folder.memoryParent = newMemoryParent;
  }
  return std::nullopt;
}

SysStatus OverlayFileSystem::renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                                             const DirHandle& toDir, const std::string& toName) {
  auto fail = [](int err) { return SysError{"rename", err}; };
  SysResult<FileInfo> fromInfo = folderInfo(fromDir);
  if (!fromInfo) return fail(fromInfo.error().err);
  SysResult<FileInfo> toInfo = folderInfo(toDir);
  if (!toInfo) return fail(toInfo.error().err);
  // The system finds both folders first, then refuses a move between two mounts (a bind mount
  // of the same file system included) before it looks at either name.
  if (SysStatus err = folderAccess(fromDir, X_OK)) return fail(err->err);
  if (SysStatus err = folderAccess(toDir, X_OK)) return fail(err->err);
  if (fromInfo->mountId != toInfo->mountId) return fail(EXDEV);
  const DirKey fromKey{fromInfo->device, fromInfo->inode};
  const DirKey toKey{toInfo->device, toInfo->inode};
  const Place src = place(fromDir, fromName);
  SysResult<FileInfo> srcInfo = lstatPlace(src);
  if (!srcInfo) return fail(srcInfo.error().err);
  {
    const Place dst = place(toDir, toName);
    SysResult<FileInfo> dstInfo = lstatPlace(dst);
    if (dstInfo) return fail(EEXIST);  // a dangling link included
    // A name past the length limit, or a folder on the way that may not be searched.
    if (dstInfo.error().err != ENOENT) return fail(dstInfo.error().err);
  }
  const bool newParent = srcInfo->isDir && fromKey != toKey;
  if (newParent) {
    SysResult<bool> inside = isInside(toDir, DirKey{srcInfo->device, srcInfo->inode}, fromDir);
    if (!inside) return fail(inside.error().err);
    if (*inside) return fail(EINVAL);
  }
  // Then the permissions: to take the entry out of its folder, to put it into the other, and
  // for a folder that changes its parent, to rewrite its "..".
  if (SysStatus err = mayTakeAway(fromDir, *srcInfo)) return fail(err->err);
  if (SysStatus err = folderAccess(toDir, W_OK | X_OK)) return fail(err->err);
  if (newParent) {
    SysStatus err = src.kind == Place::kMemoryDir ? mayUse(*src.folder, W_OK)
                                                  : base_.accessAt(*src.dir, *src.name, W_OK);
    if (err) return fail(err->err);
  }
  // A mount point stays where it is (the system says so last, once the move is otherwise
  // allowed).
  SysResult<bool> mounted = isMountPoint(src, *srcInfo);
  if (!mounted) return fail(mounted.error().err);
  if (*mounted) return fail(EBUSY);
  return move(fromDir, fromKey, fromName, src, *srcInfo, toDir, toKey, toName);
}

SysStatus OverlayFileSystem::renameSameEntry(const DirHandle& dir, const std::string& fromName,
                                             const std::string& toName) {
  auto fail = [](int err) { return SysError{"rename", err}; };
  SysResult<FileInfo> info = folderInfo(dir);
  if (!info) return fail(info.error().err);
  if (SysStatus err = folderAccess(dir, X_OK)) return fail(err->err);
  const DirKey key{info->device, info->inode};
  const Place src = place(dir, fromName);
  SysResult<FileInfo> srcInfo = lstatPlace(src);
  if (!srcInfo) return fail(srcInfo.error().err);
  if (fromName == toName) return std::nullopt;
  const Place dst = place(dir, toName);
  SysResult<FileInfo> dstInfo = lstatPlace(dst);
  if (!dstInfo && dstInfo.error().err != ENOENT) return fail(dstInfo.error().err);
  // Two names of one file: the plain rename does nothing and succeeds, before any check.
  if (dstInfo && dstInfo->device == srcInfo->device && dstInfo->inode == srcInfo->inode) {
    return std::nullopt;
  }
  if (SysStatus err = mayTakeAway(dir, *srcInfo)) return fail(err->err);
  if (dstInfo) {
    if (SysStatus err = mayTakeAway(dir, *dstInfo)) return fail(err->err);
    if (dstInfo->isDir && !srcInfo->isDir) return fail(EISDIR);
    if (!dstInfo->isDir && srcInfo->isDir) return fail(ENOTDIR);
  }
  // A mount point neither moves nor is replaced.
  for (const auto& [p, i] : {std::pair(&src, &srcInfo), std::pair(&dst, &dstInfo)}) {
    if (!*i) continue;
    SysResult<bool> mounted = isMountPoint(*p, **i);
    if (!mounted) return fail(mounted.error().err);
    if (*mounted) return fail(EBUSY);
  }
  // A folder replaces only an empty folder.
  if (dstInfo && dstInfo->isDir) {
    SysResult<bool> empty = isEmptyDir(dst);
    if (!empty) return fail(empty.error().err);
    if (!*empty) return fail(ENOTEMPTY);
  }
  return move(dir, key, fromName, src, *srcInfo, dir, key, toName);
}

SysStatus OverlayFileSystem::removeDirAt(const DirHandle& dir, const std::string& name) {
  auto fail = [](int err) { return SysError{"unlinkat", err}; };
  SysResult<FileInfo> folder = folderInfo(dir);
  if (!folder) return fail(folder.error().err);
  if (SysStatus err = folderAccess(dir, X_OK)) return fail(err->err);
  const Place p = place(dir, name);
  SysResult<FileInfo> info = lstatPlace(p);
  if (!info) return fail(info.error().err);
  if (SysStatus err = mayTakeAway(dir, *info)) return fail(err->err);
  if (!info->isDir) return fail(ENOTDIR);
  SysResult<bool> mounted = isMountPoint(p, *info);
  if (!mounted) return fail(mounted.error().err);
  if (*mounted) return fail(EBUSY);
  SysResult<bool> empty = isEmptyDir(p);
  if (!empty) return fail(empty.error().err);
  if (!*empty) return fail(ENOTEMPTY);
  nodes_[DirKey{folder->device, folder->inode}].overrides.insert_or_assign(name, Override{});
  return std::nullopt;
}

SysStatus OverlayFileSystem::removeFileAt(const DirHandle& dir, const std::string& name) {
  auto fail = [](int err) { return SysError{"unlinkat", err}; };
  SysResult<FileInfo> folder = folderInfo(dir);
  if (!folder) return fail(folder.error().err);
  if (SysStatus err = folderAccess(dir, X_OK)) return fail(err->err);
  SysResult<FileInfo> info = lstatPlace(place(dir, name));
  if (!info) return fail(info.error().err);
  if (SysStatus err = mayTakeAway(dir, *info)) return fail(err->err);
  if (info->isDir) return fail(EISDIR);
  nodes_[DirKey{folder->device, folder->inode}].overrides.insert_or_assign(name, Override{});
  return std::nullopt;
}

SysResult<std::string> OverlayFileSystem::readFileAt(const DirHandle& dir, const std::string& name,
                                                     std::size_t maxBytes) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  if (p.kind == Place::kFailed) return unexpected(SysError{"open", p.err});
  if (p.kind == Place::kReal) return base_.readFileAt(*p.dir, *p.name, maxBytes);
  if (p.kind == Place::kMemoryDir) return unexpected(SysError{"read", EISDIR});
  if (SysStatus err = mayUse(*p.file, R_OK)) return unexpected(SysError{"open", err->err});
  if (p.file->bytes.size() > maxBytes) return unexpected(SysError{"read", EFBIG});
  return p.file->bytes;
}

SysStatus OverlayFileSystem::replaceFileAt(const DirHandle& dir, const std::string& name,
                                           std::string_view bytes) {
  SysResult<FileInfo> folder = folderInfo(dir);
  if (!folder) return SysError{"open", folder.error().err};
  // A new file gets 0666 less the umask; an existing one keeps its bits, and must be writable.
  std::uint32_t perms = 0666 & ~static_cast<mode_t>(processUmask());
  const Place p = place(dir, name);
  SysResult<FileInfo> info = lstatPlace(p);
  if (info) {
    if (info->isDir) return SysError{"open", EISDIR};
    if (info->isSymlink) return SysError{"open", ELOOP};
    SysStatus denied = p.kind == Place::kMemory ? mayUse(*p.file, W_OK)
                       : p.kind == Place::kReal ? base_.accessAt(*p.dir, *p.name, W_OK)
                                                : SysStatus(SysError{"access", EISDIR});
    if (denied) return SysError{"open", denied->err};
    perms = info->mode & 07777;
  } else if (info.error().err != ENOENT) {
    return SysError{"open", info.error().err};
  }
  // The text goes to a new temporary file in the folder, which then replaces the old file.
  if (SysStatus err = folderAccess(dir, W_OK | X_OK)) return SysError{"open", err->err};
  if (info) {
    if (SysStatus err = mayTakeAway(dir, *info)) return SysError{"rename", err->err};
  }
  Override o;
  o.kind = Override::kMemory;
  o.file = std::make_shared<const MemFile>(MemFile{std::string(bytes), S_IFREG | (perms & 0777),
                                                   folder->device, nextInode_--, folder->mountId});
  nodes_[DirKey{folder->device, folder->inode}].overrides.insert_or_assign(name, std::move(o));
  return std::nullopt;
}

SysStatus OverlayFileSystem::makeDirAt(const DirHandle& dir, const std::string& name,
                                       std::uint32_t mode) {
  auto fail = [](int err) { return SysError{"mkdir", err}; };
  SysResult<FileInfo> parentInfo = folderInfo(dir);
  if (!parentInfo) return fail(parentInfo.error().err);
  if (SysStatus err = folderAccess(dir, X_OK)) return fail(err->err);
  SysResult<FileInfo> existing = lstatPlace(place(dir, name));
  if (existing) return fail(EEXIST);
  if (existing.error().err != ENOENT) return fail(existing.error().err);
  if (SysStatus err = folderAccess(dir, W_OK | X_OK)) return fail(err->err);
  Node* memoryParent = memoryFolderOf(dir);
  RealFolders::Id parent = RealFolders::kNone;
  if (memoryParent == nullptr) {
    parent = folders_.idOf(dir);
    if (parent == RealFolders::kNone) return fail(EBADF);
  }
  // On the parent's device, so that moves between the two are moves within one file system,
  // with an inode that no real file system hands out.
  const DirKey key{parentInfo->device, nextInode_--};
  Node& folder = nodes_[key];
  folder.memoryOnly = true;
  folder.mode = S_IFDIR | (mode & 07777);
  folder.key = key;
  folder.mountId = parentInfo->mountId;
  folder.memoryParent = memoryParent;
  folder.parent = parent;
  if (parent != RealFolders::kNone) folders_.retain(parent);
  folder.handle = -2 - static_cast<int>(memoryFolders_.size());
  memoryFolders_.push_back(&folder);
  Override o;
  o.kind = Override::kMemoryDir;
  o.folder = &folder;
  nodes_[DirKey{parentInfo->device, parentInfo->inode}].overrides.insert_or_assign(name,
                                                                                   std::move(o));
  return std::nullopt;
}

}  // namespace cyrfix
