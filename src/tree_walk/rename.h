#pragma once
/// Rename with collision handling: gives one entry of a directory its repaired name, resolving
/// a clash with an entry that already bears it. Nothing existing is ever replaced.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "file_system/file_system.h"
#include "processed_list/processed_list.h"
#include "shared/error.h"

namespace cyrfix {

/// Where `rename` put the entry.
struct RenameOutcome {
  enum Kind {
    kMoved,     // under the name asked for
    kPrefixed,  // a non-directory held that name: under "_" (or "__", ...) in front of it
    kMerged,    // a directory held that name: the entry's contents moved into it
  };
  Kind kind;
  std::string name;  // the name the entry (or, after a merge, its contents) now lives under
  std::size_t prefixedInside = 0;  // in a merge: the moved entries that took "_" there
  /// In a merge: the names the moved entries bear now in the receiving directory (a list file
  /// combined with the one there is not among them).
  std::vector<std::string> movedIn = {};
  bool operator==(const RenameOutcome&) const = default;
};

/// Moves the entry `fileName` of the directory `root` (whose path is `rootDir`) to
/// `updatedFileName`: directly when nothing bears that name; under "_", "__", ... in front of
/// it when a non-directory meets a non-directory; by merging when a directory meets a
/// directory. Messages name oldPath (the join of `rootDir` and `fileName`) and newPath. Two
/// lists that meet in a merge are combined, read and written in the form `raw`.
Result<RenameOutcome> rename(FileSystem& fs, const DirHandle& root, std::string_view rootDir,
                             const std::string& fileName, const std::string& updatedFileName,
                             RawBytes raw = RawBytes::kReplaced);

}  // namespace cyrfix
