// What unzip's table does to the letters of each code page: which come back unambiguously,
// which are merged with others, which land on ASCII and are lost. These are facts of the
// measured table (tools/gen_unzip_table.py); the test keeps them written down and shows when a
// new measurement changes them.

#include "full_repair/unzip_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "full_repair/code_pages.h"
#include "full_repair/script_guard.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  appendUtf8(s, c);
  return s;
}

TEST(UnzipTable, OnlyByte98IsDropped) {
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    EXPECT_EQ(unzipImage(static_cast<std::uint8_t>(byte)) < 0, byte == 0x98) << std::hex << byte;
  }
}

TEST(UnzipTable, SourcesAreTheInverse) {
  for (unsigned image = 0; image <= 0xFF; ++image) {
    for (std::uint8_t source : unzipSources(static_cast<std::uint8_t>(image))) {
      EXPECT_EQ(unzipImage(source), static_cast<int>(image));
    }
  }
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const int image = unzipImage(static_cast<std::uint8_t>(byte));
    if (image < 0) continue;
    const auto sources = unzipSources(static_cast<std::uint8_t>(image));
    EXPECT_NE(std::find(sources.begin(), sources.end(), byte), sources.end());
  }
}

// Code page 866 loses two letters: "Ш" (0x98) is dropped, and the Ukrainian "Є" (0xF2) lands on
// "=". Every other letter and "№" lands on a byte of its own among the characters a repair may
// hold (the bytes it shares are box drawing).
TEST(UnzipTable, Cp866LettersComeBackButSha) {
  std::string lost;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = decodeUpperByte(WrittenIn::kCp866, static_cast<unsigned char>(byte));
    if (!isRepairCharacter(c)) continue;
    const int image = unzipImage(static_cast<std::uint8_t>(byte));
    if (image < 0x80) {
      lost += utf8(c);
      continue;
    }
    std::vector<std::string> readings;
    for (std::uint8_t source : unzipSources(static_cast<std::uint8_t>(image))) {
      const char32_t other = decodeUpperByte(WrittenIn::kCp866, source);
      if (isRepairCharacter(other)) readings.push_back(utf8(other));
    }
    EXPECT_EQ(readings, std::vector<std::string>{utf8(c)});
  }
  EXPECT_EQ(lost, "ШЄ");
}

// Code page 1251 fares worse: its capitals sit where code page 850 has box drawing, which unzip
// writes as ASCII. These letters cannot be told from "+ - _ = i" and are lost; others share
// 0xA6 or 0xAF and come back as a choice.
TEST(UnzipTable, Cp1251LettersThatLandOnAscii) {
  std::string lost;
  std::string shared;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    const char32_t c = decodeUpperByte(WrittenIn::kCp1251, static_cast<unsigned char>(byte));
    if (!isCyrillicLetter(c)) continue;
    const int image = unzipImage(static_cast<std::uint8_t>(byte));
    if (image >= 0 && image < 0x80) lost += utf8(c);
    if (image >= 0x80 && unzipSources(static_cast<std::uint8_t>(image)).size() > 1) {
      shared += utf8(c);
    }
  }
  // In byte order: 0xBC "ј" and 0xBF "ї" land on "+", then the capitals, then 0xF2 "т" on "=".
  EXPECT_EQ(lost, "јїАБВГДЕИЙКЛНОХЩЪЬт");
  EXPECT_EQ(shared, "ІіґєМЫЭЯою");
}

// In UTF-8 every Cyrillic letter is a lead byte 0xD0 or 0xD1 and a continuation byte. The
// leads come back alone (0xF0 and 0xD0 are the images of nothing else); of the continuation
// bytes, seven share 0xA6 and three land on "+", so "а б в г д й к" and "л м п" come back as
// choices; 0x98 is dropped, so "И" loses its second byte.
TEST(UnzipTable, Utf8CyrillicBytes) {
  for (std::uint8_t lead : {std::uint8_t{0xD0}, std::uint8_t{0xD1}}) {
    const int image = unzipImage(lead);
    ASSERT_GE(image, 0x80);
    const auto sources = unzipSources(static_cast<std::uint8_t>(image));
    EXPECT_EQ(std::vector<std::uint8_t>(sources.begin(), sources.end()),
              std::vector<std::uint8_t>{lead});
  }
  EXPECT_EQ(unzipImage(0xB0), 0xA6);
  std::vector<std::uint8_t> onA6;
  for (std::uint8_t b : unzipSources(0xA6)) {
    if (b <= 0xBF) onA6.push_back(b);
  }
  EXPECT_EQ(onA6, (std::vector<std::uint8_t>{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB9, 0xBA}));
  std::vector<std::uint8_t> onPlus;
  for (std::uint8_t b : unzipSources('+')) {
    if (b <= 0xBF) onPlus.push_back(b);
  }
  EXPECT_EQ(onPlus, (std::vector<std::uint8_t>{0xBB, 0xBC, 0xBF}));
}

}  // namespace
}  // namespace cyrfix
