#include "file_system/overlay_file_system.h"

#include <sys/stat.h>

#include <cerrno>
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
    : base_(base), nextInode_(~std::uint64_t{0}) {}

OverlayFileSystem::~OverlayFileSystem() = default;

std::size_t OverlayFileSystem::changedNames() const {
  std::size_t n = 0;
  for (const auto& [key, node] : nodes_) n += node.overrides.size();
  return n;
}

void OverlayFileSystem::noteOpened(const DirHandle& dir) {
  const int fd = dir.fd();
  if (fd < 0) return;
  if (static_cast<std::size_t>(fd) >= keys_.size()) {
    keys_.resize(static_cast<std::size_t>(fd) + 1);
    keyKnown_.resize(static_cast<std::size_t>(fd) + 1);
  }
  // A descriptor number is reused once its handle is closed: what it was is forgotten here.
  keyKnown_[static_cast<std::size_t>(fd)] = false;
}

SysResult<OverlayFileSystem::DirKey> OverlayFileSystem::keyOf(const DirHandle& dir) {
  const int fd = dir.fd();
  const bool cached = fd >= 0 && static_cast<std::size_t>(fd) < keys_.size();
  if (cached && keyKnown_[static_cast<std::size_t>(fd)]) return keys_[static_cast<std::size_t>(fd)];
  SysResult<FileInfo> info = base_.statAt(dir, ".", /*follow=*/false);
  if (!info) return unexpected(info.error());
  const DirKey key{info->device, info->inode};
  if (cached) {
    keys_[static_cast<std::size_t>(fd)] = key;
    keyKnown_[static_cast<std::size_t>(fd)] = true;
  }
  return key;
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
  if (Node* node = nodeOf(dir)) {
    if (auto it = node->overrides.find(name); it != node->overrides.end()) {
      const Override& o = it->second;
      Place p;
      p.override = &o;
      switch (o.kind) {
        case Override::kRemoved:
          p.kind = Place::kMissing;
          break;
        case Override::kReal:
          p.kind = Place::kReal;
          p.dir = o.realFolder != nullptr ? o.realFolder->self.get() : &dir;
          p.name = o.realName;
          break;
        case Override::kMemory:
          p.kind = Place::kMemory;
          p.file = o.file.get();
          break;
      }
      return p;
    }
  }
  Place p;
  p.kind = Place::kReal;
  p.dir = &dir;
  p.name = &name;
  return p;
}

SysResult<FileInfo> OverlayFileSystem::lstatPlace(const Place& p) {
  switch (p.kind) {
    case Place::kMissing:
      return unexpected(SysError{"lstat", ENOENT});
    case Place::kReal:
      return base_.statAt(*p.dir, *p.name, /*follow=*/false);
    case Place::kMemory:
      break;
  }
  FileInfo info;
  info.device = p.file->device;
  info.inode = p.file->inode;
  info.mode = p.file->mode;
  info.size = static_cast<std::int64_t>(p.file->bytes.size());
  return info;
}

SysResult<std::shared_ptr<DirHandle>> OverlayFileSystem::parentOf(const DirHandle& dir) {
  if (Node* node = nodeOf(dir); node != nullptr && node->parent) return node->parent;
  SysResult<DirHandle> up = base_.openSearchDirAt(dir, "..");
  if (!up) return unexpected(up.error());
  noteOpened(*up);
  return std::make_shared<DirHandle>(std::move(*up));
}

SysResult<std::shared_ptr<DirHandle>> OverlayFileSystem::selfOf(Node& node, const DirHandle& dir) {
  if (!node.self) {
    SysResult<DirHandle> self = base_.openSearchDirAt(dir, ".");
    if (!self) return unexpected(self.error());
    noteOpened(*self);
    node.self = std::make_shared<DirHandle>(std::move(*self));
  }
  return node.self;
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
      if (!root_) {
        SysResult<DirHandle> root = base_.openPath("/");
        if (!root) return SysError{"stat", root.error().err};
        noteOpened(*root);
        root_ = std::make_shared<DirHandle>(std::move(*root));
      }
      owned = root_;
      cur = owned.get();
    }
    pushComponents(stack, *target);
    return std::nullopt;
  };
  auto here = [&]() -> SysResult<FileInfo> {
    SysResult<FileInfo> info = base_.statAt(*cur, ".", /*follow=*/false);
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
    SysResult<DirHandle> next = base_.openSearchDirAt(*p.dir, *p.name);
    if (!next) return fail(next.error().err);
    noteOpened(*next);
    owned = std::make_shared<DirHandle>(std::move(*next));
    cur = owned.get();
  }
  return here();
}

