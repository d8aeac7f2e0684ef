#pragma once
/// cyrfix-full's plug-ins for the walk: the full repair (with the upgrade of names that cyrfix
/// repaired only in part) and a report of one tab-separated line per change, a summary, and a
/// progress line on a terminal.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/folder_decision.h"
#include "full_repair/garble_paths.h"
#include "shared/printer.h"
#include "tree_walk/scan.h"

namespace cyrfix {

/// The full repair: every Cyrillic letter back, genuine names left alone. The names of each
/// folder are decided together (FolderDecision), and a name that cyrfix repaired only in part
/// moves on to the full repair of its recorded original (upgradeRepair).
///
/// A record is used for an upgrade only when it names its entry beyond doubt. When two entries
/// of a folder met under one repaired name, cyrfix gave the name to the first and "_" names to
/// the others, while its list kept the last original under the name: the record then describes
/// another entry than the one bearing the name. So an entry whose folder holds "_" variants of
/// its name, or whose recorded original does not repair by cyrfix's table to its name, stays
/// as it is: a wrong name is worse than a damaged one.
class FullRepair final : public Repair {
 public:
  /// Repairs through the paths in `allowed` only (--from).
  explicit FullRepair(PathSet allowed = PathSet::all()) : allowed_(allowed) {}

  void beginFolder(const PackedListing& names, const processedFilesList& list) override;
  void endFolder() override;
  Repaired repair(std::string_view name) override;
  Repaired repairRecorded(std::string_view name, std::string_view original) override;

 private:
  /// One folder being walked: its decision, and the names that begin with "_" that it holds
  /// or that its list records as the first names of entries (an entry under a "_" name that a
  /// later run repaired), sorted.
  struct Folder {
    FolderDecision decision;
    std::vector<std::string> underscored;
  };

  /// Whether the record of `name` (whose original is `original`) may be trusted for an
  /// upgrade, in the folder at hand.
  bool recordIsCertain(std::string_view name, std::string_view original) const;

  PathSet allowed_;
  std::vector<Folder> folders_;          // innermost last
  std::vector<std::string_view> names_;  // reused while a folder is begun
};

/// How cyrfix-full walks: paths as given, every folder once, a list saved only when it
/// changed, and "_" names recorded too (see WalkOptions).
WalkOptions fullWalkOptions();

/// A path as a field of a report line. A path holding a tab, a line feed, another control
/// character (C1 controls U+0080..U+009F included: U+0085 ends a line for many readers), a
/// backslash, or beginning with a double quote would break a script that splits lines at tabs:
/// it is written between double quotes with C escapes (\t, \n, \\, \", \xHH, \u0085), as git
/// writes such paths. Every other path is written as its bytes.
std::string reportField(std::string_view path);

/// The report of cyrfix-full:
///   rename<TAB>OLD<TAB>NEW<TAB>HOW   an entry was renamed (NEW where it really went, "_"
///                                    included; HOW the garble path that explains its name)
///   merge<TAB>OLD<TAB>NEW<TAB>HOW    a folder was merged into the folder NEW that bore its name
///   keep<TAB>PATH<TAB>WHY    with `verbose`: an entry left alone (recorded, not damaged,
///                            skipped)
/// and, on `progress` when it is a terminal's printer, a line of the counts so far, refreshed a
/// few times a second and cleared before the summary.
class ChangeReporter final : public WalkReporter {
 public:
  ChangeReporter(Printer& out, bool verbose) : out_(out), verbose_(verbose) {}

  /// Shows a progress line on `terminal` (standard error, when it is a terminal).
  void showProgressOn(Printer* terminal) { progress_ = terminal; }

  void enteredDirectory(std::string_view path) override;
  void skipped(const WalkEntry& entry) override;
  void started(const WalkEntry& entry) override;
  void kept(const WalkEntry& entry, KeepReason reason) override;
  void renamed(const WalkEntry& entry, const Repaired& repaired, const RenameOutcome& outcome,
               std::string_view newPath) override;

  struct Counts {
    std::size_t examined = 0;  // every entry of every folder walked, skipped ones included
    std::size_t renamed = 0;   // given a new name (those that took "_" included)
    std::size_t merged = 0;    // folders merged into one that bore their name
    std::size_t prefixed = 0;  // took "_" in front of the name, in merges too
    std::size_t folders = 0;   // folders walked, the start folder included
  };
  const Counts& counts() const { return counts_; }

  /// The summary line, without its line feed: "1234 entries examined, 17 renamed, 2 merged,
  /// 1 took "_", 45 folders walked", and "; nothing was changed" after a dry run.
  std::string summary(bool dryRun) const;

  /// Clears the progress line, if one is shown, so that what follows starts on a clean line.
  void clearProgress();

 private:
  void keep(std::string_view path, std::string_view why);
  void tick();

  Printer& out_;
  bool verbose_;
  Printer* progress_ = nullptr;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point nextRefresh_{};
  Counts counts_;
  std::string line_;
};

}  // namespace cyrfix
