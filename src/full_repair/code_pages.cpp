#include "full_repair/code_pages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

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

/// The code pages read as, in the order of ReadAs from kMacRoman on.
constexpr std::size_t kReadAsPages = 5;
constexpr std::size_t pageIndex(ReadAs page) {
  return static_cast<std::size_t>(page) - static_cast<std::size_t>(ReadAs::kMacRoman);
}
static_assert(pageIndex(ReadAs::kCp1252) + 1 == kReadAsPages);

/// The byte of one character in each code page read as, 0 where the page lacks it (no
/// character of an upper half has byte 0).
using BytesOfChar = std::array<std::uint8_t, kReadAsPages>;

/// Nearly every character of these code pages lies in U+0080-U+04FF (Latin-1, Latin
/// Extended, Greek, Cyrillic) or U+2000-U+25FF (punctuation, symbols, box drawing): those two
/// ranges are looked up directly, 13 KiB in all, since every character of a damaged name is
/// looked up several times. The few others (the Apple logo, two ligatures) and everything
/// outside are found by binary search.
constexpr char32_t kLowFirst = 0x0080;
constexpr char32_t kLowEnd = 0x0500;
constexpr char32_t kHighFirst = 0x2000;
constexpr char32_t kHighEnd = 0x2600;
constexpr std::size_t kDirectSize = (kLowEnd - kLowFirst) + (kHighEnd - kHighFirst);

constexpr std::size_t directSlot(char32_t c) {
  if (c >= kLowFirst && c < kLowEnd) return c - kLowFirst;
  if (c >= kHighFirst && c < kHighEnd) return (kLowEnd - kLowFirst) + (c - kHighFirst);
  return kDirectSize;
}

template <std::size_t N>
constexpr void fill(std::array<BytesOfChar, kDirectSize>& direct,
                    const std::array<ByteOfChar, N>& entries, ReadAs page) {
  for (const ByteOfChar& e : entries) {
    if (std::size_t slot = directSlot(e.codePoint); slot < kDirectSize) {
      direct[slot][pageIndex(page)] = e.byte;
    }
  }
}

constexpr auto kDirect = [] {
  std::array<BytesOfChar, kDirectSize> direct{};
  fill(direct, kMacRomanBytes, ReadAs::kMacRoman);
  fill(direct, kCp437Bytes, ReadAs::kCp437);
  fill(direct, kCp850Bytes, ReadAs::kCp850);
  fill(direct, kMacCyrillicBytes, ReadAs::kMacCyrillic);
  fill(direct, kCp1252Bytes, ReadAs::kCp1252);
  return direct;
}();

template <std::size_t N>
int search(const std::array<ByteOfChar, N>& entries, char32_t c) {
  auto it = std::ranges::lower_bound(entries, c, {}, &ByteOfChar::codePoint);
  return it != entries.end() && it->codePoint == c ? it->byte : -1;
}

/// The byte of `c` (beyond the direct ranges) in `page`, or -1.
int searchPage(ReadAs page, char32_t c) {
  switch (page) {
    case ReadAs::kMacRoman:
      return search(kMacRomanBytes, c);
    case ReadAs::kCp437:
      return search(kCp437Bytes, c);
    case ReadAs::kCp850:
      return search(kCp850Bytes, c);
    case ReadAs::kMacCyrillic:
      return search(kMacCyrillicBytes, c);
    case ReadAs::kCp1252:
      return search(kCp1252Bytes, c);
    case ReadAs::kRaw:
    case ReadAs::kUnzip:
      break;
  }
  return -1;
}

}  // namespace

bool isReadAsCharacter(char32_t c) {
  if (std::size_t slot = directSlot(c); slot < kDirectSize) {
    return std::ranges::any_of(kDirect[slot], [](std::uint8_t byte) { return byte != 0; });
  }
  if (c < kLowFirst) return false;
  for (std::size_t page = 0; page < kReadAsPages; ++page) {
    const auto readAs = static_cast<ReadAs>(page + static_cast<std::size_t>(ReadAs::kMacRoman));
    if (searchPage(readAs, c) >= 0) return true;
  }
  return false;
}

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
  if (page == ReadAs::kRaw || page == ReadAs::kUnzip || c < kLowFirst) return -1;
  if (std::size_t slot = directSlot(c); slot < kDirectSize) {
    const std::uint8_t byte = kDirect[slot][pageIndex(page)];
    return byte != 0 ? byte : -1;
  }
  return searchPage(page, c);
}

}  // namespace cyrfix
