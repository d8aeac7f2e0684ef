#pragma once
/// The directory scan: walks one directory and everything below it depth first, repairs and
/// renames names, keeps each directory's processed-files list and reports every step.
///
/// Every program on the walk (cyrfix, cyrfix-preview, cyrfix-full) runs this one walk and
/// differs only in what it plugs into it: the FileSystem (real, or an overlay that keeps every
/// change in memory), the Repair (what a name becomes) and the WalkReporter (what is printed).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "file_system/file_system.h"
#include "shared/error.h"
#include "tree_walk/rename.h"

namespace cyrfix {

/// What a program does to one name.
class Repair {
 public:
  virtual ~Repair() = default;

  /// The repaired form of `name`, which may be `name` itself. The walk decides whether it
  /// counts as a change.
  virtual std::string repair(std::string_view name) = 0;

  /// For an entry whose current name `name` is recorded in its folder's list, with the name it
  /// replaced (`original`): the name to move it to now, or nothing to leave it alone.
  virtual std::optional<std::string> repairRecorded(std::string_view name,
                                                    std::string_view original) {
    (void)name;
    (void)original;
    return std::nullopt;
  }

  /// Whether an entry that took a "_" name is recorded under that name too (with the same
  /// original), beside the repaired name. A program whose repairRecorded moves recorded
  /// entries needs it: otherwise a "_" name that a stale record names (left behind when its
  /// entry moved on) would send the entry now bearing it after another entry's original on
  /// the next run. cyrfix's lists keep their documented content: it says no.
  virtual bool recordsPrefixedName() const { return false; }
};

/// One entry of a walked directory, as the reporter sees it.
struct WalkEntry {
  std::size_t depth;      // 0 for the entries of the start directory
  std::string_view name;  // as listed
  std::string_view path;  // the join of its directory's path and `name`
  bool isDir;
};

/// Why an entry keeps its name.
enum class KeepReason {
  kSkipped,     // the walk never touches it: its own list file, "main", a hidden name
  kRecorded,    // its current name is recorded in the folder's list
  kNotDamaged,  // the repair leaves it as it is, or gives a name it may not take
};

/// Receives the walk's events, in the order in which they happen.
class WalkReporter {
 public:
  virtual ~WalkReporter() = default;

  /// The walk reads a directory's listing (the start directory included).
  virtual void enteredDirectory(std::string_view path) { (void)path; }

  /// An entry the walk passes over without looking at its name.
  virtual void skipped(const WalkEntry& entry) { (void)entry; }

  /// The walk starts on an entry; a directory is walked after it has been handled.
  virtual void started(const WalkEntry& entry) { (void)entry; }

  /// The entry keeps its name.
  virtual void kept(const WalkEntry& entry, KeepReason reason) {
    (void)entry;
    (void)reason;
  }

  /// The entry was moved: `repaired` is the name it was given, `outcome` where it went, and
  /// `newPath` the path of that place.
  virtual void renamed(const WalkEntry& entry, std::string_view repaired,
                       const RenameOutcome& outcome, std::string_view newPath) {
    (void)entry;
    (void)repaired;
    (void)outcome;
    (void)newPath;
  }
};

/// Walks `rootDir` (the start path, used unchanged until it is joined). Returns the first
/// Error met; the lists of the directories still open then are not saved.
Status scan(FileSystem& fs, Repair& repair, WalkReporter& reporter, std::string_view rootDir);

}  // namespace cyrfix
