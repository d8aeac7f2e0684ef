#include "tree_walk/scan.h"

#include <string>
#include <utility>
#include <vector>

#include "processed_list/processed_list.h"
#include "shared/path.h"
#include "shared/utf8.h"
#include "tree_walk/listing.h"

namespace cyrfix {
namespace {

/// Entries the walk never touches: its own list files, "main", and hidden names (which include
/// the temporary files of an interrupted save).
bool isSkipped(std::string_view name) {
  return name == kProcessedFilesName || name == "main" || name.starts_with('.');
}

/// Whether `fileName` is to be renamed to its repaired form `updated`.
/// - A name that repair leaves empty, "." or ".." cannot be given to an entry.
/// - Nor can a name the walk itself passes over: the list's own file name (the entry would be
///   overwritten by the list when the directory is done), "main", or a hidden name. A crafted
///   name that only repairs to ".git" or ".ssh" would otherwise plant files in a hidden folder
///   (a merge into a real ".git" included), where no later walk looks.
/// - A name that is not valid UTF-8 keeps its bytes: repair would turn each bad byte into
///   U+FFFD, and the original bytes (raw bytes of some other code page) could never be
///   recovered, nor could two such names be told apart afterwards.
bool isUpdated(std::string_view fileName, std::string_view updated) {
  return updated != fileName && !updated.empty() && !isSkipped(updated) && isValidUtf8(fileName);
}

/// One directory being walked: its listing and its list live from the listing to the save.
/// The walk keeps one of these per level of depth on an explicit stack, so that the depth of
/// a tree is bounded by memory and open descriptors, never by the call stack. Its path is not
/// kept here: all levels share the walk's one path buffer, each up to its own length, so that
/// memory grows with the depth, not with its square.
struct Level {
  DirHandle dir;
  PackedListing dirFiles;
  processedFilesList list;
  std::size_t pathLen;  // the directory's path is the walk's path_ up to here
  std::size_t next = 0;
};

class Walk {
 public:
  Walk(FileSystem& fs, Repair& repair, WalkReporter& reporter)
      : fs_(fs), repair_(repair), reporter_(reporter) {}

  Status run(std::string_view rootDir) {
    const std::string start(rootDir);
    Result<DirHandle> dir = openStartDir(fs_, start);
    if (!dir) return dir.error();
    // The start path is cleaned once; "." is kept as the empty path, so that the paths below
    // it carry no leading "./".
    path_ = clean(rootDir);
    if (path_ == ".") path_.clear();
    // The listing's messages name the start path exactly as it was given.
    if (auto err = enter(start, std::move(*dir))) return err;

    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.dirFiles.size()) {
        // The listing is done with: let it go before the list is encoded, so that the two
        // largest things a huge flat directory holds are never in memory together.
        level.dirFiles = PackedListing();
        // Lists are saved bottom-up: a directory's list is written when its walk ends,
        // before its parent's. A level that ends in an Error never gets here.
        if (auto err = saveProcessedFilesList(fs_, level.dir, dirPath(level), level.list)) {
          return err;
        }
        levels_.pop_back();
        continue;
      }
      const std::size_t index = level.next++;
      // The name in a reused buffer: the steps and the rename take it as a string.
      name_.assign(level.dirFiles.name(index));
      setEntryPath(level, name_);
      const WalkEntry entry{levels_.size() - 1, name_, path_, level.dirFiles.isDir(index)};
      if (isSkipped(name_)) {
        reporter_.skipped(entry);
        continue;
      }
      reporter_.started(entry);
      if (auto err = handle(level, entry)) return err;
    }
    return std::nullopt;
  }

 private:
  /// The path of `level`'s directory.
  std::string_view dirPath(const Level& level) const {
    return level.pathLen == 0 ? std::string_view(".")
                              : std::string_view(path_).substr(0, level.pathLen);
  }

