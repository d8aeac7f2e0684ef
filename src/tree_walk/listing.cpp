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

Result<std::vector<DirEntry>> list(FileSystem& fs, const DirHandle& dir, std::string_view path) {
  SysResult<std::vector<std::string>> names = fs.readNames(dir);
  if (!names) return unexpected(readDirError(names.error().err));

  std::vector<DirEntry> entries;
  entries.reserve(names->size());
  for (std::string& name : *names) {
    SysResult<FileInfo> info = fs.statAt(dir, name, /*follow=*/false);
    if (!info) {
      // Gone since its name was read: another process removed or renamed it. It is simply
      // not part of the snapshot.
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
