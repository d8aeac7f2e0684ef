/*
 * Decides whether the walk may give a proposed name to an entry, turning away skipped, malformed
 * and non-UTF-8 names before it looks at length.
 */
#include "tree_walk/name_gate.h"

#include "processed_list/processed_list.h"
#include "shared/utf8.h"

namespace cyrfix {

bool isSkippedName(std::string_view name) {
  return name == kProcessedFilesName || name == "main" || name.starts_with('.');
}

NameCheck checkNewName(std::string_view name) {
  // "." and ".." are hidden names too.
  if (name.empty() || isSkippedName(name)) return NameCheck::kNotAName;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return NameCheck::kNotAName;
  }
  if (!isValidUtf8(name)) return NameCheck::kNotAName;
  // Length is checked last, so a name that is both invalid and too long reports kNotAName.
  if (name.size() > kMaxNameBytes) return NameCheck::kTooLong;
  return NameCheck::kAcceptable;
}

}  // namespace cyrfix
