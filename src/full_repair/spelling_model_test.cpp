#include "full_repair/spelling_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/utf8.h"

namespace cyrfix {
namespace {

double bitsPerTrigram(const SpellingScore& s) { return s.bits() / s.trigrams; }

void expectSame(const SpellingScore& a, const SpellingScore& b, const std::string& why) {
  EXPECT_EQ(a.russian, b.russian) << why;
  EXPECT_EQ(a.ukrainian, b.ukrainian) << why;
  EXPECT_EQ(a.trigrams, b.trigrams) << why;
  EXPECT_EQ(a.words, b.words) << why;
}

TEST(SpellingModel, RealWordsCostLessThanTheirGarbles) {
  struct Case {
    const char* real;
    const char* garbled;  // what another way of decoding the same bytes gives
  };
  const Case cases[] = {
      {"Отошьём", "ќтошьЄм"},              // 1251 read as Mac Cyrillic
      {"Привет", "рТЙЧЕФ"},                // KOI8-R read as 1251
      {"Отчёт за март", "нРВ╦Р ГЮ ЛЮПР"},  // 1251 read as KOI8-R
      {"документы", "ДПЛХНЕОФЩ"},          // KOI8-R read as 1251, in capitals
      {"Їжак", "ѓжак"},                    // Ukrainian, a letter of another alphabet
      {"м'ясо", "м'ысо"},
  };
  for (const Case& c : cases) {
    SpellingScore real = scoreSpelling(c.real);
    SpellingScore garbled = scoreSpelling(c.garbled);
    ASSERT_GT(real.trigrams, 0u) << c.real;
    ASSERT_GT(garbled.trigrams, 0u) << c.garbled;
    EXPECT_LT(bitsPerTrigram(real) + 1, bitsPerTrigram(garbled)) << c.real << " / " << c.garbled;
  }
}

TEST(SpellingModel, WhatIsScored) {
  struct Case {
    const char* why;
    const char* text;
    std::uint32_t words;
    std::uint32_t trigrams;
  };
  const Case cases[] = {
      {"one word of six letters", "Москва", 1, 7},
      {"an extension and digits are not words", "Москва 2020.jpg", 1, 7},
      {"Latin words are not scored", "Müller report Москва", 1, 7},
      {"one letter alone says nothing", "в", 0, 0},
      {"a preposition of one letter is passed over", "в Москве", 1, 7},
      {"camel case is two words", "НовыйФайл", 2, 11},
      {"capitals are one word", "НОВЫЙФАЙЛ", 1, 10},
      {"an apostrophe between letters stays in the word", "м'ясо", 1, 6},
      {"so does a typographic one", "м’ясо", 1, 6},
      {"an apostrophe at the edge does not", "'ясо'", 1, 4},
      {"a hyphen splits", "из-за", 2, 6},
      {"a bad byte ends a word", "при\xFFвет", 2, 8},
      {"Greek and CJK are not Cyrillic", "Αθήνα 東京", 0, 0},
      {"nothing", "", 0, 0},
  };
  for (const Case& c : cases) {
    SpellingScore s = scoreSpelling(c.text);
    EXPECT_EQ(s.words, c.words) << c.why;
    EXPECT_EQ(s.trigrams, c.trigrams) << c.why;
    EXPECT_EQ(s.cost() == 0, c.trigrams == 0) << c.why;
  }
}

TEST(SpellingModel, EachLanguageHasItsTable) {
  // "її" is a Ukrainian word of letters rare to the Russian table; ы, э and ъ are not Ukrainian.
  SpellingScore ukrainian = scoreSpelling("її ціна");
  EXPECT_LT(ukrainian.ukrainian + 8 * 8, ukrainian.russian);
  EXPECT_EQ(ukrainian.cost(), ukrainian.ukrainian);
  SpellingScore russian = scoreSpelling("объявление цены");
  EXPECT_LT(russian.russian + 8 * 8, russian.ukrainian);
  EXPECT_EQ(russian.cost(), russian.russian);
}

TEST(SpellingModel, WordsCasedAsNoOneTypesThem) {
  struct Case {
    const char* text;
    std::uint32_t oddlyCased;
  };
  const Case cases[] = {
      {"отчёт", 0},       {"ОТЧЁТ", 0},
      {"Отчёт", 0},       {"НовыйФайл", 0},
      {"новыйФайл", 0},   {"ОтчётЗаМарт", 0},
      {"я", 0},           {"Я", 0},
      {"СаИН", 1},        {"фАЙ", 1},
      {"лаВ", 1},         {"рТЙЧЕФ", 1},
      {"ОТЧЁТа", 1},      {"ОтчётЗ", 1},
      {"ПРИвет", 1},      {"Отчёт ДЛя 2 СаИН", 2},
      {"ReadMe файл", 0}, {"rEADME", 0} /* Latin words are not judged */,
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scoreSpelling(c.text).oddlyCased, c.oddlyCased) << c.text;
  }
}

TEST(SpellingModel, SignsBeyondTheLetters) {
  struct Case {
    const char* text;
    std::uint32_t repeated;
    std::uint32_t oddMarks;
    std::uint32_t numbers;
  };
  const Case cases[] = {
      {"длинношеее", 0, 0, 0},         // the one Russian word with a letter three times
      {"ООО Ромашка", 0, 0, 0},        // and abbreviations
      {"\\ћммммммммммммм", 10, 0, 0},  // a wrong reading of a run of one byte
      {"Ассамблея", 0, 0, 0},          // twice is a word
      {"им€.txt", 0, 1, 0},            // "имя" through 1251>maccyr
      {"Цена 5 € за штуку", 0, 0, 0},  // a symbol beside a digit is typed
      {"»наче", 0, 2, 0},              // a closing mark before a word, and nothing opens it
      {"«Весна» и „Лето“", 0, 0, 0},   // quotation marks as typed
      {"«начок", 0, 1, 0},             // "Значок": nothing closes «
      {"Ќовый‘айл", 0, 2, 0},   // "НовыйФайл": a mark between two letters, and unclosed
      {"“аджикский", 0, 1, 0},  // "Таджикский": nothing closes “
      {"“Quoted” слово", 0, 0, 0},
      {"м’ясо", 0, 0, 0},
      {"Привет…", 0, 0, 0},
      {"№5 и № 12", 0, 0, 2},
      {"№ отчёта", 0, 0, 0},
      {"не Ї коректним", 0, 1, 0},  // "не є коректним": Ї is no word
      {"не є коректним і в", 0, 0, 0},
      {"≥_треба", 0, 1, 0},  // "і_треба"
      {"x ≥ 5", 0, 0, 0},    // no Cyrillic word: not judged
      {"є61 файлах", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const SpellingScore s = scoreSpelling(c.text);
    EXPECT_EQ(s.repeated, c.repeated) << c.text;
    EXPECT_EQ(s.oddMarks, c.oddMarks) << c.text;
    EXPECT_EQ(s.numbers, c.numbers) << c.text;
  }
}

// For every text, putting one Cyrillic letter for another changes the score of the whole text
// exactly as much as it changes the score of the run of letters around it (wordAround): the
// reader of unzip's merged letters relies on it. Checked on seeded random texts of letters,
// apostrophes, marks, blanks, digits and punctuation.
TEST(SpellingModel, ALetterChangesTheScoreOfItsRunAlone) {
  const char32_t pool[] = {U'а', U'б', U'Я', U'ё', U'і', U'ї', U'Ђ', U'ћ',  U'в', U'Г',      U'д',
                           U'й', U'к', U'л', U'м', U'п', U'a', U'Q', U'\'', U'’', U'\u0301', U' ',
                           U'_', U'-', U'5', U'№', U'«', U'»', U'“', U'≥',  U'€', U'…'};
  const char32_t letters[] = {U'а', U'б', U'в', U'г', U'д', U'й', U'к', U'Л', U'М', U'П'};
  std::mt19937 random(5);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    std::vector<std::size_t> at;  // offsets of Cyrillic letters of two bytes
    const int n = 1 + static_cast<int>(random() % 30);
    for (int k = 0; k < n; ++k) {
      const bool letter = random() % 3 == 0;
      if (letter) at.push_back(text.size());
      appendUtf8(
          text, letter ? letters[random() % std::size(letters)] : pool[random() % std::size(pool)]);
    }
    if (at.empty()) continue;
    const std::size_t offset = at[random() % at.size()];
    const auto [first, last] = wordAround(text, offset);
    ASSERT_LE(first, offset);
    ASSERT_GT(last, offset);
    std::string other = text;
    char bytes[4];
    encodeUtf8(letters[random() % std::size(letters)], bytes);
    other.replace(offset, 2, bytes, 2);
    SpellingScore expected = scoreSpelling(text);
    expected -= scoreSpelling(std::string_view(text).substr(first, last - first));
    expected += scoreSpelling(std::string_view(other).substr(first, last - first));
    const SpellingScore actual = scoreSpelling(other);
    EXPECT_EQ(actual.russian, expected.russian) << text << " / " << other;
    EXPECT_EQ(actual.ukrainian, expected.ukrainian) << text << " / " << other;
    EXPECT_EQ(actual.trigrams, expected.trigrams) << text << " / " << other;
    EXPECT_EQ(actual.oddlyCased, expected.oddlyCased) << text << " / " << other;
    EXPECT_EQ(actual.repeated, expected.repeated) << text << " / " << other;
    EXPECT_EQ(actual.oddMarks, expected.oddMarks) << text << " / " << other;
    EXPECT_EQ(actual.numbers, expected.numbers) << text << " / " << other;
  }
}

TEST(SpellingModel, CaseAndYoDoNotMatter) {
  expectSame(scoreSpelling("ПРИВЕТ"), scoreSpelling("привет"), "capitals");
  expectSame(scoreSpelling("Привет"), scoreSpelling("привет"), "a capital first");
  // ё is е to the Russian table (the word lists write е for it) and no Ukrainian letter.
  SpellingScore yo = scoreSpelling("ЁЖ ёлка");
  SpellingScore ye = scoreSpelling("еж елка");
  EXPECT_EQ(yo.russian, ye.russian);
  EXPECT_EQ(yo.trigrams, ye.trigrams);
  EXPECT_GT(yo.ukrainian, ye.ukrainian + 8 * 8);
  expectSame(scoreSpelling("ЇЖАК"), scoreSpelling("їжак"), "Ukrainian capitals");
}

TEST(SpellingModel, LettersOfOtherAlphabetsCostMore) {
  // Ђ, ў and a Latin letter inside a Cyrillic word are all the rare "other" letter.
  SpellingScore plain = scoreSpelling("дом");
  for (const char* odd : {"дђм", "дўм", "дoм" /* Latin o */}) {
    SpellingScore s = scoreSpelling(odd);
    EXPECT_EQ(s.trigrams, plain.trigrams) << odd;
    EXPECT_GT(s.cost(), plain.cost() + 8 * 8) << odd;
  }
}

// For any text: what stands between words (blanks, digits, punctuation, bytes that begin no
// character) does not change the score, and neither does the case of the letters.
TEST(SpellingModel, SeparatorsAndCaseNeverChangeTheScore) {
  const std::vector<char32_t> letters = {
      U'а', U'б', U'в', U'г', U'д', U'е', U'ё', U'ж', U'з', U'и', U'й', U'к', U'л', U'м',
      U'н', U'о', U'п', U'р', U'с', U'т', U'у', U'ф', U'х', U'ц', U'ч', U'ш', U'щ', U'ъ',
      U'ы', U'ь', U'э', U'ю', U'я', U'і', U'ї', U'є', U'ґ', U'ђ', U'ў', U'q'};
  const std::vector<std::string> separators = {" ", "_", "-", "7", ". ", "\xFF", "№", "(", "  "};
  std::mt19937 random(18);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> words(1 + random() % 5);
    for (std::string& word : words) {
      std::size_t length = 1 + random() % 9;
      for (std::size_t i = 0; i < length; ++i) appendUtf8(word, letters[random() % letters.size()]);
    }
    std::string spaced;
    std::string other;
    std::string upper;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) {
        spaced += " ";
        other += separators[random() % separators.size()];
        upper += " ";
      }
      spaced += words[i];
      other += words[i];
      // Capitals only: a capital after a small letter would begin a camel-case word.
      for (std::size_t at = 0; at < words[i].size();) {
        DecodedChar d = decodeUtf8(std::string_view(words[i]).substr(at));
        at += d.size;
        char32_t c = d.codePoint;
        if (c >= U'а' && c <= U'я')
          c -= 0x20;
        else if (c >= U'ѐ' && c <= U'џ')
          c -= 0x50;
        else if (c == U'ґ')
          c = U'Ґ';
        else if (c == U'q')
          c = U'Q';
        appendUtf8(upper, c);
      }
    }
    SpellingScore s = scoreSpelling(spaced);
    expectSame(scoreSpelling(other), s, other);
    expectSame(scoreSpelling(upper), s, upper);
  }
}

}  // namespace
}  // namespace cyrfix
