#include "full_repair/full_walk.h"

#include "full_repair/full_repair.h"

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
  }
  return "";
}

bool needsQuoting(std::string_view path) {
  if (path.starts_with('"')) return true;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') return true;
  }
  return false;
}

}  // namespace

std::string FullRepair::repair(std::string_view name) {
  std::optional<std::string> repaired = fullRepair(name);
  return repaired ? std::move(*repaired) : std::string(name);
}

std::optional<std::string> FullRepair::repairRecorded(std::string_view name,
                                                      std::string_view original) {
  return upgradeRepair(name, original);
}

std::string reportField(std::string_view path) {
  if (!needsQuoting(path)) return std::string(path);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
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

void ChangeReporter::renamed(const WalkEntry& entry, std::string_view, const RenameOutcome& outcome,
                             std::string_view newPath) {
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
  line_.append(reportField(entry.path)).append("\t").append(reportField(newPath)).append("\n");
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
