#include "tree_walk/rename.h"

#include <cerrno>
#include <string>
#include <utility>

#include "processed_list/processed_list.h"
#include "shared/path.h"
#include "tree_walk/listing.h"
#include "tree_walk/name_gate.h"

namespace cyrfix {
namespace {

/// How often one move re-decides after the no-replace rename reported a target that the check
/// before it did not see. Each such clash needs another process creating entries under our
/// feet; the bound only keeps a pathological race from spinning forever.
constexpr int kMaxLateClashes = 8;

/// The path in an "unlinkat" message: the part of `path` before its last "/" ("." when there
/// is none, "/" when it is the first character), "/", and the last component.
std::string unlinkPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string out;
  if (slash == std::string_view::npos) {
    out.append("./").append(path);
  } else if (slash == 0) {
    out.append("/").append(path);
  } else {
    out.append(path);
  }
  return out;
}

/// What the queries of one entry found. `entry` is the entry itself (lstat); `isDir` is what
/// it leads to, so a link to a directory counts as a directory there.
struct Probe {
  bool exists = false;  // the entry itself is there (a dangling link included)
  int err = 0;          // errno of the failed query: the lstat's, or else that of following
  FileInfo entry;
  bool isDir = false;
};

/// Queries `name` in `dir`: without following a link for the entry itself, and following it
/// for the kind. A dangling link exists, with `err` ENOENT from following it.
Probe probe(FileSystem& fs, const DirHandle& dir, const std::string& name) {
  Probe p;
  SysResult<FileInfo> entry = fs.statAt(dir, name, /*follow=*/false);
  if (!entry) {
    p.err = entry.error().err;
    return p;
  }
  p.exists = true;
  p.entry = *entry;
  p.isDir = entry->isDir;
  if (entry->isSymlink) {
    SysResult<FileInfo> target = fs.statAt(dir, name, /*follow=*/true);
    if (target) {
      p.isDir = target->isDir;
    } else {
      p.err = target.error().err;
    }
  }
  return p;
}

/// The errno of a move whose target is taken, without touching either entry. A directory
/// target refuses everything; a non-directory target refuses a directory (ENOTDIR) and, as
/// nothing is ever replaced, a non-directory as well (EEXIST).
int takenTargetErrno(const FileInfo& source, const FileInfo& target) {
  return !target.isDir && source.isDir ? ENOTDIR : EEXIST;
}

/// Combines the list file `kProcessedFilesName` of `oldDir` into the one `newDir` already
/// holds, instead of either replacing the other: the receiving list keeps its records and
/// gains those of keys it lacks; then the moved file goes. Neither file changes when either
/// fails to load.
Status combineLists(FileSystem& fs, const DirHandle& oldDir, std::string_view oldPath,
                    const DirHandle& newDir, std::string_view newPath, RawBytes raw) {
  Result<processedFilesList> moved = getProcessedFilesList(fs, oldDir, oldPath, raw);
  if (!moved) return moved.error();
  Result<processedFilesList> receiving = getProcessedFilesList(fs, newDir, newPath, raw);
  if (!receiving) return receiving.error();

  bool added = false;
  for (const auto& [key, value] : *moved) added |= receiving->try_emplace(key, value).second;
  if (added) {
    if (Status err = saveProcessedFilesList(fs, newDir, newPath, *receiving, raw)) return err;
  }
  const std::string name(kProcessedFilesName);
  if (SysStatus removed = fs.removeFileAt(oldDir, name); removed && removed->err != ENOENT) {
    return fileSystemError("unlinkat", unlinkPath(joinEntry(oldPath, name)), removed->err);
  }
  return std::nullopt;
}

/// Moves the entry `name` of the old directory of a merge into the receiving directory.
/// Kinds are taken without following links. A non-directory meeting a non-directory takes
/// "_", "__", ... in front of its name inside the receiving directory; two list files are
/// combined; every other clash fails the move. Adds the name the entry now has to `outcome`'s
/// movedIn (and counts it in prefixedInside when it took "_").
Status mergeEntry(FileSystem& fs, const DirHandle& oldDir, std::string_view oldPath,
                  const DirHandle& newDir, std::string_view newPath, const std::string& name,
                  RawBytes raw, RenameOutcome& outcome) {
  const std::string srcPath = joinEntry(oldPath, name);
  std::string target = name;
  int lateClashes = 0;
  for (;;) {
    const bool isPrefixed = target.size() != name.size();
    SysResult<FileInfo> existing = fs.statAt(newDir, target, /*follow=*/false);
    if (existing) {
      SysResult<FileInfo> source = fs.statAt(oldDir, name, /*follow=*/false);
      if (!source) return renameError(srcPath, joinEntry(newPath, target), source.error().err);
      if (existing->isDir || source->isDir) {
        return renameError(srcPath, joinEntry(newPath, target),
                           takenTargetErrno(*source, *existing));
      }
      if (!isPrefixed && name == kProcessedFilesName) {
        return combineLists(fs, oldDir, oldPath, newDir, newPath, raw);
      }
      target = "_" + target;  // not insert(0, ...): g++ 12 -O3 warns falsely (-Wrestrict)
      if (target.size() > kMaxNameBytes) {
        return fileSystemError("stat", joinEntry(newPath, target), ENAMETOOLONG);
      }
      continue;
    }
    // A prefixed name that cannot even be queried ends the chain; for the entry's own name the
    // rename below reports whatever is wrong.
    if (isPrefixed && existing.error().err != ENOENT) {
      return fileSystemError("stat", joinEntry(newPath, target), existing.error().err);
    }
    SysStatus moved = fs.renameNoReplace(oldDir, name, newDir, target);
    if (!moved) {
      outcome.prefixedInside += isPrefixed ? 1 : 0;
      outcome.movedIn.push_back(std::move(target));
      return std::nullopt;
    }
    // Someone created the target after the check: decide again as if the check had seen it.
    if (moved->err == EEXIST && ++lateClashes <= kMaxLateClashes) continue;
    return renameError(srcPath, joinEntry(newPath, target), moved->err);
  }
}

/// Moves every entry of the directory `oldName` into the directory `newName` (both in `root`,
/// both real directories), then removes the emptied old one. Stops at the first failure and
/// leaves what has moved where it is. Notes in `outcome` where the entries went.
Status merge(FileSystem& fs, const DirHandle& root, const std::string& oldName,
             const std::string& oldPath, const std::string& newName, const std::string& newPath,
             RawBytes raw, RenameOutcome& outcome) {
  // Opened without following links, so that a directory swapped for a link since the check
  // cannot lead the merge out of the tree.
  Result<DirHandle> oldDir = openSubDir(fs, root, oldName, oldPath);
  if (!oldDir) return oldDir.error();
  // The whole listing is read before anything moves: entries moved in are never met again.
  Result<std::vector<DirEntry>> filesList = list(fs, *oldDir, oldPath);
  if (!filesList) return filesList.error();
  // Moving entries in needs only the right to write and search the receiving folder, not to
  // read its names.
  SysResult<DirHandle> newDir = fs.openSearchDirAt(root, newName);
  if (!newDir) return fileSystemError("open", newPath, newDir.error().err);

  for (const DirEntry& entry : *filesList) {
    if (Status err = mergeEntry(fs, *oldDir, oldPath, *newDir, newPath, entry.name, raw, outcome)) {
      return err;
    }
  }
  // rmdir removes only an empty directory, so an entry created there meanwhile keeps it alive
  // ("directory not empty") rather than being lost.
  if (SysStatus removed = fs.removeDirAt(root, oldName); removed && removed->err != ENOENT) {
    return fileSystemError("unlinkat", unlinkPath(oldPath), removed->err);
  }
  return std::nullopt;
}

/// Whether `name` is, byte for byte, one of the names in `root`.
Result<bool> holdsExactName(FileSystem& fs, const DirHandle& root, std::string_view rootDir,
                            const std::string& name) {
  SysResult<std::vector<std::string>> names = fs.readNames(root);
  if (!names) return unexpected(readDirError(rootDir, names.error().err));
  for (const std::string& n : *names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

Result<RenameOutcome> rename(FileSystem& fs, const DirHandle& root, std::string_view rootDir,
                             const std::string& fileName, const std::string& updatedFileName,
                             RawBytes raw) {
  // The paths serve only messages and a merge, so they are joined only then: a plain rename,
  // the common case, joins nothing.
  auto oldPath = [&] { return joinEntry(rootDir, fileName); };
  std::string name = updatedFileName;
  int lateClashes = 0;
  auto moved = [&] {
    return RenameOutcome{
        name.size() == updatedFileName.size() ? RenameOutcome::kMoved : RenameOutcome::kPrefixed,
        std::move(name)};
  };
  // One pass per name tried: the repaired name, then "_" in front of it, "__", and so on.
  for (;;) {
    auto newPath = [&] { return joinEntry(rootDir, name); };
    auto failed = [&](int err) { return unexpected(renameError(oldPath(), newPath(), err)); };

    // Only a name under which nothing at all exists is free; a dangling link is something,
    // and counts as a non-directory.
    const Probe newProbe = probe(fs, root, name);
    if (!newProbe.exists && newProbe.err == ENOENT) {
      SysStatus refused = fs.renameNoReplace(root, fileName, root, name);
      if (!refused) return moved();
      if (refused->err == EEXIST && ++lateClashes <= kMaxLateClashes) continue;
      return failed(refused->err);
    }

    // A failure to query the old entry (a dangling link there too) outweighs one of the new
    // name (a link that leads to itself, a name past the length limit).
    const Probe oldProbe = probe(fs, root, fileName);
    if (oldProbe.err != 0) return unexpected(fileSystemError("stat", oldPath(), oldProbe.err));
    if (newProbe.err != 0 && !(newProbe.exists && newProbe.err == ENOENT)) {
      return unexpected(fileSystemError("stat", newPath(), newProbe.err));
    }

    // On a file system that folds the composed and decomposed forms of a letter into one
    // name, the repaired name can find the old entry itself. Unless the directory really
    // holds a separate entry of that exact name (a hard link), this is a plain rename.
    if (oldProbe.entry.device == newProbe.entry.device &&
        oldProbe.entry.inode == newProbe.entry.inode) {
      // Already under that very name: there is nothing to move, and the entry must not be
      // taken for a clash with itself.
      if (name == fileName) return moved();
      Result<bool> separate = holdsExactName(fs, root, rootDir, name);
      if (!separate) return unexpected(separate.error());
      if (!*separate) {
        // The only entry under that name is the entry itself: the plain rename is safe, and is
        // what such a file system expects. (Stepping aside under a temporary name instead
        // would leave the entry hidden if the run were killed in between.)
        if (SysStatus refused = fs.renameSameEntry(root, fileName, name)) {
          return failed(refused->err);
        }
        return moved();
      }
    }

    if (newProbe.isDir && oldProbe.isDir) {
      if (newProbe.entry.isDir && oldProbe.entry.isDir) {
        RenameOutcome merged{RenameOutcome::kMerged, name};
        if (Status err = merge(fs, root, fileName, oldPath(), name, newPath(), raw, merged)) {
          return unexpected(std::move(*err));
        }
        return merged;
      }
      // A link on either side: merging through it would move files across the tree's edge
      // (the linked directory emptied into the tree, or the tree's files moved out).
      return failed(takenTargetErrno(oldProbe.entry, newProbe.entry));
    }
    if (!newProbe.isDir && !oldProbe.isDir) {
      name = "_" + name;
      // The repaired name passed the walk's gate; with "_" in front only its length can fail,
      // and past the limit no name is free (what the system says to such a name, everywhere).
      if (name.size() > kMaxNameBytes) {
        return unexpected(fileSystemError("stat", newPath(), ENAMETOOLONG));
      }
      continue;
    }
    // A directory against a non-directory: the move would have to replace the target.
    return failed(takenTargetErrno(oldProbe.entry, newProbe.entry));
  }
}

}  // namespace cyrfix
