#include "full_repair/code_pages.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace cyrfix {

#include "full_repair/code_page_tables.inc"

namespace {

/// One character of a code page and its byte, for the reverse lookup.
struct ByteOfChar {
  char32_t codePoint;
  unsigned char byte;
};

/// The reverse of an upper half, sorted by code point, with `extra` characters that also give
/// a byte; built when the program is compiled.
template <std::size_t Extra>
constexpr std::array<ByteOfChar, 128 + Extra> reverse(const std::array<char32_t, 128>& upper,
                                                      const std::array<ByteOfChar, Extra>& extra) {
  std::array<ByteOfChar, 128 + Extra> entries{};
  for (unsigned i = 0; i < 128; ++i) {
    entries[i] = {upper[i], static_cast<unsigned char>(0x80 + i)};
  }
  for (std::size_t i = 0; i < Extra; ++i) entries[128 + i] = extra[i];
  std::ranges::sort(entries, {}, &ByteOfChar::codePoint);
  return entries;
}

constexpr std::array<ByteOfChar, 0> kNoExtra{};

/// The C1 controls that Latin-1 shows for the bytes 0x80-0x9F where 1252 has a character of
/// its own (where 1252 has none, its table already holds the control).
constexpr auto kLatin1Controls = [] {
  std::array<ByteOfChar, 27> extra{};
  std::size_t n = 0;
  for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
    if (kCp1252UpperHalf[byte - 0x80] != byte) {
      extra[n++] = {static_cast<char32_t>(byte), static_cast<unsigned char>(byte)};
    }
  }
  return extra;
}();

constexpr std::array<ByteOfChar, 1> kOldMacCyrillicCurrencySign{{{U'\u00A4', 0xFF}}};

constexpr auto kMacRomanBytes = reverse(kMacRomanUpperHalf, kNoExtra);
constexpr auto kCp437Bytes = reverse(kCp437UpperHalf, kNoExtra);
constexpr auto kCp850Bytes = reverse(kCp850UpperHalf, kNoExtra);
constexpr auto kMacCyrillicBytes = reverse(kMacCyrillicUpperHalf, kOldMacCyrillicCurrencySign);
constexpr auto kCp1252Bytes = reverse(kCp1252UpperHalf, kLatin1Controls);

// A character that two entries give would make the lookup depend on the order of the sort.
template <std::size_t N>
constexpr bool distinct(const std::array<ByteOfChar, N>& entries) {
  return std::ranges::adjacent_find(entries, {}, &ByteOfChar::codePoint) == entries.end();
}
static_assert(distinct(kMacRomanBytes) && distinct(kCp437Bytes) && distinct(kCp850Bytes) &&
              distinct(kMacCyrillicBytes) && distinct(kCp1252Bytes));

template <std::size_t N>
int lookUp(const std::array<ByteOfChar, N>& entries, char32_t c) {
  auto it = std::ranges::lower_bound(entries, c, {}, &ByteOfChar::codePoint);
  return it != entries.end() && it->codePoint == c ? it->byte : -1;
}

}  // namespace

char32_t decodeUpperByte(WrittenIn page, unsigned char byte) {
  const std::size_t at = byte - 0x80u;
  switch (page) {
    case WrittenIn::kCp866:
      return kCp866UpperHalf[at];
    case WrittenIn::kCp1251:
      return kCp1251UpperHalf[at];
    case WrittenIn::kKoi8r:
      return kKoi8rUpperHalf[at];
    case WrittenIn::kUtf8:
      break;
  }
  return 0;
}

int encodeUpperChar(ReadAs page, char32_t c) {
  switch (page) {
    case ReadAs::kMacRoman:
      return lookUp(kMacRomanBytes, c);
    case ReadAs::kCp437:
      return lookUp(kCp437Bytes, c);
    case ReadAs::kCp850:
      return lookUp(kCp850Bytes, c);
    case ReadAs::kMacCyrillic:
      return lookUp(kMacCyrillicBytes, c);
    case ReadAs::kCp1252:
      return lookUp(kCp1252Bytes, c);
    case ReadAs::kRaw:
    case ReadAs::kUnzip:
      break;
  }
  return -1;
}

}  // namespace cyrfix