  /// Makes path_ the path of the entry `name` of `level`: one append to the reused buffer, as
  /// the join would give it (no "./" below ".", no doubled "/" below "/").
  void setEntryPath(const Level& level, std::string_view name) {
    path_.resize(level.pathLen);
    if (level.pathLen > 0 && path_.back() != '/') path_.push_back('/');
    path_.append(name);
  }

  /// Decides what becomes of one entry, renames it when its name changes, records the rename
  /// in the list, and descends into a directory under the name it now has. `level` is not
  /// used after a new level is pushed, which may move it.
  Status handle(Level& level, const WalkEntry& entry) {
    std::string updated;
    std::string original;  // the value of the record: the name the entry first had
    if (auto recorded = level.list.find(name_); recorded != level.list.end()) {
      std::optional<std::string> upgrade = repair_.repairRecorded(name_, recorded->second);
      if (!upgrade || !isUpdated(name_, *upgrade)) {
        // A directory found in the list under its current name is still walked.
        reporter_.kept(entry, KeepReason::kRecorded);
        return entry.isDir ? descend(level, name_) : std::nullopt;
      }
      updated = std::move(*upgrade);
      original = recorded->second;
    } else {
      updated = repair_.repair(name_);
      if (!isUpdated(name_, updated)) {
        reporter_.kept(entry, KeepReason::kNotDamaged);
        return entry.isDir ? descend(level, name_) : std::nullopt;
      }
      original = name_;
    }

    Result<RenameOutcome> outcome = rename(fs_, level.dir, dirPath(level), name_, updated);
    if (!outcome) return outcome.error();
    newPath_.clear();
    appendJoinEntry(newPath_, dirPath(level), outcome->name);
    reporter_.renamed(entry, updated, *outcome, newPath_);
    // The repaired name is recorded even when a clash stored the entry under a "_" name: the
    // record is what keeps a later run from repairing that name again.
    if (outcome->kind == RenameOutcome::kPrefixed && repair_.recordsPrefixedName()) {
      level.list.insert_or_assign(outcome->name, original);
    }
    level.list.insert_or_assign(std::move(updated), std::move(original));
    // After a merge the contents are in the directory that bore the name: walk that.
    return entry.isDir ? descend(level, outcome->name) : std::nullopt;
  }

  Status descend(Level& level, const std::string& nameInParent) {
    setEntryPath(level, nameInParent);
    Result<DirHandle> dir = openSubDir(fs_, level.dir, nameInParent, path_);
    if (!dir) return dir.error();
    return enter(path_, std::move(*dir));
  }

  /// Lists a directory and, when it holds anything, loads its list and makes it the current
  /// level, whose path is path_ as it stands. An empty directory is done at once: no list is
  /// read or written.
  Status enter(std::string_view listedAs, DirHandle dir) {
    Result<std::vector<DirEntry>> dirFiles = list(fs_, dir, listedAs);
    if (!dirFiles) return dirFiles.error();
    Level level{std::move(dir), PackedListing(), processedFilesList(), path_.size()};
    reporter_.enteredDirectory(dirPath(level));
    if (dirFiles->empty()) return std::nullopt;
    Result<processedFilesList> loaded = getProcessedFilesList(fs_, level.dir, dirPath(level));
    if (!loaded) return loaded.error();
    level.list = std::move(*loaded);
    level.dirFiles = PackedListing(*dirFiles);
    dirFiles->clear();
    dirFiles->shrink_to_fit();
    levels_.push_back(std::move(level));
    return std::nullopt;
  }

  FileSystem& fs_;
  Repair& repair_;
  WalkReporter& reporter_;
  std::vector<Level> levels_;
  std::string path_;     // the path of the entry at hand; each level's directory is a prefix
  std::string name_;     // the name of the entry at hand
  std::string newPath_;  // where a renamed entry went
};

}  // namespace

Status scan(FileSystem& fs, Repair& repair, WalkReporter& reporter, std::string_view rootDir) {
  return Walk(fs, repair, reporter).run(rootDir);
}

}  // namespace cyrfix
