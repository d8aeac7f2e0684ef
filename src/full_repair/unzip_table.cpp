#include "full_repair/unzip_table.h"

#include <array>
#include <cstdint>

namespace cyrfix {

#include "full_repair/unzip_table.inc"

namespace {

/// For every image byte, the upper bytes that unzip writes as it; built when the program is
/// compiled. Eleven collide at most (on 0xA6 and on "+"); a table with more would stop the
/// build here, as the index runs past the array in a constant expression.
struct Sources {
  std::array<std::uint8_t, 12> bytes{};
  std::uint8_t count = 0;
};

constexpr auto kSources = [] {
  std::array<Sources, 256> sources{};
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const int image = kUnzipUpperHalf[byte - 0x80];
    if (image < 0) continue;
    Sources& s = sources[static_cast<std::size_t>(image)];
    s.bytes[s.count++] = static_cast<std::uint8_t>(byte);
  }
  return sources;
}();

}  // namespace

std::span<const std::uint8_t> unzipSources(std::uint8_t image) {
  const Sources& s = kSources[image];
  return std::span<const std::uint8_t>(s.bytes.data(), s.count);
}

int unzipImage(std::uint8_t byte) { return kUnzipUpperHalf[byte - 0x80u]; }

}  // namespace cyrfix
