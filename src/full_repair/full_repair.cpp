#include "full_repair/full_repair.h"

#include <algorithm>

#include "full_repair/composed_name.h"
#include "full_repair/garble_paths.h"
#include "full_repair/garble_readings.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

constexpr std::string_view kReservedResults[] = {"", ".", "..", "processedFiles_utf8.json"};

}  // namespace

bool isAcceptableRepair(std::string_view name, std::string_view repaired) {
  if (repaired == name) return false;
  return std::ranges::find(kReservedResults, repaired) == std::end(kReservedResults);
}

std::optional<std::string> fullRepair(std::string_view name) {
  // A name of ASCII alone holds nothing to convert: the common case costs one pass.
  if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  // Rule 1 by the shared strict decoder (no overlong forms, no surrogates), so that cyrfix's
  // programs agree on what valid UTF-8 is.
  if (!isValidUtf8(name)) return std::nullopt;
  ComposedName composed;
  if (!composed.compose(name)) return std::nullopt;

  // Rules 2 to 5 are the path 866>mac read through its code pages under the script guard:
  // the name encoded back as Mac OS Roman, the bytes decoded as code page 866.
  std::string bytes(composed.chars().size(), '\0');
  if (!encodeAs(composed.chars(), ReadAs::kMacRoman, bytes.data())) return std::nullopt;
  std::string repaired;
  // Each converted character is two or three bytes in UTF-8, as its Mac OS Roman one was.
  repaired.reserve(name.size());
  if (!readWrittenBytes(bytes, WrittenIn::kCp866, repaired)) return std::nullopt;
  if (!isAcceptableRepair(name, repaired)) return std::nullopt;
  return repaired;
}

std::optional<std::string> upgradeRepair(std::string_view current,
                                         std::string_view recordedOriginal) {
  std::optional<std::string> repaired = fullRepair(recordedOriginal);
  if (!repaired) return std::nullopt;
  std::string_view bare = current;
  while (bare.size() > repaired->size() && bare.front() == '_') bare.remove_prefix(1);
  if (bare == *repaired) return std::nullopt;
  return repaired;
}

}  // namespace cyrfix
