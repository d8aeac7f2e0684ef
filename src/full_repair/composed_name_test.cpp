#include "full_repair/composed_name.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "shared/utf8.h"

namespace cyrfix {
namespace {

std::vector<std::int32_t> decoded(const std::string& name) {
  std::vector<std::int32_t> out;
  for (std::size_t at = 0; at < name.size();) {
    const DecodedChar d = decodeUtf8(std::string_view(name).substr(at));
    out.push_back(static_cast<std::int32_t>(d.codePoint));
    at += d.size;
  }
  return out;
}

/// utf8proc's own NFC of `chars`, for comparison.
std::vector<std::int32_t> utf8procNfc(const std::vector<std::int32_t>& chars) {
  std::string text;
  for (std::int32_t c : chars) appendUtf8(text, static_cast<char32_t>(c));
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  EXPECT_NE(out, nullptr);
  std::vector<std::int32_t> result = decoded(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

std::vector<std::int32_t> composedChars(const std::string& name) {
  ComposedName composed;
  EXPECT_TRUE(composed.compose(name)) << name;
  return {composed.chars().begin(), composed.chars().end()};
}

std::vector<char32_t> inertCharacters() {
  std::vector<char32_t> inert;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (isNfcInert(c)) inert.push_back(c);
  }
  return inert;
}

TEST(ComposedName, InertCharactersAreTheirOwnComposition) {
  const std::vector<char32_t> inert = inertCharacters();
  for (char32_t c : inert) {
    const auto value = static_cast<std::int32_t>(c);
    EXPECT_EQ(utf8proc_get_property(value)->combining_class, 0) << std::hex << value;
    EXPECT_EQ(utf8procNfc({value}), std::vector<std::int32_t>{value}) << std::hex << value;
  }
}

// Two inert characters side by side never compose: checked for every pair, so that a name of
// inert characters alone is its own NFC form however they are arranged (composition only ever
// joins a character with the one right after it, or with marks that are not inert).
TEST(ComposedName, NoTwoInertCharactersCompose) {
  const std::vector<char32_t> inert = inertCharacters();
  std::size_t pairs = 0;
  for (char32_t a : inert) {
    for (char32_t b : inert) {
      const std::vector<std::int32_t> pair = {static_cast<std::int32_t>(a),
                                              static_cast<std::int32_t>(b)};
      ASSERT_EQ(utf8procNfc(pair), pair)
          << std::hex << static_cast<std::uint32_t>(a) << " " << static_cast<std::uint32_t>(b);
      ++pairs;
    }
  }
  EXPECT_EQ(pairs, inert.size() * inert.size());
  EXPECT_GT(inert.size(), 900u);
}

TEST(ComposedName, EqualsUtf8procWithAndWithoutTheShortCut) {
  const std::string names[] = {
      "",
      "readme.txt",
      "ÄΓ«Φ∞±¼.jpg",         // inert: no utf8proc
      "e\u0301te\u0301",     // decomposed: utf8proc
      "A\u030A and \u212B",  // Angstrom sign: a singleton
      "Ð\u009EÑ\u0082",      // C1 controls: inert
      "Отчёт",               // Cyrillic, composed
      "Отче\u0308т",         // Cyrillic, decomposed
      "\uF8FF¶ ® Ò¶",        // the Apple logo
      "日本語",              // not inert, unchanged
      "\u1100\u1161",        // Hangul jamo: composed to one syllable
  };
  for (const std::string& name : names) {
    EXPECT_EQ(composedChars(name), utf8procNfc(decoded(name))) << name;
  }
}

TEST(ComposedName, RandomNamesEqualUtf8proc) {
  // Inert characters, combining marks and a few singletons in any order.
  const std::vector<char32_t> inert = inertCharacters();
  const char32_t others[] = {0x0300, 0x0301, 0x0306, 0x0308, 0x030A, 0x0327, 0x0483,
                             0x212B, 0x2126, 0x1100, 0x1161, 0x11A8, 0x3099, 0x4E2D};
  std::mt19937 random(18);
  std::uniform_int_distribution<std::size_t> length(1, 12);
  std::uniform_int_distribution<std::size_t> pickInert(0, inert.size() - 1);
  std::uniform_int_distribution<std::size_t> pickOther(0, std::size(others) - 1);
  std::bernoulli_distribution other(0.15);
  for (int i = 0; i < 100'000; ++i) {
    std::string name;
    const std::size_t n = length(random);
    for (std::size_t k = 0; k < n; ++k) {
      appendUtf8(name, other(random) ? others[pickOther(random)] : inert[pickInert(random)]);
    }
    ASSERT_EQ(composedChars(name), utf8procNfc(decoded(name))) << name;
  }
}

TEST(ComposedName, LongNamePastTheInlineBuffer) {
  std::string name;
  for (int i = 0; i < 400; ++i) name += "e\u0301Ä";
  const std::vector<std::int32_t> chars = composedChars(name);
  ASSERT_EQ(chars.size(), 800u);
  EXPECT_EQ(chars[0], 0xE9);
  // And a long inert name, which the short cut cannot hold.
  std::string inert;
  for (int i = 0; i < 600; ++i) inert += "Ä";
  EXPECT_EQ(composedChars(inert).size(), 600u);
}

}  // namespace
}  // namespace cyrfix
