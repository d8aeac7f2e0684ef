#pragma once
/// The directory listing: one directory read in full into a sorted snapshot, before the
/// caller acts on any entry.

#include <string>
#include <string_view>
#include <vector>

#include "file_system/file_system.h"
#include "shared/error.h"

namespace cyrfix {

/// One entry of a listing. `isDir` comes from a query that does not follow symbolic links:
/// a link is never a directory, whatever it points to.
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool operator==(const DirEntry&) const = default;
};

/// Opens the start path `path` (used unchanged; symbolic links in it are followed).
/// Fails with "open PATH: ...".
Result<DirHandle> openStartDir(FileSystem& fs, const std::string& path);

/// Opens the subdirectory `name` of `parent`, never following a symbolic link there, so that
/// a directory swapped for a link during the walk is not entered. `path` is its path for the
/// message "open PATH: ...".
Result<DirHandle> openSubDir(FileSystem& fs, const DirHandle& parent, const std::string& name,
                             std::string_view path);

/// Reads `dir` (whose path, as the caller passed it, is `path`) into a sequence of entries in
/// ascending byte order of name, leaving out "." and ".." and entries that vanish before they
/// are queried. Fails with "readdirent: ..." or "lstat PATH/NAME: ...".
Result<std::vector<DirEntry>> list(FileSystem& fs, const DirHandle& dir, std::string_view path);

}  // namespace cyrfix
