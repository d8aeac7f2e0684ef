#include "shared/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace cyrfix {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  std::string_view bytes;
  char32_t codePoint;
  std::size_t size;
};

TEST(Utf8, DecodesTheCharacterAtTheFront) {
  const DecodeCase cases[] = {
      {""sv, 0xFFFD, 0},
      {"\x00"sv, 0x00, 1},
      {"A"sv, 0x41, 1},
      {"AB"sv, 0x41, 1},
      {"\x7F"sv, 0x7F, 1},
      {"\xC2\x80"sv, 0x80, 2},
      {"\xDF\xBF"sv, 0x7FF, 2},
      {"\xCC\x88"sv, 0x308, 2},
      {"\xE0\xA0\x80"sv, 0x800, 3},
      {"\xE2\x82\xAC"
       "A"sv,
       0x20AC, 3},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3},
      {"\xEE\x80\x80"sv, 0xE000, 3},
      {"\xEF\xBF\xBD"sv, 0xFFFD, 3},
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4},
      {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
      // Stray continuation bytes and bytes that never occur in UTF-8.
      {"\x80"sv, 0xFFFD, 1},
      {"\xBF\x80"sv, 0xFFFD, 1},
      {"\xF5\x80\x80\x80"sv, 0xFFFD, 1},
      {"\xFF"sv, 0xFFFD, 1},
      // Overlong forms.
      {"\xC0\x80"sv, 0xFFFD, 1},
      {"\xC1\xBF"sv, 0xFFFD, 1},
      {"\xE0\x9F\xBF"sv, 0xFFFD, 1},
      {"\xF0\x8F\xBF\xBF"sv, 0xFFFD, 1},
      // Encoded surrogates.
      {"\xED\xA0\x80"sv, 0xFFFD, 1},
      {"\xED\xBF\xBF"sv, 0xFFFD, 1},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80"sv, 0xFFFD, 1},
      // Cut short: one byte is passed over even when more of them form a valid prefix.
      {"\xC2"sv, 0xFFFD, 1},
      {"\xC2"
       "A"sv,
       0xFFFD, 1},
      {"\xE2\x82"sv, 0xFFFD, 1},
      {"\xE2\x82"
       "A"sv,
       0xFFFD, 1},
      {"\xF0\x9F\x98"sv, 0xFFFD, 1},
      {"\xF0\x9F\x98"
       "A"sv,
       0xFFFD, 1},
      {"\xE2\x82\xC2\x80"sv, 0xFFFD, 1},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const DecodedChar decoded = decodeUtf8(c.bytes);
    EXPECT_EQ(decoded.codePoint, c.codePoint);
    EXPECT_EQ(decoded.size, c.size);
  }
}

std::vector<char32_t> decodeAll(std::string_view bytes) {
  std::vector<char32_t> result;
  while (!bytes.empty()) {
    const DecodedChar decoded = decodeUtf8(bytes);
    result.push_back(decoded.codePoint);
    bytes.remove_prefix(decoded.size);
  }
  return result;
}

TEST(Utf8, EveryBadByteGivesItsOwnReplacementCharacter) {
  EXPECT_EQ(decodeAll("\xE2\x82"
                      "A"sv),
            (std::vector<char32_t>{0xFFFD, 0xFFFD, 0x41}));
  EXPECT_EQ(decodeAll("x\xFFy"sv), (std::vector<char32_t>{0x78, 0xFFFD, 0x79}));
  EXPECT_EQ(decodeAll("\xED\xA0\x80"sv), (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD}));
  // After a bad lead byte, the continuation bytes that follow are bad on their own.
  EXPECT_EQ(decodeAll("\xF0\x9F\x98\xC3\xA9"sv),
            (std::vector<char32_t>{0xFFFD, 0xFFFD, 0xFFFD, 0xE9}));
}

TEST(Utf8, EncodesEachLengthBoundary) {
  struct Case {
    char32_t codePoint;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x00, "\x00"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xFFFD, "\xEF\xBF\xBD"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      // No decoded character is one of these; they are still written as valid UTF-8.
      {0xD800, "\xEF\xBF\xBD"sv},
      {0x110000, "\xEF\xBF\xBD"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
    char buffer[kMaxUtf8Length];
    const std::size_t size = encodeUtf8(c.codePoint, buffer);
    EXPECT_EQ(std::string_view(buffer, size), c.bytes);
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buffer[kMaxUtf8Length];
    const std::size_t size = encodeUtf8(cp, buffer);
    const DecodedChar decoded = decodeUtf8(std::string_view(buffer, size));
    ASSERT_EQ(decoded.codePoint, cp);
    ASSERT_EQ(decoded.size, size);
  }
}

TEST(Utf8, AcceptsExactlyTheWellFormedTwoByteSequences) {
  // Every pair of bytes, checked against the rule stated plainly: a lead byte C2..DF and a
  // continuation byte make one character; a lone ASCII byte is one character; else one bad byte.
  for (unsigned lead = 0; lead < 0x100; ++lead) {
    for (unsigned next = 0; next < 0x100; ++next) {
      const char bytes[] = {static_cast<char>(lead), static_cast<char>(next)};
      const DecodedChar decoded = decodeUtf8(std::string_view(bytes, 2));
      if (lead < 0x80) {
        ASSERT_EQ(decoded.size, 1u);
        ASSERT_EQ(decoded.codePoint, lead);
      } else if (lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF) {
        ASSERT_EQ(decoded.size, 2u);
        ASSERT_EQ(decoded.codePoint, ((lead & 0x1F) << 6) | (next & 0x3F));
      } else {
        ASSERT_EQ(decoded.size, 1u) << lead << " " << next;
        ASSERT_EQ(decoded.codePoint, 0xFFFDu);
      }
    }
  }
}

}  // namespace
}  // namespace cyrfix
