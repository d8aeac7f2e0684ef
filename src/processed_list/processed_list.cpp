#include "processed_list/processed_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "processed_list/json.h"
#include "shared/path.h"

namespace cyrfix {
namespace {

/// The errno with which a list that is not a plain file of a sane size is refused, before
/// anything is read; 0 for a list that may be read. A link fails as opening it without
/// following would; a folder as reading it would; a FIFO, socket or device is no list.
int refusedKind(const FileInfo& info) {
  if (info.isSymlink) return ELOOP;
  if (info.isDir) return EISDIR;
  if (!S_ISREG(info.mode)) return EINVAL;
  if (static_cast<std::uint64_t>(info.size) > kMaxProcessedFilesSize) return EFBIG;
  return 0;
}

}  // namespace

Result<processedFilesList> getProcessedFilesList(FileSystem& fs, const DirHandle& dir,
                                                 std::string_view path, RawBytes raw) {
  const std::string name(kProcessedFilesName);
  // The list is looked at where it stands, never through a link: a link there could feed the
  // walk /dev/zero or copy another folder's records into this one.
  auto info = fs.statAt(dir, name, /*follow=*/false);
  if (!info) {
    // Only a missing file means "no list". Any other failure of the query is left for the
    // read to report, with the read's own words.
    if (info.error().err == ENOENT) return processedFilesList{};
  } else if (int refused = refusedKind(*info)) {
    const char* op = refused == ELOOP ? "open" : "read";
    return unexpected(fileSystemError(op, joinEntry(path, name), refused));
  }
  auto data = fs.readFileAt(dir, name, kMaxProcessedFilesSize);
  if (!data)
    return unexpected(fileSystemError(data.error().op, joinEntry(path, name), data.error().err));
  // A save that was cut off before the atomic save existed could leave 0 bytes; that is
  // an empty list, not a broken one.
  if (data->empty()) return processedFilesList{};
  Result<processedFilesList> decoded = decodeProcessedFilesList(*data, raw);
  // The reader's message names no file: keep which one beside it.
  if (!decoded) decoded.error().unnamedPath = joinEntry(path, name);
  return decoded;
}

Status saveProcessedFilesList(FileSystem& fs, const DirHandle& dir, std::string_view path,
                              const processedFilesList& in, RawBytes raw) {
  // An empty list leaves whatever is there (nothing, 0 bytes, "{}", null) untouched.
  if (in.empty()) return std::nullopt;
  const std::string text = encodeProcessedFilesList(in, raw);
  // The replacement is atomic, so its temporary file is an implementation detail: every
  // failure, the final rename included, is reported against the list's own path.
  if (auto err = fs.replaceFileAt(dir, std::string(kProcessedFilesName), text)) {
    return fileSystemError(err->op, joinEntry(path, kProcessedFilesName), err->err);
  }
  return std::nullopt;
}

}  // namespace cyrfix
