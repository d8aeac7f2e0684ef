#include "tree_walk/listing.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cyrfix {

Result<DirHandle> openStartDir(FileSystem& fs, const std::string& path) {
  SysResult<DirHandle> dir = fs.openPath(path);
  if (!dir) return unexpected(fileSystemError("open", path, dir.error().err));
  return std::move(*dir);
}

Result<DirHandle> openSubDir(FileSystem& fs, const DirHandle& parent, const std::string& name,
                             std::string_view path) {
  SysResult<DirHandle> dir = fs.openDirAt(parent, name);
  if (!dir) return unexpected(fileSystemError("open", path, dir.error().err));
  return std::move(*dir);
}

namespace {

/// Queries each of `names` in `dir` without following links and sorts the entries by name.
/// An entry gone since its name was read (another process removed or renamed it) is simply
/// not part of the result.
Result<std::vector<DirEntry>> queryAndSort(FileSystem& fs, const DirHandle& dir,
                                           std::string_view path, std::vector<std::string> names) {
  std::vector<DirEntry> entries;
  entries.reserve(names.size());
  for (std::string& name : names) {
    SysResult<FileInfo> info = fs.statAt(dir, name, /*follow=*/false);
    if (!info) {
      if (info.error().err == ENOENT) continue;
      // The message names the path as the caller passed it, plus the name, uncleaned.
      std::string entryPath;
      entryPath.reserve(path.size() + 1 + name.size());
      entryPath.append(path).append("/").append(name);
      return unexpected(fileSystemError("lstat", entryPath, info.error().err));
    }
    entries.push_back(DirEntry{std::move(name), info->isDir});
  }

  // std::string compares through char_traits<char>, which orders bytes as unsigned values, a
  // prefix first: the byte order the walk and the list file use.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<DirEntry>> list(FileSystem& fs, const DirHandle& dir, std::string_view path) {
  SysResult<std::vector<std::string>> names = fs.readNames(dir);
  if (!names) return unexpected(readDirError(path, names.error().err));
  return queryAndSort(fs, dir, path, std::move(*names));
}

Result<std::vector<DirEntry>> listOnly(FileSystem& fs, const DirHandle& dir, std::string_view path,
                                       const std::vector<std::string>& names) {
  return queryAndSort(fs, dir, path, names);
}

PackedListing::PackedListing(const std::vector<DirEntry>& entries) {
  size_t total = 0;
  for (const DirEntry& entry : entries) total += entry.name.size();
  names_.reserve(total);
  slots_.reserve(entries.size());
  for (const DirEntry& entry : entries) {
    Slot slot;
    slot.offset = names_.size();
    slot.size = entry.name.size();
    slot.isDir = entry.isDir ? 1 : 0;
    slots_.push_back(slot);
    names_.append(entry.name);
  }
}

}  // namespace cyrfix
