#pragma once
/// cyrfix's own plug-ins for the walk: the fixed repair table, traced character by character,
/// and the fixed progress lines that users and their scripts know.

#include <cstddef>
#include <string>
#include <string_view>

#include "shared/printer.h"
#include "tree_walk/scan.h"

namespace cyrfix {

/// The repair by the fixed table (generateUpdatedFileName), each examined character traced as
/// one line on the printer.
class TableRepair final : public Repair {
 public:
  explicit TableRepair(Printer& printer) : printer_(printer) {}
  Repaired repair(std::string_view name) override;

 private:
  Printer& printer_;
};

/// The progress lines: "start processing the file PATH", "PATH is dir - opening...",
/// "already processed PATH skipping", "no updates in NAME skipped", "udpated name NAME" and
/// "----", each with the level's dots in front. It also counts what changed.
class ProgressReporter final : public WalkReporter {
 public:
  /// `dotAnnotation` stands before the lines of the start directory's entries; each level
  /// below adds "..".
  ProgressReporter(Printer& printer, std::string_view dotAnnotation)
      : printer_(printer), dots_(dotAnnotation), base_(dotAnnotation.size()) {}

  void started(const WalkEntry& entry) override;
  void kept(const WalkEntry& entry, KeepReason reason) override;
  void renamed(const WalkEntry& entry, const Repaired& repaired, const RenameOutcome& outcome,
               std::string_view newPath) override;

  struct Counts {
    std::size_t renamed = 0;   // entries given a new name (merged and "_" ones included)
    std::size_t merged = 0;    // folders merged into one that bore their name
    std::size_t prefixed = 0;  // entries that took "_" in front of their name, in merges too
  };
  const Counts& counts() const { return counts_; }

 private:
  std::string_view dotAnnotation(std::size_t depth);

  Printer& printer_;
  std::string dots_;  // the longest dot annotation so far; a level's is a prefix of it
  std::size_t base_;
  Counts counts_;
};

/// The walk as cyrfix runs it: the table repair and the progress lines, `dotAnnotation` ("..")
/// before the lines of the start directory's entries.
Status scan(FileSystem& fs, Printer& printer, std::string_view dotAnnotation,
            std::string_view rootDir);

}  // namespace cyrfix
