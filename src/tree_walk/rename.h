#pragma once
/// Rename with collision handling: gives one entry of a directory its repaired name, resolving
/// a clash with an entry that already bears it. Nothing existing is ever replaced.

#include <string>
#include <string_view>

#include "file_system/file_system.h"
#include "shared/error.h"

namespace cyrfix {

/// Moves the entry `fileName` of the directory `root` (whose path is `rootDir`) to
/// `updatedFileName`: directly when nothing bears that name; under "_", "__", ... in front of
/// it when a non-directory meets a non-directory; by merging when a directory meets a
/// directory. Messages name oldPath (the join of `rootDir` and `fileName`) and newPath.
Status rename(FileSystem& fs, const DirHandle& root, std::string_view rootDir,
              const std::string& fileName, const std::string& updatedFileName);

}  // namespace cyrfix
