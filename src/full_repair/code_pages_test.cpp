#include "full_repair/code_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "full_repair/garble_test_support.h"

namespace cyrfix {
namespace {

constexpr ReadAs kReadAsPages[] = {ReadAs::kMacRoman, ReadAs::kCp437, ReadAs::kCp850,
                                   ReadAs::kMacCyrillic, ReadAs::kCp1252};

/// What each page's lookup must give: its upper half reversed, and the extra characters.
std::map<std::pair<ReadAs, char32_t>, int> expectedBytes() {
  std::map<std::pair<ReadAs, char32_t>, int> expected;
  for (ReadAs page : kReadAsPages) {
    const std::array<char32_t, 128>& table = garble_test::readAsTable(page);
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      expected[{page, table[byte - 0x80]}] = static_cast<int>(byte);
    }
  }
  for (unsigned byte = 0x80; byte <= 0x9F; ++byte) {
    expected[{ReadAs::kCp1252, static_cast<char32_t>(byte)}] = static_cast<int>(byte);
  }
  expected[{ReadAs::kMacCyrillic, U'\u00A4'}] = 0xFF;
  return expected;
}

TEST(CodePages, EveryCharacterOfEveryPageReadAsGivesItsByte) {
  const auto expected = expectedBytes();
  // Every code point, so that the direct ranges and the search beyond them agree with the
  // tables everywhere, and nothing else gives a byte.
  std::size_t found = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    bool any = false;
    for (ReadAs page : kReadAsPages) {
      auto it = expected.find({page, c});
      const int want = it == expected.end() ? -1 : it->second;
      ASSERT_EQ(encodeUpperChar(page, c), want) << "page " << static_cast<int>(page) << " U+"
                                                << std::hex << static_cast<std::uint32_t>(c);
      any |= want >= 0;
    }
    ASSERT_EQ(isReadAsCharacter(c), any) << std::hex << static_cast<std::uint32_t>(c);
    found += any ? 1 : 0;
  }
  EXPECT_GT(found, 300u);
}

TEST(CodePages, RawAndUnzipEncodeNothing) {
  for (char32_t c : {U'\u00C4', U'\u2500', U'a'}) {
    EXPECT_EQ(encodeUpperChar(ReadAs::kRaw, c), -1);
    EXPECT_EQ(encodeUpperChar(ReadAs::kUnzip, c), -1);
  }
}

TEST(CodePages, WrittenInDecodesItsUpperHalf) {
  EXPECT_EQ(decodeUpperByte(WrittenIn::kCp866, 0x8E), U'О');
  EXPECT_EQ(decodeUpperByte(WrittenIn::kCp1251, 0xCE), U'О');
  EXPECT_EQ(decodeUpperByte(WrittenIn::kKoi8r, 0xEF), U'О');
  EXPECT_EQ(decodeUpperByte(WrittenIn::kCp1251, 0x98), 0u);  // undefined in 1251
  EXPECT_EQ(decodeUpperByte(WrittenIn::kUtf8, 0xD0), 0u);    // no single-byte reading
}

}  // namespace
}  // namespace cyrfix
