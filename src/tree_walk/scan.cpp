#include "tree_walk/scan.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "processed_list/processed_list.h"
#include "shared/path.h"

namespace cyrfix {
namespace {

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
  bool listChanged = false;
};

/// A real directory: its device and inode.
struct FolderKey {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
  std::size_t operator()(const FolderKey& k) const {
    return std::hash<std::uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device);
  }
};

class Walk {
 public:
  Walk(FileSystem& fs, Repair& repair, WalkReporter& reporter, const WalkOptions& options)
      : fs_(fs), repair_(repair), reporter_(reporter), options_(options) {}

  Status run(std::string_view rootDir) {
    const std::string start(rootDir);
    Result<DirHandle> dir = openStartDir(fs_, start);
    if (!dir) return dir.error();
    // cyrfix cleans the start path once; "." is kept as the empty path either way, so that the
    // paths below it carry no leading "./".
    path_ = options_.cleanPaths ? clean(rootDir) : start;
    if (path_ == ".") path_.clear();
    // The listing's messages name the start path exactly as it was given.
    if (auto err = enter(start, std::move(*dir), nullptr)) return err;
    // Known to be a folder once listed: a link below cannot lead the walk back into it.
    if (options_.walkFoldersOnce && !levels_.empty()) {
      if (Result<bool> first = firstVisit(levels_.back().dir, start); !first) return first.error();
    }

    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.dirFiles.size()) {
        if (auto err = finish(level)) return err;
        levels_.pop_back();
        repair_.endFolder();
        continue;
      }
      const std::size_t index = level.next++;
      // The name in a reused buffer: the steps and the rename take it as a string.
      name_.assign(level.dirFiles.name(index));
      setEntryPath(level, name_);
      const WalkEntry entry{levels_.size() - 1, name_, path_, level.dirFiles.isDir(index)};
      if (isSkippedName(name_)) {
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

  /// Makes path_ the path of the entry `name` of `level`: one append to the reused buffer (no
  /// "./" below ".", no doubled "/").
  void setEntryPath(const Level& level, std::string_view name) {
    path_.resize(level.pathLen);
    if (level.pathLen > 0 && path_.back() != '/') path_.push_back('/');
    path_.append(name);
  }

  /// The end of a level's walk: its list is saved. Lists are saved bottom-up: a directory's
  /// list is written when its walk ends, before its parent's. A level that ends in an Error
  /// never gets here.
  Status finish(Level& level) {
    // The listing is done with: let it go before the list is encoded, so that the two largest
    // things a huge flat directory holds are never in memory together.
    level.dirFiles = PackedListing();
    if (options_.saveChangedListsOnly && !level.listChanged) return std::nullopt;
    return saveProcessedFilesList(fs_, level.dir, dirPath(level), level.list,
                                  options_.rawBytesInLists);
  }

  /// Records in `level`'s list that `key` replaced `original`.
  static void record(Level& level, const std::string& key, const std::string& original) {
    auto [it, added] = level.list.try_emplace(key, original);
    if (added) {
      level.listChanged = true;
    } else if (it->second != original) {
      it->second = original;
      level.listChanged = true;
    }
  }

  /// Decides what becomes of one entry, renames it when its name changes, records the rename
  /// in the list, and descends into a directory under the name it now has. `level` is not
  /// used after a new level is pushed, which may move it.
  Status handle(Level& level, const WalkEntry& entry) {
    std::string original;  // the value of the record: the name the entry first had
    Repaired repaired;
    if (auto recorded = level.list.find(name_); recorded != level.list.end()) {
      repaired = repair_.repairRecorded(name_, recorded->second);
      original = recorded->second;
    } else {
      repaired = repair_.repair(name_);
      original = name_;
    }
    if (repaired.name && *repaired.name != name_) {
      // Whatever made the name, it passes the one gate before any entry is given it.
      switch (checkNewName(*repaired.name)) {
        case NameCheck::kAcceptable:
          break;
        case NameCheck::kNotAName:
          repaired = Repaired{std::nullopt, KeepReason::kNotAName, {}};
          break;
        case NameCheck::kTooLong:
          repaired = Repaired{std::nullopt, KeepReason::kTooLong, {}};
          break;
      }
    } else if (repaired.name) {
      repaired.name.reset();  // the repair left it as it is
    }
    if (!repaired.name) {
      reporter_.kept(entry, repaired.whyKept);
      // A directory that keeps its name is still walked.
      return entry.isDir ? descend(level, name_, nullptr) : std::nullopt;
    }

    Result<RenameOutcome> outcome = rename(fs_, level.dir, dirPath(level), name_, *repaired.name,
                                           options_.rawBytesInLists);
    if (!outcome) return outcome.error();
    newPath_.clear();
    appendJoinEntry(newPath_, dirPath(level), outcome->name);
    reporter_.renamed(entry, repaired, *outcome, newPath_);
    // The repaired name is recorded even when a clash stored the entry under a "_" name: the
    // record is what keeps a later run from repairing that name again.
    if (outcome->kind == RenameOutcome::kPrefixed && options_.recordPrefixedNames) {
      record(level, outcome->name, original);
    }
    record(level, *repaired.name, original);
    if (!entry.isDir) return std::nullopt;
    // After a merge the contents are in the directory that bore the name: walk that.
    const bool merged = outcome->kind == RenameOutcome::kMerged;
    return descend(level, outcome->name, merged ? &outcome->movedIn : nullptr);
  }

  /// Whether the directory `dir` (whose path is `path`) is met for the first time in this
  /// walk; remembers it. Only used when every folder is walked once.
  Result<bool> firstVisit(const DirHandle& dir, std::string_view path) {
    SysResult<FileInfo> info = fs_.statAt(dir, ".", /*follow=*/false);
    if (!info) return unexpected(fileSystemError("stat", path, info.error().err));
    return walked_.insert(FolderKey{info->device, info->inode}).second;
  }

  /// Walks the subdirectory `nameInParent` of `level`. `movedIn` names the entries a merge has
  /// just moved into it: when every folder is walked once and this one was walked before, only
  /// they are walked there.
  Status descend(Level& level, const std::string& nameInParent,
                 const std::vector<std::string>* movedIn) {
    setEntryPath(level, nameInParent);
    Result<DirHandle> dir = openSubDir(fs_, level.dir, nameInParent, path_);
    if (!dir) return dir.error();
    if (options_.walkFoldersOnce) {
      Result<bool> first = firstVisit(*dir, path_);
      if (!first) return first.error();
      if (!*first) {
        if (movedIn == nullptr || movedIn->empty()) return std::nullopt;
        return enter(path_, std::move(*dir), movedIn);
      }
    }
    return enter(path_, std::move(*dir), nullptr);
  }

  /// Lists a directory (or, with `only`, just those of its entries) and, when it holds
  /// anything, loads its list and makes it the current level, whose path is path_ as it
  /// stands. An empty directory is done at once: no list is read or written.
  Status enter(std::string_view listedAs, DirHandle dir, const std::vector<std::string>* only) {
    Result<std::vector<DirEntry>> dirFiles =
        only == nullptr ? list(fs_, dir, listedAs) : listOnly(fs_, dir, listedAs, *only);
    if (!dirFiles) return dirFiles.error();
    Level level{std::move(dir), PackedListing(), processedFilesList(), path_.size()};
    // Entries merged into a folder walked before are part of that merge, not a second walk.
    if (only == nullptr) reporter_.enteredDirectory(dirPath(level));
    if (dirFiles->empty()) return std::nullopt;
    Result<processedFilesList> loaded =
        getProcessedFilesList(fs_, level.dir, dirPath(level), options_.rawBytesInLists);
    if (!loaded) return loaded.error();
    level.list = std::move(*loaded);
    level.dirFiles = PackedListing(*dirFiles);
    dirFiles->clear();
    dirFiles->shrink_to_fit();
    repair_.beginFolder(level.dirFiles, level.list);
    levels_.push_back(std::move(level));
    return std::nullopt;
  }

  FileSystem& fs_;
  Repair& repair_;
  WalkReporter& reporter_;
  const WalkOptions& options_;
  std::vector<Level> levels_;
  std::unordered_set<FolderKey, FolderKeyHash> walked_;  // with walkFoldersOnce
  std::string path_;     // the path of the entry at hand; each level's directory is a prefix
  std::string name_;     // the name of the entry at hand
  std::string newPath_;  // where a renamed entry went
};

}  // namespace

Status scan(FileSystem& fs, Repair& repair, WalkReporter& reporter, std::string_view rootDir,
            const WalkOptions& options) {
  return Walk(fs, repair, reporter, options).run(rootDir);
}

}  // namespace cyrfix
