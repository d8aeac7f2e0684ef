#include "journal/undo.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "shared/path.h"

namespace cyrfix::journal {
namespace {

/// The largest list that is read to compare it with what the run wrote.
constexpr std::size_t kMaxListSize = 256u * 1024 * 1024;
/// How many open folders the undo keeps at most before it lets them all go.
constexpr std::size_t kMaxOpenFolders = 256;

std::string entryPath(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

/// Whether `name` is the name of a temporary file that a save of `list` makes (see
/// PosixFileSystem::replaceFileAt): "." LIST ".tmp" PID "." N.
bool isTemporaryOf(std::string_view name, std::string_view list) {
  std::string prefix = ".";
  prefix.append(list).append(".tmp");
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dot != std::string_view::npos && digits(rest.substr(0, dot)) &&
         digits(rest.substr(dot + 1));
}

/// An open folder, kept open for as long as a step uses it even when the others are let go.
using Folder = std::shared_ptr<const DirHandle>;

class Undo {
 public:
  Undo(FileSystem& fs, const DirHandle& start, std::string_view startPath, const Journal& journal,
       UndoReporter& reporter)
      : fs_(fs),
        start_(start),
        startPath_(startPath),
        journal_(journal),
        reporter_(reporter),
        recordedStart_(journal.header->start) {
    if (SysResult<FileInfo> info = fs_.statAt(start_, ".", /*follow=*/false)) {
      currentStart_ = Identity{info->device, info->inode};
    }
    // The folder each merge moved entries into, by the path of the folder it emptied: named in
    // the line of a folder made again.
    for (const Record& r : journal_.records) {
      if (r.kind == Record::Kind::kRename && r.dir != r.toDir)
        receiving_.try_emplace(r.dir, r.toDir);
    }
    // A list that a merge moved and the walk then rewrote comes back as a new file: what it
    // held before the rewriting tells it. Each move is matched with the first later rewriting
    // or removal of that same file at the place it moved to.
    std::map<std::pair<std::string, Identity>, std::size_t> moves;
    const std::vector<Record>& records = journal_.records;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (r.kind == Record::Kind::kRename || r.kind == Record::Kind::kSameEntry) {
        const std::string& dir = r.kind == Record::Kind::kRename ? r.toDir : r.dir;
        moves[{entryPath(dir, r.toName), r.entry}] = i;
      } else if ((r.kind == Record::Kind::kSave && r.before) ||
                 r.kind == Record::Kind::kRemoveFile) {
        auto it = moves.find({entryPath(r.dir, r.name), r.entry});
        if (it == moves.end()) continue;
        witness_.try_emplace(it->second, r.kind == Record::Kind::kSave ? *r.before : r.content);
        moves.erase(it);
      }
    }
  }

  UndoCounts run() {
    const std::vector<Record>& records = journal_.records;
    for (std::size_t i = records.size(); i-- > 0;) {
      const Record& r = records[i];
      step_ = i;
      switch (r.kind) {
        case Record::Kind::kRename:
          undoRename(r);
          break;
        case Record::Kind::kSameEntry:
          undoSameEntry(r);
          break;
        case Record::Kind::kRemoveDir:
          undoRemoveDir(r);
          break;
        case Record::Kind::kRemoveFile:
          removeTemporaries(r);
          undoRemoveFile(r);
          break;
        case Record::Kind::kSave:
          removeTemporaries(r);
          undoSave(r);
          break;
        case Record::Kind::kMakeDir:
          undoMakeDir(r);
          break;
      }
    }
    return counts_;
  }

 private:
  /// The path to show for the entry `name` of the folder `dir`.
  std::string shown(const std::string& dir, std::string_view name = {}) const {
    const std::string rel = name.empty() ? dir : entryPath(dir, name);
    return rel.empty() ? std::string(startPath_) : join(startPath_, rel);
  }

  /// Whether the entry `now` is the one the run recorded as `recorded`. A folder made again
  /// stands in for the one the merge removed. When the tree's file system came back under
  /// another device number (a disk mounted again), its entries are known by their inodes.
  bool same(const Identity& recorded, const FileInfo& now) const {
    Identity want = recorded;
    if (auto it = standIns_.find(recorded); it != standIns_.end()) want = it->second;
    if (now.inode != want.inode) return false;
    if (now.device == want.device) return true;
    return want.device == recordedStart_.device && now.device == currentStart_.device;
  }

  /// Reports the entry at `path` as left where it is, once per entry.
  void left(const Identity* entry, const std::string& path, const std::string& why) {
    if (entry != nullptr && !reported_.insert(*entry).second) return;
    ++counts_.left;
    reporter_.left(path, why);
  }

  /// The folder at `rel` from the start folder, opened for search without following links.
  SysResult<Folder> folder(const std::string& rel) {
    if (rel.empty()) return Folder(&start_, [](const DirHandle*) {});
    if (auto it = folders_.find(rel); it != folders_.end()) return it->second;
    if (folders_.size() >= kMaxOpenFolders) folders_.clear();
    const std::size_t slash = rel.rfind('/');
    SysResult<Folder> parent = folder(parentOf(rel));
    if (!parent) return parent;
    SysResult<DirHandle> opened =
        fs_.openSearchDirAt(**parent, slash == std::string::npos ? rel : rel.substr(slash + 1));
    if (!opened) return unexpected(opened.error());
    Folder handle = std::make_shared<const DirHandle>(std::move(*opened));
    folders_[rel] = handle;
    return handle;
  }

  /// The folder at `rel` as the run saw it at step `step_`. An undo killed before may have
  /// moved it back already to where it stood before an earlier move of the run: then it is
  /// found there, once the entry there is the one the run moved.
  SysResult<Folder> at(const std::string& rel) { return folderBefore(rel, step_); }

  SysResult<Folder> folderBefore(const std::string& rel, std::size_t step) {
    SysResult<Folder> found = folder(rel);
    if (found || (found.error().err != ENOENT && found.error().err != ENOTDIR)) return found;
    for (std::size_t j = step; j-- > 0;) {
      const Record& m = journal_.records[j];
      if (m.kind != Record::Kind::kRename && m.kind != Record::Kind::kSameEntry) continue;
      const std::string to = entryPath(m.kind == Record::Kind::kRename ? m.toDir : m.dir, m.toName);
      if (rel != to && !(rel.starts_with(to) && rel[to.size()] == '/')) continue;
      // The folder that move `m` moved, where it stood before (found the same way in turn),
      // must be the one the run moved.
      const std::string from = entryPath(m.dir, m.name);
      SysResult<Folder> moved = folderBefore(from, j);
      if (!moved) return found;
      SysResult<FileInfo> self = fs_.statAt(**moved, ".", /*follow=*/false);
      if (!self || !same(m.entry, *self)) return found;
      return rel == to ? moved : folderBefore(from + rel.substr(to.size()), j);
    }
    return found;
  }

  /// The last move before step `step` that brought the entry `id` to `path`, if any.
  std::optional<std::size_t> moveThatBrought(const Identity& id, const std::string& path,
                                             std::size_t step) const {
    for (std::size_t j = step; j-- > 0;) {
      const Record& m = journal_.records[j];
      if (m.kind != Record::Kind::kRename && m.kind != Record::Kind::kSameEntry) continue;
      if (m.entry == id &&
          entryPath(m.kind == Record::Kind::kRename ? m.toDir : m.dir, m.toName) == path) {
        return j;
      }
    }
    return std::nullopt;
  }

  /// Whether the entry `id`, which stood at `path` before step `step`, is back already where an
  /// earlier step of the run found it: an undo killed before took it further back.
  bool furtherBack(const Identity& id, const std::string& path, std::size_t step) {
    const std::optional<std::size_t> j = moveThatBrought(id, path, step);
    if (!j) return false;
    const Record& m = journal_.records[*j];
    SysResult<Folder> dir = folderBefore(m.dir, *j);
    if (!dir) return false;
    SysResult<FileInfo> there = fs_.statAt(**dir, m.name, /*follow=*/false);
    if (there && same(id, *there)) return true;
    return furtherBack(id, entryPath(m.dir, m.name), *j);
  }

  /// The folder that stands where an earlier move of the run found the folder `id` (which stood
  /// at `path` before step `step`), following the moves back: a folder that an undo killed
  /// before made again for `id` and took further back.
  std::optional<Identity> madeAgainFurtherBack(const Identity& id, const std::string& path,
                                               std::size_t step) {
    const std::optional<std::size_t> j = moveThatBrought(id, path, step);
    if (!j) return std::nullopt;
    const Record& m = journal_.records[*j];
    SysResult<Folder> dir = folderBefore(m.dir, *j);
    if (!dir) return std::nullopt;
    SysResult<FileInfo> there = fs_.statAt(**dir, m.name, /*follow=*/false);
    if (!there) return madeAgainFurtherBack(id, entryPath(m.dir, m.name), *j);
    if (!there->isDir) return std::nullopt;
    return Identity{there->device, there->inode};
  }

  /// Folders moved, came or went: the open ones may no longer stand where they were found.
  void forgetFolders() { folders_.clear(); }

  std::string cannotOpen(const std::string& dir, const SysError& e) const {
    return "its folder " + shown(dir) + " cannot be opened: " + errnoDescription(e.err);
  }

  void undoRename(const Record& r) {
    const std::string newPath = shown(r.toDir, r.toName);
    const std::string oldPath = shown(r.dir, r.name);
    SysResult<Folder> from = at(r.dir);
    SysResult<Folder> to = at(r.toDir);
    SysResult<FileInfo> atOld =
        from ? fs_.statAt(**from, r.name, /*follow=*/false) : unexpected(from.error());
    // Back already, or never moved: the run was killed before it.
    if (atOld && isMoved(r, **from, r.name, *atOld)) return;
    if (!to) return left(&r.entry, newPath, cannotOpen(r.toDir, to.error()));
    SysResult<FileInfo> atNew = fs_.statAt(**to, r.toName, /*follow=*/false);
    if (!atNew && furtherBack(r.entry, entryPath(r.dir, r.name), step_)) return;
    if (!atNew) {
      return left(&r.entry, newPath,
                  atNew.error().err == ENOENT ? "gone since the run"
                                              : "lstat: " + errnoDescription(atNew.error().err));
    }
    if (!isMoved(r, **to, r.toName, *atNew)) {
      return left(&r.entry, newPath, "another entry than the run moved");
    }
    if (!from) return left(&r.entry, newPath, cannotOpen(r.dir, from.error()));
    if (atOld) return left(&r.entry, newPath, "its former name " + oldPath + " is taken");
    if (atOld.error().err != ENOENT) {
      return left(&r.entry, newPath,
                  "its former name " + oldPath + ": " + errnoDescription(atOld.error().err));
    }
    if (SysStatus err = fs_.renameNoReplace(**to, r.toName, **from, r.name)) {
      return left(&r.entry, newPath,
                  err->err == EEXIST ? "its former name " + oldPath + " is taken"
                                     : "rename: " + errnoDescription(err->err));
    }
    if (atNew->isDir) forgetFolders();
    ++counts_.renamed;
    reporter_.renamedBack(newPath, oldPath);
  }

  /// Whether `info`, the entry `name` of `dir`, is the one that the move `r` moved: the same
  /// entry, or a list written again with the bytes it held then.
  bool isMoved(const Record& r, const DirHandle& dir, const std::string& name,
               const FileInfo& info) {
    if (same(r.entry, info)) return true;
    auto witness = witness_.find(step_);
    if (witness == witness_.end() || !S_ISREG(info.mode)) return false;
    SysResult<std::string> bytes = fs_.readFileAt(dir, name, kMaxListSize);
    return bytes && *bytes == witness->second;
  }

  void undoSameEntry(const Record& r) {
    const std::string newPath = shown(r.dir, r.toName);
    const std::string oldPath = shown(r.dir, r.name);
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return left(&r.entry, newPath, cannotOpen(r.dir, dir.error()));
    // The two names are spellings that the file system may take for one: only the names it
    // lists tell which spelling the entry bears.
    SysResult<std::vector<std::string>> names = namesOf(r.dir);
    if (!names) return left(&r.entry, newPath, cannotOpen(r.dir, names.error()));
    bool oldListed = false;
    for (const std::string& n : *names) oldListed |= n == r.name;
    SysResult<FileInfo> atOld = fs_.statAt(**dir, r.name, /*follow=*/false);
    if (oldListed && atOld && same(r.entry, *atOld)) return;
    SysResult<FileInfo> atNew = fs_.statAt(**dir, r.toName, /*follow=*/false);
    if (!atNew && furtherBack(r.entry, entryPath(r.dir, r.name), step_)) return;
    if (!atNew) return left(&r.entry, newPath, "gone since the run");
    if (!same(r.entry, *atNew)) return left(&r.entry, newPath, "another entry than the run moved");
    if (oldListed || (atOld && !same(r.entry, *atOld))) {
      return left(&r.entry, newPath, "its former name " + oldPath + " is taken");
    }
    SysStatus err = atOld ? fs_.renameSameEntry(**dir, r.toName, r.name)
                          : fs_.renameNoReplace(**dir, r.toName, **dir, r.name);
    if (err) return left(&r.entry, newPath, "rename: " + errnoDescription(err->err));
    if (atNew->isDir) forgetFolders();
    ++counts_.renamed;
    reporter_.renamedBack(newPath, oldPath);
  }

  /// The names of the folder at `rel` (opened for reading them, which search alone is not).
  SysResult<std::vector<std::string>> namesOf(const std::string& rel) {
    if (rel.empty()) return fs_.readNames(start_);
    SysResult<Folder> parent = at(parentOf(rel));
    if (!parent) return unexpected(parent.error());
    SysResult<DirHandle> opened = fs_.openDirAt(**parent, baseName(rel));
    if (!opened) return unexpected(opened.error());
    return fs_.readNames(*opened);
  }

  static std::string parentOf(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
  }
  static std::string baseName(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
  }

  void undoRemoveDir(const Record& r) {
    const std::string path = shown(r.dir, r.name);
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return left(&r.entry, path, cannotOpen(r.dir, dir.error()));
    SysResult<FileInfo> there = fs_.statAt(**dir, r.name, /*follow=*/false);
    if (there && there->isDir) {
      // Never removed (the run was killed first), or made again by an undo killed later: the
      // entries go back into it.
      standIns_[r.entry] = Identity{there->device, there->inode};
      return;
    }
    if (there) return left(&r.entry, path, "its name is taken by an entry that is no folder");
    if (there.error().err != ENOENT) {
      return left(&r.entry, path, "lstat: " + errnoDescription(there.error().err));
    }
    if (std::optional<Identity> made = madeAgainFurtherBack(r.entry, entryPath(r.dir, r.name),
                                                            step_)) {
      // An undo killed before made the folder again and took it further back with the move
      // that had brought it here (a merge inside a folder that a merge had moved): its entries
      // go back into that one, and a second folder of the name would keep them from it.
      standIns_[r.entry] = *made;
      return;
    }
    if (SysStatus err = fs_.makeDirAt(**dir, r.name, r.mode & 07777)) {
      return left(&r.entry, path, "mkdir: " + errnoDescription(err->err));
    }
    forgetFolders();
    SysResult<Folder> parent = at(r.dir);
    SysResult<FileInfo> made =
        parent ? fs_.statAt(**parent, r.name, /*follow=*/false) : unexpected(parent.error());
    if (made) standIns_[r.entry] = Identity{made->device, made->inode};
    const std::string self = entryPath(r.dir, r.name);
    std::string into = r.dir;
    if (auto it = receiving_.find(self); it != receiving_.end()) {
      into = it->second;
    } else if (r.into) {
      into = entryPath(r.dir, *r.into);
    }
    ++counts_.unmerged;
    reporter_.unmerged(shown(into), path);
  }

  /// A file written again with the bytes of the one the run replaced or removed (`recorded`)
  /// stands in for it: an earlier step that moved that file moves this one back.
  void noteStandIn(const Identity& recorded, const DirHandle& dir, const std::string& name) {
    if (SysResult<FileInfo> now = fs_.statAt(dir, name, /*follow=*/false)) {
      standIns_[recorded] = Identity{now->device, now->inode};
    }
  }

  /// The bytes of the file `name` in `dir`: nothing when there is no such entry, an error
  /// when it is something else than a file or cannot be read.
  SysResult<std::optional<std::string>> readList(const DirHandle& dir, const std::string& name) {
    SysResult<FileInfo> info = fs_.statAt(dir, name, /*follow=*/false);
    if (!info) {
      if (info.error().err == ENOENT) return std::optional<std::string>();
      return unexpected(info.error());
    }
    if (!S_ISREG(info->mode)) return unexpected(SysError{"read", EINVAL});
    SysResult<std::string> bytes = fs_.readFileAt(dir, name, kMaxListSize);
    if (!bytes) return unexpected(bytes.error());
    return std::optional<std::string>(std::move(*bytes));
  }

  void undoRemoveFile(const Record& r) {
    const std::string path = shown(r.dir, r.name);
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return left(nullptr, path, cannotOpen(r.dir, dir.error()));
    SysResult<std::optional<std::string>> now = readList(**dir, r.name);
    if (!now) return left(nullptr, path, "taken by another entry");
    if (*now) {
      // Never removed, or brought back already.
      if (**now == r.content) return noteStandIn(r.entry, **dir, r.name);
      return left(nullptr, path, "taken by another file");
    }
    if (SysStatus err = fs_.replaceFileAt(**dir, r.name, r.content)) {
      return left(nullptr, path, "write: " + errnoDescription(err->err));
    }
    noteStandIn(r.entry, **dir, r.name);
    ++counts_.lists;
  }

  void undoSave(const Record& r) {
    const std::string path = shown(r.dir, r.name);
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return left(nullptr, path, cannotOpen(r.dir, dir.error()));
    SysResult<std::optional<std::string>> now = readList(**dir, r.name);
    if (!now) return left(nullptr, path, "no longer a file that can be read");
    SysStatus err;
    if (*now && **now == r.content) {
      // Still what the run wrote: back to what it was, or away when the run made it.
      err =
          r.before ? fs_.replaceFileAt(**dir, r.name, *r.before) : fs_.removeFileAt(**dir, r.name);
    } else if (*now && r.before && **now == *r.before) {
      return noteStandIn(r.entry, **dir, r.name);  // back already, or never written
    } else if (heldBefore(r, *now)) {
      return;  // an undo killed before took it further back already
    } else if (!*now && r.before) {
      // Gone since: what it was before this save is what belongs here.
      err = fs_.replaceFileAt(**dir, r.name, *r.before);
    } else if (!*now) {
      return;  // away already, or never written
    } else {
      return left(nullptr, path, "changed since the run");
    }
    if (err) return left(nullptr, path, std::string(err->op) + ": " + errnoDescription(err->err));
    if (r.before) noteStandIn(r.entry, **dir, r.name);
    ++counts_.lists;
  }

  /// Whether the list of the save `r` holds `now` (bytes, or nothing) as it did before an
  /// earlier step of the run at its place: written by an earlier save, or not there yet
  /// before a save that made it or a move that brought it.
  bool heldBefore(const Record& r, const std::optional<std::string>& now) const {
    const std::string path = entryPath(r.dir, r.name);
    for (std::size_t j = step_; j-- > 0;) {
      const Record& e = journal_.records[j];
      if (e.kind == Record::Kind::kSave && entryPath(e.dir, e.name) == path) {
        if (e.before == now) return true;
      } else if (!now && (e.kind == Record::Kind::kRename || e.kind == Record::Kind::kSameEntry) &&
                 entryPath(e.kind == Record::Kind::kRename ? e.toDir : e.dir, e.toName) == path) {
        return true;
      }
    }
    return false;
  }

  /// Removes the temporary files that a save of the list of `r` leaves when it is killed half
  /// way: the run's, or a killed undo's, as it wrote the list of this step. They are told apart
  /// by their names, which only the tool's save gives (a hidden name ending in ".tmp", a
  /// process ID, "." and a number), and by their bytes, which are the start of what that save
  /// wrote: the run's new bytes, or the former bytes an undo brings back.
  void removeTemporaries(const Record& r) {
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return;
    SysResult<std::vector<std::string>> names = namesOf(r.dir);
    if (!names) return;
    for (const std::string& name : *names) {
      if (!isTemporaryOf(name, r.name)) continue;
      SysResult<std::optional<std::string>> bytes = readList(**dir, name);
      if (!bytes || !*bytes) continue;
      const bool ours =
          r.content.starts_with(**bytes) || (r.before && r.before->starts_with(**bytes));
      if (ours && !fs_.removeFileAt(**dir, name)) ++counts_.temporaries;
    }
  }

  void undoMakeDir(const Record& r) {
    const std::string path = shown(r.dir, r.name);
    SysResult<Folder> dir = at(r.dir);
    if (!dir) return left(nullptr, path, cannotOpen(r.dir, dir.error()));
    SysResult<FileInfo> there = fs_.statAt(**dir, r.name, /*follow=*/false);
    if (!there) return;  // never made, or taken back already
    if (!there->isDir) return left(nullptr, path, "taken by an entry that is no folder");
    if (SysStatus err = fs_.removeDirAt(**dir, r.name)) {
      return left(nullptr, path,
                  err->err == ENOTEMPTY ? "not empty" : "rmdir: " + errnoDescription(err->err));
    }
    forgetFolders();
  }

  FileSystem& fs_;
  const DirHandle& start_;
  std::string_view startPath_;
  const Journal& journal_;
  UndoReporter& reporter_;
  Identity recordedStart_;
  Identity currentStart_;
  std::unordered_map<std::string, Folder> folders_;
  std::map<Identity, Identity> standIns_;
  std::set<Identity> reported_;
  std::unordered_map<std::string, std::string> receiving_;
  UndoCounts counts_;
  std::size_t step_ = 0;  // the index of the record being taken back
  /// For a record that moved a file the run later rewrote or removed: the bytes it held, by
  /// which it is known once an undo has written it again (as a new file).
  std::unordered_map<std::size_t, std::string> witness_;
};

}  // namespace

UndoCounts undoRun(FileSystem& fs, const DirHandle& start, std::string_view startPath,
                   const Journal& journal, UndoReporter& reporter) {
  if (!journal.header) return {};
  return Undo(fs, start, startPath, journal, reporter).run();
}

}  // namespace cyrfix::journal
