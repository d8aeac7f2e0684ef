#pragma once
/// How one garble path is undone: the reading of a name through the path, checked by the
/// script guard as it goes. candidates() runs these over the allowed paths; fullRepair() runs
/// the one of 866>mac.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_paths.h"

namespace cyrfix {

/// Reads the composed characters of a valid name through `path`, whose readAs is a code page:
/// each character beyond ASCII is encoded as that code page and the bytes are decoded as the
/// one the name was written in (for UTF-8, a decomposed "й" or "ё" of the original is composed
/// again). Appends the result to `out`; false when a character is not of the code page, the
/// bytes do not decode, or the guard refuses the result (then `out` holds a partial result).
bool readThroughCodePage(std::span<const std::int32_t> chars, const GarblePathInfo& path,
                         std::string& out);

/// Reads the bytes of a name that is not valid UTF-8 through `path`, whose readAs is kRaw or
/// kUnzip. Appends the result to `out` and the letters that unzip's table left open to
/// `ambiguities`; false as readThroughCodePage.
bool readThroughBytes(std::string_view name, const GarblePathInfo& path, std::string& out,
                      std::vector<Ambiguity>& ambiguities);

}  // namespace cyrfix
