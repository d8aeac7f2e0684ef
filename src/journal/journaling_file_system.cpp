/*
 * Wraps a base file system so that every change is journaled before it is made. Each folder handle
 * opened through it is mapped, by descriptor number in paths_, to its path from the start folder;
 * the first folder that openPath opens is the start, with the empty path. A change in a folder
 * whose path is unknown is refused and breaks the journal. Each change builds a Record from the
 * folder's path and a query of the entry, appends it through the JournalWriter, and only then
 * calls the base; a renamed folder then has its tracked paths, and those beneath it, rewritten.
 */
#include "journal/journaling_file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "shared/path.h"

namespace cyrfix::journal {
namespace {

/// The largest file whose bytes are kept to undo its removal or rewriting (the walk removes
/// and rewrites only its lists, which it never reads past this either).
constexpr std::size_t kMaxKeptFileSize = 256u * 1024 * 1024;

/// The path of the entry `name` of the folder `dir` (a path from the start folder).
std::string entryPath(const std::string& dir, std::string_view name) {
  // The start folder is the empty path, so ("", "x") gives "x" and ("a", "x") gives "a/x".
  std::string out = dir;
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

JournalingFileSystem::JournalingFileSystem(FileSystem& base, JournalWriter& journal)
    : base_(base), journal_(journal) {}

const std::string* JournalingFileSystem::pathOf(const DirHandle& dir) const {
  const int fd = dir.fd();
  // A negative or never tracked descriptor has no path, and changes in its folder are refused.
  if (fd < 0 || static_cast<std::size_t>(fd) >= paths_.size()) return nullptr;
  const std::optional<std::string>& path = paths_[static_cast<std::size_t>(fd)];
  return path ? &*path : nullptr;
}

void JournalingFileSystem::track(const SysResult<DirHandle>& opened,
                                 std::optional<std::string> path) {
  if (!opened || opened->fd() < 0) return;
  const auto fd = static_cast<std::size_t>(opened->fd());
  // Growing fills the new slots with nothing, so descriptors skipped over stay unknown.
  if (fd >= paths_.size()) paths_.resize(fd + 1);
  // A descriptor number is reused once its handle is closed: what it was is forgotten here.
  paths_[fd] = std::move(path);
}

// Rewrites the folder itself and everything below it. With from "a" and to "b", "a/c" becomes
// "b/c", while the check for '/' leaves "ab" alone.
void JournalingFileSystem::moved(const std::string& from, const std::string& to) {
  for (std::optional<std::string>& path : paths_) {
    if (!path) continue;
    if (*path == from) {
      *path = to;
    } else if (path->size() > from.size() && path->starts_with(from) &&
               (*path)[from.size()] == '/') {
      *path = to + path->substr(from.size());
    }
  }
}

SysResult<DirHandle> JournalingFileSystem::openPath(const std::string& path) {
  SysResult<DirHandle> opened = base_.openPath(path);
  // Only the first successful openPath becomes the start; later ones are tracked as unknown, so
  // changes inside them are refused.
  if (opened && !startSeen_) {
    startSeen_ = true;
    journal_.setStart(*opened);
    track(opened, std::string());
  } else {
    track(opened, std::nullopt);
  }
  return opened;
}

namespace {

/// The path of `name` of a folder at `dir`, when it names a folder by a path from the start.
std::optional<std::string> childPath(const std::string* dir, const std::string& name) {
  // Only a single name is followed. For "a/b", ".." gives "a", and for "a" it gives ""; ".." of
  // the start itself has no path.
  if (dir == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  if (name == ".") return *dir;
  if (name == "..") {
    if (dir->empty()) return std::nullopt;
    const std::size_t slash = dir->rfind('/');
    return slash == std::string::npos ? std::string() : dir->substr(0, slash);
  }
  return entryPath(*dir, name);
}

}  // namespace

SysResult<DirHandle> JournalingFileSystem::openDirAt(const DirHandle& dir,
                                                     const std::string& name) {
  SysResult<DirHandle> opened = base_.openDirAt(dir, name);
  track(opened, childPath(pathOf(dir), name));
  return opened;
}

SysResult<DirHandle> JournalingFileSystem::openSearchDirAt(const DirHandle& dir,
                                                           const std::string& name) {
  SysResult<DirHandle> opened = base_.openSearchDirAt(dir, name);
  const std::string* parent = pathOf(dir);
  if (parent != nullptr) {
    // Kept for removeDirAt, which names the sibling last opened for search as the removed folder's
    // into.
    lastSearchParent_ = *parent;
    lastSearchName_ = name;
  }
  track(opened, childPath(parent, name));
  return opened;
}

SysError JournalingFileSystem::unknownFolder(const char* op) {
  (void)journal_.refuse("a change in a folder of unknown path cannot be journaled", EPERM);
  return SysError{op, EPERM};
}

SysStatus JournalingFileSystem::write(const Record& record, const char* op) {
  // The journal's errno is reported under the name of the failed call.
  if (SysStatus err = journal_.append(encodeRecord(record))) return SysError{op, err->err};
  return std::nullopt;
}

SysResult<FileInfo> JournalingFileSystem::query(const DirHandle& dir, const std::string& name,
                                                const char* op) {
  // The entry is queried without following a link, so a link describes itself.
  SysResult<FileInfo> info = base_.statAt(dir, name, /*follow=*/false);
  if (!info) return unexpected(SysError{op, info.error().err});
  return info;
}

SysStatus JournalingFileSystem::renameNoReplace(const DirHandle& fromDir,
                                                const std::string& fromName, const DirHandle& toDir,
                                                const std::string& toName) {
  const std::string* from = pathOf(fromDir);
  const std::string* to = pathOf(toDir);
  // Both folders need known paths, since the record names the entry by path at both ends.
  if (from == nullptr || to == nullptr) return unknownFolder("rename");
  // What moves: the entry is known again by its device and inode, wherever it goes.
  SysResult<FileInfo> info = query(fromDir, fromName, "rename");
  if (!info) return info.error();
  Record r;
  r.kind = Record::Kind::kRename;
  r.dir = *from;
  r.name = fromName;
  r.toDir = *to;
  r.toName = toName;
  r.entry = Identity{info->device, info->inode};
  // The record goes out before the rename; if it cannot be written, nothing is renamed.
  if (SysStatus err = write(r, "rename")) return err;
  SysStatus done = base_.renameNoReplace(fromDir, fromName, toDir, toName);
  // Only after a successful rename, and only for a folder: handles under the old path now carry
  // the new one.
  if (!done && info->isDir) moved(entryPath(r.dir, r.name), entryPath(r.toDir, r.toName));
  return done;
}

SysStatus JournalingFileSystem::renameSameEntry(const DirHandle& dir, const std::string& fromName,
                                                const std::string& toName) {
  const std::string* path = pathOf(dir);
  if (path == nullptr) return unknownFolder("rename");
  SysResult<FileInfo> info = query(dir, fromName, "rename");
  if (!info) return info.error();
  Record r;
  r.kind = Record::Kind::kSameEntry;
  r.dir = *path;
  r.name = fromName;
  r.toName = toName;
  r.entry = Identity{info->device, info->inode};
  if (SysStatus err = write(r, "rename")) return err;
  SysStatus done = base_.renameSameEntry(dir, fromName, toName);
  if (!done && info->isDir) moved(entryPath(r.dir, r.name), entryPath(r.dir, r.toName));
  return done;
}

SysStatus JournalingFileSystem::removeDirAt(const DirHandle& dir, const std::string& name) {
  const std::string* path = pathOf(dir);
  if (path == nullptr) return unknownFolder("unlinkat");
  SysResult<FileInfo> info = query(dir, name, "unlinkat");
  if (!info) return info.error();
  Record r;
  r.kind = Record::Kind::kRemoveDir;
  r.dir = *path;
  r.name = name;
  r.entry = Identity{info->device, info->inode};
  r.mode = info->mode;
  // into is left empty when the last searched folder lies elsewhere, is the removed folder itself,
  // or is "." or "..".
  if (lastSearchParent_ == *path && lastSearchName_ != name && lastSearchName_ != "." &&
      lastSearchName_ != "..") {
    r.into = lastSearchName_;
  }
  if (SysStatus err = write(r, "unlinkat")) return err;
  return base_.removeDirAt(dir, name);
}

SysStatus JournalingFileSystem::removeFileAt(const DirHandle& dir, const std::string& name) {
  const std::string* path = pathOf(dir);
  if (path == nullptr) return unknownFolder("unlinkat");
  SysResult<FileInfo> info = query(dir, name, "unlinkat");
  if (!info) return info.error();
  // Its bytes are what brings it back; a file whose bytes cannot be kept is not removed.
  SysResult<std::string> content =
      S_ISREG(info->mode) ? base_.readFileAt(dir, name, kMaxKeptFileSize)
                          : SysResult<std::string>(unexpected(SysError{"read", EINVAL}));
  // Anything but a regular file, or a file that cannot be read within kMaxKeptFileSize, is refused
  // rather than removed, and the journal breaks.
  if (!content) {
    std::string what = "cannot keep a copy of ";
    what.append(join(join(journal_.startPath(), *path), name))
        .append(" to undo its removal: ")
        .append(errnoDescription(content.error().err));
    return journal_.refuse(std::move(what), content.error().err);
  }
  Record r;
  r.kind = Record::Kind::kRemoveFile;
  r.dir = *path;
  r.name = name;
  r.entry = Identity{info->device, info->inode};
  r.mode = info->mode;
  r.content = std::move(*content);
  if (SysStatus err = write(r, "unlinkat")) return err;
  return base_.removeFileAt(dir, name);
}

SysStatus JournalingFileSystem::makeDirAt(const DirHandle& dir, const std::string& name,
                                          std::uint32_t mode) {
  const std::string* path = pathOf(dir);
  if (path == nullptr) return unknownFolder("mkdir");
  // No query is made: the record needs only the place and the mode of the new folder.
  Record r;
  r.kind = Record::Kind::kMakeDir;
  r.dir = *path;
  r.name = name;
  r.mode = mode;
  if (SysStatus err = write(r, "mkdir")) return err;
  return base_.makeDirAt(dir, name, mode);
}

SysStatus JournalingFileSystem::replaceFileAt(const DirHandle& dir, const std::string& name,
                                              std::string_view bytes) {
  const std::string* path = pathOf(dir);
  if (path == nullptr) return unknownFolder("open");
  Record r;
  r.kind = Record::Kind::kSave;
  r.dir = *path;
  r.name = name;
  // content holds the new bytes; before and entry are filled only when a file is already there.
  r.content = bytes;
  SysResult<FileInfo> info = base_.statAt(dir, name, /*follow=*/false);
  // A folder or a link goes to the base unjournaled, since no record is written and the journal is
  // left as it was.
  if (info && (info->isDir || info->isSymlink)) {
    // Refused by the call itself, which changes nothing.
    return base_.replaceFileAt(dir, name, bytes);
  }
  // An existing regular file has its old bytes kept as before, so that the rewriting can be
  // undone.
  if (info) {
    SysResult<std::string> before =
        S_ISREG(info->mode) ? base_.readFileAt(dir, name, kMaxKeptFileSize)
                            : SysResult<std::string>(unexpected(SysError{"read", EINVAL}));
    // The refusal breaks the journal, as for a removal.
    if (!before) {
      std::string what = "cannot keep a copy of ";
      what.append(join(join(journal_.startPath(), *path), name))
          .append(" to undo its rewriting: ")
          .append(errnoDescription(before.error().err));
      return journal_.refuse(std::move(what), before.error().err);
    }
    // The same bytes again change nothing, and are neither journaled nor written.
    if (*before == bytes) return std::nullopt;
    // Reached only when the bytes differ; an unchanged file returned above without a record.
    r.before = std::move(*before);
    r.entry = Identity{info->device, info->inode};
  } else if (info.error().err != ENOENT) {
    // The call fails on the same query, before it changes anything.
    return base_.replaceFileAt(dir, name, bytes);
  }
  // Reached for a new file (ENOENT) or a changed one, and the record always precedes the write.
  if (SysStatus err = write(r, "open")) return err;
  return base_.replaceFileAt(dir, name, bytes);
}

}  // namespace cyrfix::journal
