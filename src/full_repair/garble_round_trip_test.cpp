// Round trip through every garble path: random names made of real Russian words (hunspell-ru)
// and, for the paths that write code page 1251 or UTF-8, Ukrainian words (hunspell-uk), in mixed
// case, with digits, blanks, "ё", "№" and extensions, are garbled as the path garbles them
// (garble_test_support.h) and must be among the candidates of the damaged name, under their
// path. The one exception is a name holding a letter that unzip's table loses (dropped, or
// written as ASCII): those are counted by letter and must be all that is missed.
//
// The sample is seeded; CYRFIX_CORPUS_SEED replays another one. A missing dictionary skips
// the test with the package to install.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_test_support.h"
#include "full_repair/hunspell_words.h"
#include "full_repair/script_guard.h"
#include "full_repair/unzip_table.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

constexpr std::size_t kNamesPerPath = 4000;
constexpr std::uint32_t kDefaultSeed = 18;
const char* const kExtensions[] = {"",     ".txt", ".jpg", ".docx", ".pdf", ".xlsx",
                                   ".mp3", ".zip", ".png", ".doc",  ".JPG", ".tar.gz"};
const char* const kSeparators[] = {" ", " ", " ", "_", "-", " - ", ", ", ". "};
const char* const kNumbers[] = {" 2019", " №5", "№ 12 ", " (2)",
                                " 1",    "_03", " № 7",  " 10.05.2021"};

std::uint32_t seed() {
  const char* env = std::getenv("CYRFIX_CORPUS_SEED");
  return env != nullptr ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : kDefaultSeed;
}

std::string nfd(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

std::vector<char32_t> chars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar d = decodeUtf8(text.substr(at));
    out.push_back(d.codePoint);
    at += d.size;
  }
  return out;
}

/// The words of a dictionary that a name may be made of: two letters or more, Cyrillic letters
/// and inner apostrophes or hyphens only.
struct Words {
  std::vector<std::string> all;
  std::vector<std::string> withYo;  // holding "ё", so that every sample has enough of them
};

std::optional<Words> usableWords(const std::string& dictionary) {
  std::optional<std::vector<std::string>> words = readDictionary(dictionary);
  if (!words) return std::nullopt;
  std::set<std::string> seen;
  Words usable;
  for (const std::string& word : *words) {
    const std::vector<char32_t> cs = chars(word);
    if (cs.size() < 2 || !isCyrillicLetter(cs.front()) || !isCyrillicLetter(cs.back())) continue;
    if (!std::ranges::all_of(
            cs, [](char32_t c) { return isCyrillicLetter(c) || c == '\'' || c == '-'; }))
      continue;
    if (!seen.insert(word).second) continue;
    usable.all.push_back(word);
    if (word.find("ё") != std::string::npos) usable.withYo.push_back(word);
  }
  return usable;
}

enum class Casing { kLower, kCapitalized, kUpper };

std::string withCasing(const std::string& word, Casing casing) {
  std::string out;
  bool first = true;
  for (char32_t c : chars(word)) {
    const auto cp = static_cast<utf8proc_int32_t>(c);
    const bool upper = casing == Casing::kUpper || (casing == Casing::kCapitalized && first);
    appendUtf8(out, static_cast<char32_t>(upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp)));
    first = false;
  }
  return out;
}

/// A name as people give them: one to three words, mixed case, sometimes a number or "№",
/// sometimes a word with "ё", an extension or none.
std::string makeName(const Words& words, std::mt19937& random) {
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
  const std::size_t count = 1 + pick(3);
  const std::size_t yoAt = !words.withYo.empty() && chance(0.25) ? pick(count) : count;
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) name += kSeparators[pick(std::size(kSeparators))];
    const std::string& word =
        i == yoAt ? words.withYo[pick(words.withYo.size())] : words.all[pick(words.all.size())];
    const double c = std::uniform_real_distribution<double>(0, 1)(random);
    name += withCasing(word, c < 0.5   ? Casing::kLower
                             : c < 0.8 ? Casing::kCapitalized
                                       : Casing::kUpper);
  }
  if (chance(0.3)) name += kNumbers[pick(std::size(kNumbers))];
  name += kExtensions[pick(std::size(kExtensions))];
  return name;
}

/// The characters of `original` that unzip's table loses on `path`, or nothing for the other
/// paths: those it writes as ASCII or drops, and "№" where it shares its byte with letters
/// (the reading takes the letter).
std::string lostLetters(const std::string& original, GarblePath path) {
  const GarblePathInfo& info = garblePathInfo(path);
  if (info.readAs != ReadAs::kUnzip || info.writtenIn == WrittenIn::kUtf8) return "";
  std::string lost;
  for (char32_t c : chars(original)) {
    std::string one;
    appendUtf8(one, c);
    std::optional<std::string> written = garble_test::writeIn(one, info.writtenIn);
    if (!written || written->size() != 1) continue;
    const auto byte = static_cast<std::uint8_t>((*written)[0]);
    if (byte < 0x80) continue;
    const int image = unzipImage(byte);
    bool mergedWithLetters = false;
    if (image >= 0x80 && !isCyrillicLetter(c)) {
      for (std::uint8_t other : unzipSources(static_cast<std::uint8_t>(image))) {
        mergedWithLetters |= isCyrillicLetter(decodeUpperByte(info.writtenIn, other));
      }
    }
    if (image < 0x80 || mergedWithLetters) lost += one;
  }
  return lost;
}

