#pragma once
/// The directory scan: walks one directory and everything below it depth first, repairs and
/// renames names, keeps each directory's processed-files list and reports every step.

#include <string_view>

#include "file_system/file_system.h"
#include "shared/error.h"
#include "shared/printer.h"

namespace cyrfix {

/// Walks `rootDir` (the start path, used unchanged until it is joined), printing each line
/// with `dotAnnotation` ("..") in front. Returns the first Error met.
Status scan(FileSystem& fs, Printer& printer, std::string_view dotAnnotation,
            std::string_view rootDir);

}  // namespace cyrfix
