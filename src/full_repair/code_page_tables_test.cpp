// The committed code page tables against the system's own converters (glibc's iconv), byte by
// byte over the upper half. Where the table knowingly differs from glibc, the test says why.

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace cyrfix {
#include "full_repair/code_page_tables.inc"

namespace {

/// The one character that `encoding` gives for `byte`, or nothing when iconv cannot say.
std::optional<char32_t> iconvDecode(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  char32_t out[4] = {};
  char* inPtr = in;
  std::size_t inLeft = 1;
  char* outPtr = reinterpret_cast<char*>(out);
  std::size_t outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  if (sizeof out - outLeft != sizeof(char32_t)) return std::nullopt;
  return out[0];
}

/// Compares `table` with what iconv's `encoding` gives; `expectedDifferences` maps a byte to
/// the character glibc gives where it knowingly differs from the table (nothing: glibc has no
/// character for the byte). A table entry of 0 is a byte the code page leaves undefined, and
/// glibc must not have a character for it either.
void compareWithIconv(const char* encoding, const std::array<char32_t, 128>& table,
                      const std::map<unsigned, std::optional<char32_t>>& expectedDifferences) {
  // UTF-32 in the machine's byte order, without a byte order mark.
  const char* wide = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
  iconv_t cd = iconv_open(wide, encoding);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    GTEST_SKIP() << "iconv has no converter from " << encoding << " on this system";
  }
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    std::optional<char32_t> system = iconvDecode(cd, static_cast<unsigned char>(byte));
    auto known = expectedDifferences.find(byte);
    std::optional<char32_t> own = table[byte - 0x80];
    if (own == char32_t{0}) own = std::nullopt;
    std::optional<char32_t> expected = known == expectedDifferences.end() ? own : known->second;
    EXPECT_EQ(system, expected) << encoding << " byte 0x" << std::hex << byte << ": table U+"
                                << static_cast<std::uint32_t>(table[byte - 0x80]);
  }
  iconv_close(cd);
}

TEST(CodePageTables, Cp866MatchesIconv) { compareWithIconv("CP866", kCp866UpperHalf, {}); }

// glibc's MACINTOSH differs from Apple's own mapping, which the table follows, at two bytes:
//  - 0xF0: Apple's logo is U+F8FF in Apple's mapping, glibc puts U+E01E (another private-use
//    code point of its own). A Mac reading code page 866 text wrote U+F8FF for byte 0xF0, which
//    is "Ё" in code page 866, so U+F8FF is the character the repair has to recognise.
//  - 0xC6: Apple maps it to U+2206 INCREMENT, glibc to U+0394 GREEK CAPITAL LETTER DELTA. In
//    code page 866 the byte is box drawing, so a name holding either is left alone: the choice
//    cannot change a repair.
// Every other byte must agree, so a mistake in the generated table still shows.
TEST(CodePageTables, MacRomanMatchesIconvExceptWhereAppleDiffersFromGlibc) {
#if defined(__GLIBC__)
  compareWithIconv("MACINTOSH", kMacRomanUpperHalf, {{0xF0, U'\uE01E'}, {0xC6, U'\u0394'}});
#else
  GTEST_SKIP() << "the known differences are those of glibc's MACINTOSH converter";
#endif
}

TEST(CodePageTables, Cp1251MatchesIconv) { compareWithIconv("CP1251", kCp1251UpperHalf, {}); }
TEST(CodePageTables, Koi8rMatchesIconv) { compareWithIconv("KOI8-R", kKoi8rUpperHalf, {}); }
TEST(CodePageTables, Cp437MatchesIconv) { compareWithIconv("IBM437", kCp437UpperHalf, {}); }
TEST(CodePageTables, Cp850MatchesIconv) { compareWithIconv("IBM850", kCp850UpperHalf, {}); }

// 1252 leaves five bytes undefined, and glibc refuses them. The table holds Latin-1's
// characters there (C1 controls), because a program that reads a name as 1252 or Latin-1
// shows those bytes as the controls: that is the damage to undo.
TEST(CodePageTables, Cp1252MatchesIconvExceptTheBytesItLeavesUndefined) {
  compareWithIconv("CP1252", kCp1252UpperHalf,
                   {{0x81, std::nullopt},
                    {0x8D, std::nullopt},
                    {0x8F, std::nullopt},
                    {0x90, std::nullopt},
                    {0x9D, std::nullopt}});
}

// Apple changed Mac Cyrillic with Mac OS 9: 0xFF became the euro sign, where the older mapping
// (glibc's) has the currency sign. Python's codec, which the table follows, is the newer one;
// the repair takes both for 0xFF (code_pages.h), since 0xFF is "я" in code page 1251.
TEST(CodePageTables, MacCyrillicMatchesIconvExceptTheEuroSign) {
#if defined(__GLIBC__)
  compareWithIconv("MAC-CYRILLIC", kMacCyrillicUpperHalf, {{0xFF, U'\u00A4'}});
#else
  GTEST_SKIP() << "the known difference is that of glibc's MAC-CYRILLIC converter";
#endif
  EXPECT_EQ(kMacCyrillicUpperHalf[0xFF - 0x80], U'\u20AC');
}

TEST(CodePageTables, AppleLogoAndIncrementAreAsApplesMappingSays) {
  EXPECT_EQ(kMacRomanUpperHalf[0xF0 - 0x80], U'\uF8FF');
  EXPECT_EQ(kMacRomanUpperHalf[0xC6 - 0x80], U'\u2206');
  // And the code page 866 bytes that make them matter: 0xF0 is Ё, 0xC6 is box drawing.
  EXPECT_EQ(kCp866UpperHalf[0xF0 - 0x80], U'Ё');
  EXPECT_EQ(kCp866UpperHalf[0xC6 - 0x80], U'\u255E');
}

}  // namespace
}  // namespace cyrfix
