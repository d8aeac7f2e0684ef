#include "full_repair/full_walk.h"

#include "full_repair/full_repair.h"
#include "name_repair/name_repair.h"

namespace cyrfix {
namespace {

// How often the progress line is redrawn at most, and how many events pass between two looks
// at the clock (reading it for every entry would cost more than the line is worth).
constexpr std::chrono::milliseconds kProgressInterval{200};
constexpr std::size_t kEventsPerClockLook = 64;

std::string_view reasonText(KeepReason reason) {
  switch (reason) {
    case KeepReason::kSkipped:
      return "skipped";
    case KeepReason::kRecorded:
      return "recorded";
    case KeepReason::kNotDamaged:
      return "not damaged";
    case KeepReason::kUnsure:
      return "unsure";
    case KeepReason::kAmbiguousRecord:
      return "ambiguous record";
    case KeepReason::kNotAName:
      return "repair not a name";
    case KeepReason::kTooLong:
      return "repair too long";
  }
  return "";
}

/// Whether `text[i]` begins one of the C1 controls U+0080..U+009F (C2 80..C2 9F): many
/// terminals act on them, and U+0085 ends a line for Python's splitlines() and others.
bool isC1Control(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool needsQuoting(std::string_view path) {
  if (path.starts_with('"')) return true;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\' || isC1Control(path, i)) return true;
  }
  return false;
}

}  // namespace

WalkOptions fullWalkOptions() {
  WalkOptions options;
  options.cleanPaths = false;
  options.walkFoldersOnce = true;
  options.saveChangedListsOnly = true;
  options.recordPrefixedNames = true;
  options.rawBytesInLists = RawBytes::kKeptInValues;
  return options;
}

void FullRepair::beginFolder(const PackedListing& names, const processedFilesList& list) {
  Folder& folder = folders_.emplace_back(Folder{FolderDecision(allowed_), {}});
  names_.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The walk passes over these; they must not sway the folder's vote.
    if (isSkippedName(names.name(i))) continue;
    names_.push_back(names.name(i));
    if (names.name(i).starts_with('_')) folder.underscored.emplace_back(names.name(i));
  }
  // A "_" name that a run repaired since is gone from the folder, but its record keeps it: the
  // doubt about the record it stood beside stays, so that a second run does what the first did.
  for (const auto& [key, original] : list) {
    if (original.starts_with('_')) folder.underscored.push_back(original);
  }
  folder.decision.begin(names_);
}

void FullRepair::endFolder() {
  if (!folders_.empty()) folders_.pop_back();
}

namespace {

/// The walk's view of a decision.
Repaired repairedOf(Outcome outcome) {
  Repaired repaired;
  repaired.name = std::move(outcome.name);
  if (outcome.path) repaired.how = garblePathName(*outcome.path);
  repaired.whyKept = outcome.why == kWhyUnsure ? KeepReason::kUnsure : KeepReason::kNotDamaged;
  return repaired;
}

}  // namespace

Repaired FullRepair::repair(std::string_view name) {
  if (folders_.empty()) return repairedOf(decideAlone(name, allowed_));
  return repairedOf(folders_.back().decision.decide(name));
}

bool FullRepair::recordIsCertain(std::string_view name, std::string_view original) const {
  NullPrinter quiet;
  if (generateUpdatedFileName(original, quiet) != name) return false;
  if (folders_.empty()) return true;
  for (std::string_view other : folders_.back().underscored) {
    std::string_view bare = other;
    while (bare.starts_with('_')) {
      bare.remove_prefix(1);
      if (bare == name) return false;
    }
  }
  return true;
}

Repaired FullRepair::repairRecorded(std::string_view name, std::string_view original) {
  Outcome upgrade = upgradeRepair(name, original, allowed_);
  if (!upgrade.name) return Repaired{std::nullopt, KeepReason::kRecorded, {}};
  if (!recordIsCertain(name, original)) {
    return Repaired{std::nullopt, KeepReason::kAmbiguousRecord, {}};
  }
  Repaired repaired = repairedOf(std::move(upgrade));
  repaired.whyKept = KeepReason::kRecorded;
  return repaired;
}

std::string reportField(std::string_view path) {
  if (!needsQuoting(path)) return std::string(path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const auto byte = static_cast<unsigned char>(c);
    if (isC1Control(path, i)) {
      const auto low = static_cast<unsigned char>(path[++i]);
      out += "\\u00";
      out.push_back(kHex[low >> 4]);
      out.push_back(kHex[low & 0xF]);
      continue;
    }
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

void ChangeReporter::enteredDirectory(std::string_view) {
  ++counts_.folders;
  tick();
}

void ChangeReporter::skipped(const WalkEntry& entry) {
  ++counts_.examined;
  if (verbose_) keep(entry.path, reasonText(KeepReason::kSkipped));
  tick();
}

void ChangeReporter::started(const WalkEntry&) {
  ++counts_.examined;
  tick();
}

void ChangeReporter::kept(const WalkEntry& entry, KeepReason reason) {
  if (verbose_) keep(entry.path, reasonText(reason));
}

void ChangeReporter::renamed(const WalkEntry& entry, const Repaired& repaired,
                             const RenameOutcome& outcome, std::string_view newPath) {
  const bool merged = outcome.kind == RenameOutcome::kMerged;
  if (merged) {
    ++counts_.merged;
  } else {
    ++counts_.renamed;
  }
  if (outcome.kind == RenameOutcome::kPrefixed) ++counts_.prefixed;
  counts_.prefixed += outcome.prefixedInside;
  clearProgress();
  line_.assign(merged ? "merge\t" : "rename\t");
  line_.append(reportField(entry.path)).append("\t").append(reportField(newPath));
  // How the name was damaged: the path that explains it ("866>mac", "raw-1251", ...).
  if (!repaired.how.empty()) line_.append("\t").append(repaired.how);
  line_.append("\n");
  out_.writeLine(line_);
}

void ChangeReporter::keep(std::string_view path, std::string_view why) {
  clearProgress();
  line_.assign("keep\t").append(reportField(path)).append("\t").append(why).append("\n");
  out_.writeLine(line_);
}

void ChangeReporter::tick() {
  if (progress_ == nullptr || counts_.examined % kEventsPerClockLook != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextRefresh_) return;
  nextRefresh_ = now + kProgressInterval;
  // "\r" back to the start of the line, "\x1b[K" clears what a longer line left behind.
  // (Appended piece by piece: g++ 12 at -O3 takes "\r" + std::string for an overlapping copy.)
  line_.clear();
  line_.push_back('\r');
  line_.append(std::to_string(counts_.examined)).append(" entries examined, ");
  line_.append(std::to_string(counts_.renamed + counts_.merged)).append(" changed\x1b[K");
  progress_->writeLine(line_);
  progressShown_ = true;
}

void ChangeReporter::clearProgress() {
  if (!progressShown_) return;
  progress_->writeLine("\r\x1b[K");
  progressShown_ = false;
}

std::string ChangeReporter::summary(bool dryRun) const {
  auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  std::string text = count(counts_.examined, "entry examined", "entries examined") + ", " +
                     std::to_string(counts_.renamed) + " renamed, " +
                     std::to_string(counts_.merged) + " merged, " +
                     std::to_string(counts_.prefixed) + " took \"_\", " +
                     count(counts_.folders, "folder walked", "folders walked");
  if (dryRun) text += "; nothing was changed";
  return text;
}

}  // namespace cyrfix
