#pragma once
/// The inverse of unzip's byte table: Info-ZIP's unzip (Debian's 6.0) writes the bytes
/// 0x80-0xFF of a name from an archive "made by" MS-DOS through a table of its own (code page
/// 850 mapped to ISO 8859-1), whatever the archive's UTF-8 flag says. The table, measured by
/// tools/gen_unzip_table.py, keeps most bytes apart, but not all:
///  - box drawing and a few symbols land on "+ - _ = i", which cannot be told from those
///    characters themselves, or several of them on one byte (0xA6, 0xAF);
///  - byte 0x98 is dropped.

#include <cstdint>
#include <span>

namespace cyrfix {

/// The bytes 0x80-0xFF that unzip writes as `image`, in increasing order: none for a byte that
/// unzip never writes, one where the image is unambiguous, up to eleven where several bytes
/// collide. An ASCII image lists only the upper bytes that land on it, not itself.
std::span<const std::uint8_t> unzipSources(std::uint8_t image);

/// The byte that unzip writes for `byte` (0x80-0xFF), or -1 where it drops it.
int unzipImage(std::uint8_t byte);

}  // namespace cyrfix
