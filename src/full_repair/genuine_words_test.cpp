// Genuine words from the hunspell dictionaries that Debian packages, composed and decomposed,
// through the candidates of every path:
//  - accented words of the languages written in Latin or Greek letters give a candidate for
//    at most 1 in 10,000 names (the few that read as Cyrillic letters through some path are
//    left for the decision by the letters of the language to refuse);
//  - correct Russian, Ukrainian and Bulgarian words give candidates through 1251>maccyr alone
//    (their capitals and "ё" are other Cyrillic letters in Mac Cyrillic), and through no other
//    path.
// Each dictionary gives a seeded sample of its words beyond ASCII (CYRFIX_CORPUS_SEED replays
// another); one that is not installed is left out and named.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/hunspell_words.h"

namespace cyrfix {
namespace {

constexpr double kMaxGenuineWithCandidates = 0.0001;
constexpr std::size_t kWordsPerDictionary = 20'000;
constexpr std::uint32_t kDefaultSeed = 18;

std::uint32_t seed() {
  const char* env = std::getenv("CYRFIX_CORPUS_SEED");
  return env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : kDefaultSeed;
}

std::string normalized(const std::string& word, bool decomposed) {
  const auto* in = reinterpret_cast<const utf8proc_uint8_t*>(word.c_str());
  utf8proc_uint8_t* out = decomposed ? utf8proc_NFD(in) : utf8proc_NFC(in);
  std::string result = out != nullptr ? reinterpret_cast<char*>(out) : word;
  std::free(out);
  return result;
}

struct Tally {
  std::size_t names = 0;
  std::size_t withCandidates = 0;
  PathSet paths;
  std::vector<std::string> examples;
};

/// A sample of the words of each dictionary beyond ASCII, composed and decomposed, through
/// every path.
Tally tally(const std::vector<std::string>& dictionaries, std::vector<std::string>& missing) {
  Tally t;
  std::vector<Candidate> found;
  std::mt19937 random(seed());
  for (const std::string& name : dictionaries) {
    std::optional<std::vector<std::string>> words = readDictionary(name);
    if (!words) {
      missing.push_back(name);
      continue;
    }
    std::set<std::string> distinct;
    for (const std::string& word : *words) {
      if (!std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        distinct.insert(word);
    }
    std::vector<std::string> sample;
    std::ranges::sample(distinct, std::back_inserter(sample), kWordsPerDictionary, random);
    for (const std::string& word : sample) {
      for (bool decomposed : {false, true}) {
        candidates(normalized(word, decomposed), PathSet::all(), found);
        ++t.names;
        if (found.empty()) continue;
        ++t.withCandidates;
        for (const Candidate& c : found) t.paths = t.paths | c.paths;
        if (t.examples.size() < 12 && !decomposed) {
          t.examples.push_back(word + " -> " + found[0].name + " (" +
                               std::string(garblePathName(found[0].path)) + ")");
        }
      }
    }
  }
  return t;
}

void print(const char* what, const Tally& t, const std::vector<std::string>& missing) {
  std::cout << what << ": " << t.withCandidates << " of " << t.names
            << " names give a candidate, through";
  for (const GarblePathInfo& info : garblePaths()) {
    if (t.paths.contains(info.path)) std::cout << " " << info.name;
  }
  std::cout << "\n";
  for (const std::string& e : t.examples) std::cout << "  " << e << "\n";
  if (!missing.empty()) {
    std::cout << "  not installed:";
    for (const std::string& m : missing) std::cout << " " << m;
    std::cout << "\n";
  }
}

TEST(GenuineWords, LatinAndGreekWordsRarelyReadAsDamage) {
  std::vector<std::string> missing;
  const Tally t = tally({"de_DE", "fr", "es_ES", "pt_PT", "it_IT", "pl_PL", "cs_CZ", "sk_SK",
                         "hu_HU", "ro_RO", "tr_TR", "sv_SE", "nl", "da_DK", "el_GR"},
                        missing);
  if (t.names == 0) GTEST_SKIP() << "no dictionary installed (hunspell-de-de, hunspell-fr, ...)";
  print("Latin and Greek letters", t, missing);
  EXPECT_LE(static_cast<double>(t.withCandidates), kMaxGenuineWithCandidates * t.names);
}

TEST(GenuineWords, CyrillicWordsGiveCandidatesThroughMacCyrillicAlone) {
  std::vector<std::string> missing;
  const Tally t = tally({"ru_RU", "uk_UA", "bg_BG"}, missing);
  if (t.names == 0) GTEST_SKIP() << "no dictionary installed (hunspell-ru, hunspell-uk, ...)";
  print("Cyrillic letters", t, missing);
  EXPECT_TRUE(t.paths == PathSet() || t.paths == PathSet(GarblePath::k1251MacCyrillic));
}

}  // namespace
}  // namespace cyrfix