SysResult<bool> OverlayFileSystem::isInside(const DirHandle& dir, const DirKey& folder) {
  std::shared_ptr<DirHandle> owned;
  const DirHandle* cur = &dir;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    SysResult<DirKey> key = keyOf(*cur);
    if (!key) return unexpected(key.error());
    if (*key == folder) return true;
    SysResult<std::shared_ptr<DirHandle>> up = parentOf(*cur);
    if (!up) return unexpected(up.error());
    SysResult<DirKey> upKey = keyOf(**up);
    if (!upKey) return unexpected(upKey.error());
    if (*upKey == *key) return false;  // the root is its own parent
    owned = std::move(*up);
    cur = owned.get();
  }
  return false;
}

SysResult<bool> OverlayFileSystem::isEmptyDir(const Place& p) {
  // Empty as the folder now is: what moved out is gone, what moved in counts.
  SysResult<DirHandle> opened = base_.openDirAt(*p.dir, *p.name);
  if (!opened) return unexpected(opened.error());
  noteOpened(*opened);
  SysResult<std::vector<std::string>> names = readNames(*opened);
  if (!names) return unexpected(names.error());
  return names->empty();
}

SysResult<DirHandle> OverlayFileSystem::openPath(const std::string& path) {
  SysResult<DirHandle> dir = base_.openPath(path);
  if (dir) noteOpened(*dir);
  return dir;
}

SysResult<DirHandle> OverlayFileSystem::openDirAt(const DirHandle& dir, const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  // Only a saved list lives in memory, and the walk never opens a list as a folder.
  if (p.kind == Place::kMemory) return unexpected(SysError{"open", ENOTDIR});
  SysResult<DirHandle> opened = base_.openDirAt(*p.dir, *p.name);
  if (opened) noteOpened(*opened);
  return opened;
}

SysResult<DirHandle> OverlayFileSystem::openSearchDirAt(const DirHandle& dir,
                                                        const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  if (p.kind == Place::kMemory) return unexpected(SysError{"open", ENOTDIR});
  SysResult<DirHandle> opened = base_.openSearchDirAt(*p.dir, *p.name);
  if (opened) noteOpened(*opened);
  return opened;
}

SysResult<std::vector<std::string>> OverlayFileSystem::readNames(const DirHandle& dir) {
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
  if (p.kind == Place::kMissing) return SysError{"access", ENOENT};
  if (p.kind == Place::kMemory) return std::nullopt;
  return base_.accessAt(*p.dir, *p.name, mode);
}

SysResult<std::string> OverlayFileSystem::readLinkAt(const DirHandle& dir,
                                                     const std::string& name) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"readlink", ENOENT});
  if (p.kind == Place::kMemory) return unexpected(SysError{"readlink", EINVAL});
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
  moved.kind = src.kind == Place::kMemory ? Override::kMemory : Override::kReal;
  Node& from = nodes_[fromKey];
  if (src.override != nullptr) {
    moved.realName = src.override->realName;
    moved.realFolder = src.override->realFolder;
    moved.file = src.override->file;
  }
  if (moved.kind == Override::kReal && moved.realFolder == nullptr && !sameFolder) {
    // The entry is in the source folder's real folder, which must stay reachable from the
    // folder it moves to.
    SysResult<std::shared_ptr<DirHandle>> self = selfOf(from, fromDir);
    if (!self) return SysError{"rename", self.error().err};
    moved.realFolder = &from;
  }
  Node& to = nodes_[toKey];
  std::shared_ptr<DirHandle> newParent;
  if (srcInfo.isDir && !sameFolder) {
    SysResult<std::shared_ptr<DirHandle>> self = selfOf(to, toDir);
    if (!self) return SysError{"rename", self.error().err};
    newParent = std::move(*self);
  }
  const auto gone = from.overrides.insert_or_assign(fromName, Override{}).first;
  // An entry leaving its real place for the first time: its real name is now a key of the
  // folder's overrides, which outlives every reference to it.
  if (moved.kind == Override::kReal && moved.realName == nullptr) moved.realName = &gone->first;
  to.overrides.insert_or_assign(toName, std::move(moved));
  if (newParent) nodes_[DirKey{srcInfo.device, srcInfo.inode}].parent = std::move(newParent);
  return std::nullopt;
}

SysStatus OverlayFileSystem::renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                                             const DirHandle& toDir, const std::string& toName) {
  auto fail = [](int err) { return SysError{"rename", err}; };
  SysResult<DirKey> fromKey = keyOf(fromDir);
  if (!fromKey) return fail(fromKey.error().err);
  SysResult<DirKey> toKey = keyOf(toDir);
  if (!toKey) return fail(toKey.error().err);
  // The system refuses a move between file systems before it looks at either name.
  if (fromKey->device != toKey->device) return fail(EXDEV);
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
  if (srcInfo->isDir && *fromKey != *toKey) {
    SysResult<bool> inside = isInside(toDir, DirKey{srcInfo->device, srcInfo->inode});
    if (!inside) return fail(inside.error().err);
    if (*inside) return fail(EINVAL);
  }
  // An entry on another device than its folder is a mount point, which stays where it is
  // (the system says so last, once the move is otherwise valid).
  if (srcInfo->device != fromKey->device) return fail(EBUSY);
  return move(fromDir, *fromKey, fromName, src, *srcInfo, toDir, *toKey, toName);
}

