#pragma once
/// The directory listing: one directory read in full into a sorted snapshot, before the
/// caller acts on any entry.

#include <cstdint>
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

/// The entries `names` of `dir` (whose path is `path`), queried and sorted as `list` does: a
/// listing of just those entries, for a folder whose other entries were walked before.
Result<std::vector<DirEntry>> listOnly(FileSystem& fs, const DirHandle& dir, std::string_view path,
                                       const std::vector<std::string>& names);

/// A listing held compactly while its directory is walked: every name in one buffer, and per
/// entry eight bytes for where its name lies and its kind. A directory of 200,000 entries then
/// costs its names and 1.6 MB, rather than a string of 32 bytes (and a heap block for most
/// names) plus the flag for each entry.
class PackedListing {
 public:
  PackedListing() = default;
  explicit PackedListing(const std::vector<DirEntry>& entries);

  size_t size() const { return slots_.size(); }
  std::string_view name(size_t i) const {
    return std::string_view(names_).substr(slots_[i].offset, slots_[i].size);
  }
  bool isDir(size_t i) const { return slots_[i].isDir != 0; }

 private:
  struct Slot {
    std::uint64_t offset : 47;
    std::uint64_t size : 16;  // a name is at most NAME_MAX bytes (255 on Linux, 1023 on macOS)
    std::uint64_t isDir : 1;
  };
  std::string names_;
  std::vector<Slot> slots_;
};

}  // namespace cyrfix
