#include "full_repair/script_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/utf8.h"

namespace cyrfix {
namespace {

TEST(ScriptGuard, CyrillicLettersAreThoseInUseToday) {
  for (char32_t c = 0x0400; c <= 0x045F; ++c) EXPECT_TRUE(isCyrillicLetter(c));
  EXPECT_TRUE(isCyrillicLetter(U'Ґ'));
  EXPECT_TRUE(isCyrillicLetter(U'ґ'));
  for (char32_t c : {U'\u0460', U'\u0475', U'\u048A', U'\u04D0', U'\u0500', U'A', U'\u03A9'}) {
    EXPECT_FALSE(isCyrillicLetter(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(ScriptGuard, RepairCharacters) {
  for (char32_t c :
       {U'Ё', U'я', U'Ї', U'ґ', U'№', U'«', U'»', U'–', U'—', U'…', U'‘', U'’', U'“', U'”', U'„'}) {
    EXPECT_TRUE(isRepairCharacter(c)) << static_cast<std::uint32_t>(c);
  }
  // Box drawing, symbols, accented Latin and Greek letters, controls, the no-break space,
  // combining marks and ASCII itself are never what a path converts a damaged character to.
  for (char32_t c : {U'\u2500', U'\u2591', U'°', U'·', U'√', U'¤', U'■', U'\u00A0', U'é', U'Ä',
                     U'Ω', U'π', U'\u0085', U'\u0306', U'\u0460', U'a', U' ', U'-'}) {
    EXPECT_FALSE(isRepairCharacter(c)) << static_cast<std::uint32_t>(c);
  }
}

/// Feeds `text` to a guard: characters between "[" and "]" as converted, the rest as kept.
bool passes(std::u32string_view text) {
  ScriptGuard guard;
  bool converted = false;
  for (char32_t c : text) {
    if (c == U'[' || c == U']') {
      converted = c == U'[';
      continue;
    }
    if (!guard.add(c, converted)) return false;
  }
  return guard.passes();
}

TEST(ScriptGuard, Rules) {
  const std::pair<std::u32string_view, bool> cases[] = {
      {U"[Москва]", true},
      {U"[Мо]", true},
      {U"[М]", false},                     // rule 4: one letter alone
      {U"[М].txt", false},                 // nor beside Latin only
      {U"[№] 5", true},                    // no letters at all
      {U"[Отчет]_final-2019.docx", true},  // Latin beside a Cyrillic word
      {U"[Мо]scow", false},                // rule 3: one word of two scripts
      {U"report[Мо]", false},              // the same the other way round
      {U"[Мо]2report", true},              // a digit ends the word
      {U"[«Весна»] [—] 2020", true},       // punctuation among letters
      {U"[«»]", false},                    // rule 2: punctuation alone
      {U"[„]", false},                     // "ä" through 437 and 1251
      {U"Москва", false},                  // rule 2: nothing converted
      {U"[Мос\u2500ква]", false},          // rule 1: box drawing
      {U"[Мос]\u00E9", true},     // kept characters are not checked (callers keep ASCII only)
      {U"bric-[а]-brac", false},  // rule 4: a lone letter between Latin words
  };
  for (const auto& [text, expected] : cases) {
    std::string utf8;
    for (char32_t c : text) appendUtf8(utf8, c);
    EXPECT_EQ(passes(text), expected) << utf8;
  }
}

}  // namespace
}  // namespace cyrfix
