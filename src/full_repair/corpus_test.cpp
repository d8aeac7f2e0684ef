// The full repair measured on real words from the Debian hunspell dictionaries:
//  - Russian words (hunspell-ru), damaged as the old macOS unpackers damage them (written in
//    code page 866, read back as Mac OS Roman, stored decomposed), each decided alone: at
//    least 99.9% of the words of four letters or more come back exactly, and at most 0.05% of
//    all words come back as another name. A word of three letters or fewer is counted apart:
//    other paths read such a damaged name as another short word ("РФ" through 866>mac is "ко"
//    through 1251>1252), so alone it stays unsure and its folder settles it. (The spelling
//    model was built from these word lists, so this is no measure of text it has not seen:
//    decision_corpus_test.cpp is.)
//  - accented German, French and Spanish words (hunspell-de-de, hunspell-fr, hunspell-es),
//    composed and decomposed, must be left alone: at most 0.01% changed.
// The dictionaries also list single letters ("ä", "ü", "à", "ó", ...): such a name is left
// alone (a lone letter cannot tell a damaged Cyrillic letter from a genuine accent), and the
// bound holds over every entry, single letters included.
// A missing dictionary skips the test with the package to install. The sample is seeded;
// CYRFIX_CORPUS_SEED replays another one.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "full_repair/full_repair.h"
#include "full_repair/hunspell_words.h"
#include "shared/utf8.h"