SysStatus OverlayFileSystem::renameSameEntry(const DirHandle& dir, const std::string& fromName,
                                             const std::string& toName) {
  auto fail = [](int err) { return SysError{"rename", err}; };
  SysResult<DirKey> key = keyOf(dir);
  if (!key) return fail(key.error().err);
  const Place src = place(dir, fromName);
  SysResult<FileInfo> srcInfo = lstatPlace(src);
  if (!srcInfo) return fail(srcInfo.error().err);
  if (fromName == toName) return std::nullopt;
  {
    const Place dst = place(dir, toName);
    SysResult<FileInfo> dstInfo = lstatPlace(dst);
    if (dstInfo) {
      // Two names of one file: the plain rename does nothing and succeeds.
      if (dstInfo->device == srcInfo->device && dstInfo->inode == srcInfo->inode) {
        return std::nullopt;
      }
      if (dstInfo->isDir && !srcInfo->isDir) return fail(EISDIR);
      if (!dstInfo->isDir && srcInfo->isDir) return fail(ENOTDIR);
      // A folder replaces only an empty folder.
      if (dstInfo->isDir) {
        SysResult<bool> empty = isEmptyDir(dst);
        if (!empty) return fail(empty.error().err);
        if (!*empty) return fail(ENOTEMPTY);
      }
    } else if (dstInfo.error().err != ENOENT) {
      return fail(dstInfo.error().err);
    }
  }
  return move(dir, *key, fromName, src, *srcInfo, dir, *key, toName);
}

SysStatus OverlayFileSystem::removeDirAt(const DirHandle& dir, const std::string& name) {
  auto fail = [](int err) { return SysError{"unlinkat", err}; };
  SysResult<DirKey> key = keyOf(dir);
  if (!key) return fail(key.error().err);
  const Place p = place(dir, name);
  SysResult<FileInfo> info = lstatPlace(p);
  if (!info) return fail(info.error().err);
  if (!info->isDir) return fail(ENOTDIR);
  if (info->device != key->device) return fail(EBUSY);
  SysResult<bool> empty = isEmptyDir(p);
  if (!empty) return fail(empty.error().err);
  if (!*empty) return fail(ENOTEMPTY);
  nodes_[*key].overrides.insert_or_assign(name, Override{});
  return std::nullopt;
}

SysStatus OverlayFileSystem::removeFileAt(const DirHandle& dir, const std::string& name) {
  auto fail = [](int err) { return SysError{"unlinkat", err}; };
  SysResult<DirKey> key = keyOf(dir);
  if (!key) return fail(key.error().err);
  SysResult<FileInfo> info = lstatPlace(place(dir, name));
  if (!info) return fail(info.error().err);
  if (info->isDir) return fail(EISDIR);
  nodes_[*key].overrides.insert_or_assign(name, Override{});
  return std::nullopt;
}

SysResult<std::string> OverlayFileSystem::readFileAt(const DirHandle& dir, const std::string& name,
                                                     std::size_t maxBytes) {
  const Place p = place(dir, name);
  if (p.kind == Place::kMissing) return unexpected(SysError{"open", ENOENT});
  if (p.kind == Place::kReal) return base_.readFileAt(*p.dir, *p.name, maxBytes);
  if (p.file->bytes.size() > maxBytes) return unexpected(SysError{"read", EFBIG});
  return p.file->bytes;
}

SysStatus OverlayFileSystem::replaceFileAt(const DirHandle& dir, const std::string& name,
                                           std::string_view bytes) {
  SysResult<DirKey> key = keyOf(dir);
  if (!key) return SysError{"open", key.error().err};
  // A new file gets 0666 less the umask; an existing one keeps its bits.
  std::uint32_t perms = 0666 & ~static_cast<mode_t>(processUmask());
  SysResult<FileInfo> info = lstatPlace(place(dir, name));
  if (info) {
    if (info->isDir) return SysError{"open", EISDIR};
    if (info->isSymlink) return SysError{"open", ELOOP};
    perms = info->mode & 07777;
  } else if (info.error().err != ENOENT) {
    return SysError{"open", info.error().err};
  }
  Override o;
  o.kind = Override::kMemory;
  o.file = std::make_shared<const MemFile>(
      MemFile{std::string(bytes), S_IFREG | (perms & 0777), key->device, nextInode_--});
  nodes_[*key].overrides.insert_or_assign(name, std::move(o));
  return std::nullopt;
}

}  // namespace cyrfix
