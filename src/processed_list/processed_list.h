#pragma once
/// The processed-files list: the per-directory record of the renames the tool made there,
/// kept in "processedFiles_utf8.json" so that a later run leaves the produced names alone.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "file_system/file_system.h"
#include "shared/error.h"

namespace cyrfix {

/// Maps a name that a rename produced to the name it replaced. Ordered by the bytes of the
/// keys, a prefix first, which is the order the file is written in.
using processedFilesList = std::map<std::string, std::string, std::less<>>;

/// The list's file name in the directory it describes.
inline constexpr std::string_view kProcessedFilesName = "processedFiles_utf8.json";

/// The largest list that is read: far beyond the list of any real folder (about 2.8 million
/// records), and small enough that a huge file cannot exhaust memory.
inline constexpr std::size_t kMaxProcessedFilesSize = 256u * 1024 * 1024;

/// How a recorded value that is not valid UTF-8 (the raw bytes of a name in another code page)
/// is written and read back.
enum class RawBytes {
  /// Each bad byte is written as \ufffd, and every unpaired surrogate escape reads as U+FFFD:
  /// cyrfix's documented form. Such a value never comes back as it was.
  kReplaced,
  /// In values, each bad byte 0xXX is written as the escape \udcXX (a lone low surrogate, as
  /// Python's "surrogateescape" writes undecodable bytes), and such an escape reads back as the
  /// byte, so that a recorded original comes back byte for byte. Keys are as kReplaced: a key
  /// never holds raw bytes. Readers of the other form still load the list (the escape is valid
  /// JSON); they read U+FFFD there.
  kKeptInValues,
};

/// Loads the list of the directory `dir`, whose path is `path` (used for messages). A missing
/// file, and a file of 0 bytes, are an empty list. The name is never followed as a link (the
/// load fails "open ...: too many levels of symbolic links"); a folder, FIFO, socket or device
/// there, or a file larger than kMaxProcessedFilesSize, fails "read ...: ..." before anything
/// is read.
Result<processedFilesList> getProcessedFilesList(FileSystem& fs, const DirHandle& dir,
                                                 std::string_view path,
                                                 RawBytes raw = RawBytes::kReplaced);

/// Saves `in` as the list of `dir` (path `path`), atomically. An empty list writes nothing.
Status saveProcessedFilesList(FileSystem& fs, const DirHandle& dir, std::string_view path,
                              const processedFilesList& in, RawBytes raw = RawBytes::kReplaced);

}  // namespace cyrfix