namespace cyrfix {
#include "full_repair/code_page_tables.inc"

namespace {

constexpr std::size_t kRussianSample = 20'000;
constexpr std::uint32_t kDefaultSeed = 866;
constexpr double kMinRussianRepaired = 0.999;  // of the words of four letters or more
constexpr double kMaxRussianWrong = 0.0005;    // of every word
constexpr std::size_t kShortLetters = 3;
constexpr double kMaxGenuineChanged = 0.0001;
const char* const kExtensions[] = {"",     ".txt", ".jpg", ".docx", ".pdf",   ".xlsx",
                                   ".mp3", ".zip", ".png", ".doc",  ".tar.gz"};

using Normalizer = utf8proc_uint8_t* (*)(const utf8proc_uint8_t*);

std::string normalize(const std::string& text, Normalizer form) {
  utf8proc_uint8_t* out = form(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  std::string result = out != nullptr ? reinterpret_cast<char*>(out) : text;
  std::free(out);
  return result;
}

enum class Casing { kLower, kCapitalized, kUpper };

std::string withCasing(const std::string& word, Casing casing) {
  std::string out;
  bool first = true;
  for (std::size_t at = 0; at < word.size();) {
    DecodedChar d = decodeUtf8(std::string_view(word).substr(at));
    at += d.size;
    auto c = static_cast<utf8proc_int32_t>(d.codePoint);
    bool upper = casing == Casing::kUpper || (casing == Casing::kCapitalized && first);
    appendUtf8(out, static_cast<char32_t>(upper ? utf8proc_toupper(c) : utf8proc_tolower(c)));
    first = false;
  }
  return out;
}

/// The damage: the name written in code page 866, read back as Mac OS Roman, decomposed.
/// Nothing when the name holds a character that code page 866 does not have.
std::optional<std::string> damage(const std::string& name) {
  std::optional<std::string> cp866 = iconvConvert(name, "CP866", "UTF-8");
  if (!cp866) return std::nullopt;
  std::string macRoman;
  for (char byte : *cp866) {
    auto b = static_cast<unsigned char>(byte);
    appendUtf8(macRoman, b < 0x80 ? char32_t{b} : kMacRomanUpperHalf[b - 0x80]);
  }
  return normalize(macRoman, utf8proc_NFD);
}

std::size_t utf8Length(const std::string& word) {
  std::size_t n = 0;
  for (char c : word) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::uint32_t seed() {
  const char* env = std::getenv("CYRFIX_CORPUS_SEED");
  return env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : kDefaultSeed;
}

TEST(FullRepairCorpus, DamagedRussianWordsComeBackWhole) {
  std::optional<std::vector<std::string>> words = readDictionary("ru_RU");
  if (!words) GTEST_SKIP() << "no ru_RU dictionary in " << dictionaryDir() << " (hunspell-ru)";

  std::vector<std::string> encodable;
  std::size_t notEncodable = 0;
  for (const std::string& word : *words) {
    // All three casings must fit code page 866 (it has every Russian letter in both cases).
    bool fits = true;
    for (Casing casing : {Casing::kLower, Casing::kCapitalized, Casing::kUpper}) {
      fits = fits && iconvConvert(withCasing(word, casing), "CP866", "UTF-8").has_value();
    }
    if (fits) {
      encodable.push_back(word);
    } else {
      ++notEncodable;
    }
  }
  ASSERT_GE(encodable.size(), kRussianSample);

  std::uint32_t s = seed();
  std::mt19937 random(s);
  std::vector<std::string> sample;
  std::ranges::sample(encodable, std::back_inserter(sample), kRussianSample, random);
  std::uniform_int_distribution<std::size_t> pickExtension(0, std::size(kExtensions) - 1);

  struct Tally {
    std::size_t names = 0, whole = 0, wrong = 0;
    std::vector<std::string> missed;
  };
  Tally longer, shorter;  // words of four letters or more; of three or fewer
  for (const std::string& word : sample) {
    Tally& t = utf8Length(word) > kShortLetters ? longer : shorter;
    for (Casing casing : {Casing::kLower, Casing::kCapitalized, Casing::kUpper}) {
      std::string original =
          normalize(withCasing(word, casing) + kExtensions[pickExtension(random)], utf8proc_NFC);
      std::string damaged = *damage(original);
      std::optional<std::string> repaired = fullRepair(damaged);
      ++t.names;
      if (repaired == original) {
        ++t.whole;
        continue;
      }
      t.wrong += repaired.has_value();
      if (t.missed.size() < 10) {
        t.missed.push_back(original + " -> " + repaired.value_or("(stays) " + damaged));
      }
    }
  }
  auto share = [](std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
  };
  std::cout << "hunspell-ru, seed " << s << "; " << notEncodable << " of " << words->size()
            << " dictionary words left out: not in code page 866\n";
  for (const auto& [label, t] : {std::pair<const char*, const Tally&>{"4 letters or more", longer},
                                 {"3 letters or fewer", shorter}}) {
    std::cout << "  " << label << ": " << t.whole << " of " << t.names << " come back whole ("
              << 100 * share(t.whole, t.names) << "%), " << t.wrong << " wrong, "
              << t.names - t.whole - t.wrong << " stay\n";
    for (const std::string& m : t.missed) std::cout << "    missed: " << m << "\n";
  }
  EXPECT_GE(share(longer.whole, longer.names), kMinRussianRepaired)
      << "replay with CYRFIX_CORPUS_SEED=" << s;
  EXPECT_LE(share(longer.wrong + shorter.wrong, longer.names + shorter.names), kMaxRussianWrong)
      << "replay with CYRFIX_CORPUS_SEED=" << s;
}

TEST(FullRepairCorpus, AccentedGermanFrenchSpanishWordsAreLeftAlone) {
  struct Dictionary {
    const char* name;
    const char* package;
  };
  const Dictionary dictionaries[] = {
      {"de_DE", "hunspell-de-de"}, {"fr", "hunspell-fr"}, {"es_ES", "hunspell-es"}};
  std::size_t names = 0;
  std::size_t changed = 0;
  std::vector<std::string> examples;
  for (const Dictionary& d : dictionaries) {
    std::optional<std::vector<std::string>> words = readDictionary(d.name);
    if (!words)
      GTEST_SKIP() << "no " << d.name << " dictionary in " << dictionaryDir() << " (" << d.package
                   << ")";
    std::unordered_set<std::string> seen;
    std::size_t accented = 0;
    std::size_t changedHere = 0;
    for (const std::string& word : *words) {
      if (std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        continue;
      if (!seen.insert(word).second) continue;
      ++accented;
      for (Normalizer form : {utf8proc_NFC, utf8proc_NFD}) {
        std::string name = normalize(word, form);
        std::optional<std::string> repaired = fullRepair(name);
        ++names;
        if (repaired) {
          ++changedHere;
          if (examples.size() < 20) examples.push_back(word + " -> " + *repaired);
        }
      }
    }
    changed += changedHere;
    std::cout << d.package << ": " << accented << " accented words, " << changedHere
              << " of their names changed\n";
  }
  double share = static_cast<double>(changed) / static_cast<double>(names);
  std::cout << "German, French, Spanish: " << changed << " of " << names
            << " names (composed and decomposed) changed (" << share * 100 << "%)\n";
  for (const std::string& e : examples) std::cout << "  changed: " << e << "\n";
  EXPECT_LE(share, kMaxGenuineChanged);
}

}  // namespace
}  // namespace cyrfix
