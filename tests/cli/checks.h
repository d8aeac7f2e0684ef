#pragma once
/// Names and checks shared by the end-to-end tests.

#include <map>
#include <string>

#include "support/temp_tree.h"

namespace cyrfix::testing {

inline const std::string kListName = "processedFiles_utf8.json";

// Damaged names as they arrive (code page 866 read as Mac OS Roman, decomposed) and their repairs.
inline const std::string kDamagedA = "A\xCC\x88";  // Ä, repaired to А
inline const std::string kRepairedA = "\xD0\x90";
inline const std::string kDamagedM = "a\xCC\x8A";  // å, repaired to М
inline const std::string kRepairedM = "\xD0\x9C";

/// The last line of a run's standard output, without its line feed: the error line of a failed
/// run. "(no complete last line)" when the output does not end with a line feed.
inline std::string lastLine(const std::string& out) {
  if (out.empty() || out.back() != '\n') return "(no complete last line)";
  const size_t start = out.rfind('\n', out.size() - 2);
  const size_t from = start == std::string::npos ? 0 : start + 1;
  return out.substr(from, out.size() - 1 - from);
}

/// The contents of the user's files below `rel` with their counts, leaving out the lists (which
/// a run rewrites) and cyrfix-full's journals: a run must neither lose nor duplicate any of them.
inline std::map<std::string, int> userContents(const TempTree& tree, const std::string& rel = "") {
  std::map<std::string, int> counts;
  for (const auto& [name, value] : tree.snapshot(rel)) {
    const bool isList = name == kListName || name.ends_with("/" + kListName);
    const bool isJournal =
        name.starts_with(".cyrfix-full/") || name.find("/.cyrfix-full/") != std::string::npos;
    if (!isList && !isJournal && value.rfind("f:", 0) == 0) ++counts[value.substr(2)];
  }
  return counts;
}

/// How many hidden temporary files of a save are below `rel`; none may outlive a failed save.
inline int leftoverTemporaries(const TempTree& tree, const std::string& rel = "") {
  int count = 0;
  for (const auto& [name, value] : tree.snapshot(rel)) {
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.rfind("." + kListName + ".tmp", 0) == 0) ++count;
  }
  return count;
}

}  // namespace cyrfix::testing