struct PathTally {
  std::size_t names = 0;        // garbled names tried
  std::size_t unchanged = 0;    // the damage left the name as it was: nothing to repair
  std::size_t restored = 0;     // the original is among the candidates, under its path
  std::size_t candidates = 0;   // candidates over every restored name
  std::size_t alone = 0;        // names whose only candidate is the original
  std::size_t ambiguous = 0;    // names whose candidate has choices
  std::size_t choices = 0;      // letters with choices, over those names
  std::size_t mostChoices = 0;  // the most in one name
  std::size_t validUtf8 = 0;    // raw or unzip damage that is valid UTF-8 by chance
  std::map<std::string, std::size_t> lostBy;  // missed names by the letter the table lost
  std::vector<std::string> missed;            // anything else: must stay empty
};

TEST(GarbleRoundTrip, EveryPathGivesTheOriginalBack) {
  std::optional<Words> russian = usableWords("ru_RU");
  if (!russian) GTEST_SKIP() << "no ru_RU dictionary in " << dictionaryDir() << " (hunspell-ru)";
  std::optional<Words> ukrainian = usableWords("uk_UA");
  if (!ukrainian) GTEST_SKIP() << "no uk_UA dictionary in " << dictionaryDir() << " (hunspell-uk)";

  const std::uint32_t s = seed();
  std::mt19937 random(s);
  std::vector<Candidate> found;
  std::size_t totalMissed = 0;
  for (const GarblePathInfo& info : garblePaths()) {
    PathTally tally;
    const bool ukrainianToo =
        info.writtenIn == WrittenIn::kCp1251 || info.writtenIn == WrittenIn::kUtf8;
    for (std::size_t i = 0; i < kNamesPerPath; ++i) {
      const Words& words = ukrainianToo && i % 2 == 1 ? *ukrainian : *russian;
      const std::string original = makeName(words, random);
      std::optional<std::string> damaged = garble_test::garble(original, info.path);
      if (!damaged) continue;  // a Ukrainian letter that the code page lacks
      ++tally.names;
      if (*damaged == original) {
        ++tally.unchanged;
        continue;
      }
      // A Mac stores names decomposed; elsewhere, some names arrive decomposed too.
      if (isValidUtf8(*damaged) && (info.readAs == ReadAs::kMacRoman || i % 4 == 0)) {
        *damaged = nfd(*damaged);
      }
      candidates(*damaged, PathSet::all(), found);
      const auto hit = std::ranges::find_if(found, [&](const Candidate& c) {
        return c.paths.contains(info.path) && hasReading(c, original);
      });
      if (hit != found.end()) {
        ++tally.restored;
        tally.candidates += found.size();
        if (found.size() == 1 && hit->ambiguities.empty()) ++tally.alone;
        if (!hit->ambiguities.empty()) ++tally.ambiguous;
        tally.choices += hit->ambiguities.size();
        tally.mostChoices = std::max(tally.mostChoices, hit->ambiguities.size());
        continue;
      }
      const std::string lost = lostLetters(original, info.path);
      if (!lost.empty()) {
        ++tally.lostBy[std::string(lost, 0, decodeUtf8(lost).size)];
        continue;
      }
      // The bytes of a raw or unzip name can form valid UTF-8 by chance ("свечка" in code page
      // 866 is E1 A2 A5 E7 AA A0, two CJK characters): such a name is taken for what it says.
      if ((info.readAs == ReadAs::kRaw || info.readAs == ReadAs::kUnzip) && isValidUtf8(*damaged)) {
        ++tally.validUtf8;
        continue;
      }
      tally.missed.push_back(original);
    }
    const std::size_t damagedNames = tally.names - tally.unchanged;
    std::cout << info.name << ": " << tally.restored << " of " << damagedNames
              << " damaged names restored";
    if (tally.unchanged != 0) std::cout << " (" << tally.unchanged << " more left as they were)";
    std::cout << ", "
              << static_cast<double>(tally.candidates) / std::max<std::size_t>(tally.restored, 1)
              << " candidates each, the original alone for " << tally.alone << ", with choices for "
              << tally.ambiguous;
    if (tally.ambiguous != 0) {
      std::cout << " (" << static_cast<double>(tally.choices) / static_cast<double>(tally.ambiguous)
                << " letters with choices each, at most " << tally.mostChoices << ")";
    }
    if (tally.validUtf8 != 0) std::cout << "; " << tally.validUtf8 << " valid UTF-8 by chance";
    std::size_t lost = 0;
    for (const auto& [letter, n] : tally.lostBy) lost += n;
    if (lost != 0) {
      std::cout << "; " << lost << " lost a character to unzip's table:";
      for (const auto& [letter, n] : tally.lostBy) std::cout << " " << letter << " " << n;
    }
    std::cout << "\n";
    for (std::size_t k = 0; k < std::min<std::size_t>(tally.missed.size(), 10); ++k) {
      std::cout << "  missed: " << tally.missed[k] << "\n";
    }
    totalMissed += tally.missed.size();
    EXPECT_GT(tally.restored, 0u) << info.name;
  }
  EXPECT_EQ(totalMissed, 0u) << "replay with CYRFIX_CORPUS_SEED=" << s;
}

}  // namespace
}  // namespace cyrfix
