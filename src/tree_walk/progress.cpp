#include "tree_walk/progress.h"

#include "name_repair/name_repair.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

// Texts of the walk's lines, as users and their scripts know them ("udpated" included).
constexpr std::string_view kStartProcessing = "start processing the file";
constexpr std::string_view kIsDirOpening = "is dir - opening...";
constexpr std::string_view kAlreadyProcessed = "already processed";
constexpr std::string_view kSkipping = "skipping";
constexpr std::string_view kNoUpdatesIn = "no updates in";
constexpr std::string_view kSkipped = "skipped";
constexpr std::string_view kUpdatedName = "udpated name";
constexpr std::string_view kEntryDone = "----";
constexpr std::string_view kLevel = "..";

}  // namespace

Repaired TableRepair::repair(std::string_view name) {
  std::string updated = generateUpdatedFileName(name, printer_);
  // A name that is not valid UTF-8 keeps its bytes: the table would turn each bad byte into
  // U+FFFD, and the original bytes (raw bytes of some other code page) could never be
  // recovered, nor could two such names be told apart afterwards. Its trace is shown all the
  // same, as for every name the walk repairs.
  if (!isValidUtf8(name)) return Repaired{};
  return Repaired{std::move(updated), KeepReason::kNotDamaged, {}};
}

std::string_view ProgressReporter::dotAnnotation(std::size_t depth) {
  const std::size_t size = base_ + kLevel.size() * depth;
  while (dots_.size() < size) dots_.append(kLevel);
  return std::string_view(dots_).substr(0, size);
}

void ProgressReporter::started(const WalkEntry& entry) {
  const std::string_view dots = dotAnnotation(entry.depth);
  printer_.print({dots, kStartProcessing, entry.path});
  if (entry.isDir) printer_.print({dots, entry.path, kIsDirOpening});
}

void ProgressReporter::kept(const WalkEntry& entry, KeepReason reason) {
  // A directory gets no line of its own beyond the two above: the lines of its walk follow.
  if (entry.isDir) return;
  const std::string_view dots = dotAnnotation(entry.depth);
  if (reason == KeepReason::kRecorded) {
    printer_.print({dots, kAlreadyProcessed, entry.path, kSkipping});
  } else {
    printer_.print({dots, kNoUpdatesIn, entry.name, kSkipped});
  }
  printer_.print({dots, kEntryDone});
}

void ProgressReporter::renamed(const WalkEntry& entry, const Repaired& repaired,
                               const RenameOutcome& outcome, std::string_view) {
  ++counts_.renamed;
  if (outcome.kind == RenameOutcome::kMerged) ++counts_.merged;
  if (outcome.kind == RenameOutcome::kPrefixed) ++counts_.prefixed;
  counts_.prefixed += outcome.prefixedInside;
  if (entry.isDir) return;
  // The name asked for, even where a clash stored the file under a "_" name.
  const std::string_view dots = dotAnnotation(entry.depth);
  printer_.print({dots, kUpdatedName, *repaired.name});
  printer_.print({dots, kEntryDone});
}

Status scan(FileSystem& fs, Printer& printer, std::string_view dotAnnotation,
            std::string_view rootDir) {
  TableRepair repair(printer);
  ProgressReporter reporter(printer, dotAnnotation);
  return scan(fs, repair, reporter, rootDir);
}

}  // namespace cyrfix
