#include "processed_list/processed_list.h"

#include <cerrno>

#include "processed_list/json.h"
#include "shared/path.h"

namespace cyrfix {

Result<processedFilesList> getProcessedFilesList(FileSystem& fs, const DirHandle& dir,
                                                 std::string_view path) {
  const std::string name(kProcessedFilesName);
  // Only a missing file means "no list". Any other outcome of the query (a dangling link
  // aside, which is missing too) is left for the read to report, with the read's own words.
  if (auto info = fs.statAt(dir, name, /*follow=*/true); !info && info.error().err == ENOENT) {
    return processedFilesList{};
  }
  auto data = fs.readFileAt(dir, name);
  if (!data)
    return unexpected(fileSystemError(data.error().op, join(path, name), data.error().err));
  // A save that was cut off before the atomic save existed could leave 0 bytes; that is
  // an empty list, not a broken one.
  if (data->empty()) return processedFilesList{};
  return decodeProcessedFilesList(*data);
}

Status saveProcessedFilesList(FileSystem& fs, const DirHandle& dir, std::string_view path,
                              const processedFilesList& in) {
  // An empty list leaves whatever is there (nothing, 0 bytes, "{}", null) untouched.
  if (in.empty()) return std::nullopt;
  const std::string text = encodeProcessedFilesList(in);
  // The replacement is atomic, so its temporary file is an implementation detail: every
  // failure, the final rename included, is reported against the list's own path.
  if (auto err = fs.replaceFileAt(dir, std::string(kProcessedFilesName), text)) {
    return fileSystemError(err->op, join(path, kProcessedFilesName), err->err);
  }
  return std::nullopt;
}

}  // namespace cyrfix
