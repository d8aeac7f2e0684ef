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
#include "tree_walk/listing.h"
#include "tree_walk/name_gate.h"
#include "tree_walk/rename.h"

namespace cyrfix {

/// Why an entry keeps its name.
enum class KeepReason {
  kSkipped,          // the walk never touches it: its own list file, "main", a hidden name
  kRecorded,         // its current name is recorded in the folder's list
  kNotDamaged,       // the repair leaves it as it is
  kUnsure,           // the repair found a reading, but not clearly enough to rename
  kAmbiguousRecord,  // recorded, but the record may belong to another entry of the folder
  kNotAName,         // the repair gives what no entry may be called (see checkNewName)
  kTooLong,          // the repair is longer than a name may be
};

/// What a program makes of one name.
struct Repaired {
  /// The name to give the entry. Nothing, or the name itself, keeps it; the walk then reports
  /// `whyKept`. The walk checks every name given here before it uses it.
  std::optional<std::string> name = {};
  KeepReason whyKept = KeepReason::kNotDamaged;
  /// How the name was damaged, for a program that says so (empty otherwise). Must stay valid
  /// until the next call of the repair.
  std::string_view how = {};
};

/// What a program does to names.
class Repair {
 public:
  virtual ~Repair() = default;

  /// Called with the names of a folder (its listing, in order) and its list before the walk
  /// repairs or renames any of them, so that a repair can decide the names of one folder
  /// together. Calls nest as the walk's levels do: a folder begun inside another ends
  /// (endFolder) before the walk goes on with the outer folder's names.
  virtual void beginFolder(const PackedListing& names, const processedFilesList& list) {
    (void)names;
    (void)list;
  }
  virtual void endFolder() {}

  /// What becomes of the entry `name`, one of the names of the folder last begun.
  virtual Repaired repair(std::string_view name) = 0;

  /// For an entry whose current name `name` is recorded in its folder's list, with the name it
  /// replaced (`original`, read from a file that came with the tree: outside input).
  virtual Repaired repairRecorded(std::string_view name, std::string_view original) {
    (void)name;
    (void)original;
    return Repaired{std::nullopt, KeepReason::kRecorded, {}};
  }
};

/// How a program walks, beside what it plugs in.
struct WalkOptions {
  /// Paths as cyrfix prints them: the start path cleaned lexically and every path below it a
  /// join. Off, the start path stands as it was given, each name appended to it, so that a
  /// path through a link ("L/../x") names the entry it reaches.
  bool cleanPaths = true;
  /// Every folder is walked once: a folder that received a merge is walked then, and not again
  /// when the listing reaches its own name; entries merged into a folder walked before are
  /// walked there on their own. Off, a merged folder is walked twice, as cyrfix documents.
  bool walkFoldersOnce = false;
  /// A list is saved only when the walk changed it. Off, every list loaded is written back.
  bool saveChangedListsOnly = false;
  /// An entry that took a "_" name is recorded under that name too (with the same original),
  /// beside the repaired name. A program whose repairRecorded moves recorded entries needs it:
  /// otherwise a "_" name that a stale record names (left behind when its entry moved on)
  /// would send the entry now bearing it after another entry's original on the next run.
  /// cyrfix's lists keep their documented content: off.
  bool recordPrefixedNames = false;
  /// How a recorded original that is not valid UTF-8 is written and read back (RawBytes).
  RawBytes rawBytesInLists = RawBytes::kReplaced;
};

/// One entry of a walked directory, as the reporter sees it.
struct WalkEntry {
  std::size_t depth;      // 0 for the entries of the start directory
  std::string_view name;  // as listed
  std::string_view path;  // the join of its directory's path and `name`
  bool isDir;
};

/// Receives the walk's events, in the order in which they happen.
class WalkReporter {
 public:
  virtual ~WalkReporter() = default;

  /// The walk reads a directory's listing (the start directory included). Not called again
  /// for a folder walked before, when entries merged into it are walked there.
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

  /// The entry was moved: `repaired` is what the repair made of it, `outcome` where it went,
  /// and `newPath` the path of that place.
  virtual void renamed(const WalkEntry& entry, const Repaired& repaired,
                       const RenameOutcome& outcome, std::string_view newPath) {
    (void)entry;
    (void)repaired;
    (void)outcome;
    (void)newPath;
  }
};

/// Walks `rootDir` (the start path, used unchanged until it is joined). Returns the first
/// Error met; the lists of the directories still open then are not saved.
Status scan(FileSystem& fs, Repair& repair, WalkReporter& reporter, std::string_view rootDir,
            const WalkOptions& options = {});

}  // namespace cyrfix
