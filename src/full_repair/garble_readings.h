#pragma once
/// How a garble path is undone: the name encoded back as the code page it was read as (or taken
/// as the bytes it is, for the raw and unzip paths), then decoded as the one it was written in,
/// checked by the script guard as it goes. candidates() runs these over the allowed paths;
/// fullRepair() runs the one of 866>mac.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_paths.h"

namespace cyrfix {

/// Encodes the composed characters of a valid name as the code page `page` (one that names
/// are read back as, not kRaw or kUnzip): ASCII stays as it is, every other character becomes
/// its byte. Writes chars.size() bytes to `bytes`; false when a character is not of the code
/// page.
bool encodeAs(std::span<const std::int32_t> chars, ReadAs page, char* bytes);

/// Reads `bytes` as written in `page`: each byte above ASCII decoded as code page 866, 1251 or
/// KOI8-R, or the whole as UTF-8 (strictly; a decomposed "й", "ё", "ї", "ў" of a name written
/// on a Mac is composed again). Appends the result to `out`; false when a byte has no
/// character, the UTF-8 is not valid, or the guard refuses the result (`out` then holds a
/// partial result). This undoes a raw path, and with encodeAs every "X>Y" path.
bool readWrittenBytes(std::string_view bytes, WrittenIn page, std::string& out);

/// Reads the bytes of a name that unzip wrote through its table for archives made by MS-DOS, as
/// written in `page`. Appends the result to `out` and the letters that the table left open to
/// `ambiguities`; false as readWrittenBytes.
bool readUnzipped(std::string_view name, WrittenIn page, std::string& out,
                  std::vector<Ambiguity>& ambiguities);

}  // namespace cyrfix
