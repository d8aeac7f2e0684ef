#include "full_repair/name_judgement.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <limits>

#include "full_repair/code_pages.h"
#include "full_repair/script_guard.h"
#include "full_repair/spelling_model.h"
#include "shared/utf8.h"

namespace cyrfix {

namespace {

/// Whether every path of `paths` writes in a code page without the Ukrainian letters.
bool russianOnly(PathSet paths) {
  for (const GarblePathInfo& info : garblePaths()) {
    if (paths.contains(info.path) && info.writtenIn != WrittenIn::kCp866 &&
        info.writtenIn != WrittenIn::kKoi8r) {
      return false;
    }
  }
  return true;
}

/// The gain of a text whose score is `s` (see spellingGain).
int gainOf(const SpellingScore& s, bool russianOnly) {
  const int cost = static_cast<int>(russianOnly ? s.russian : s.cost());
  return static_cast<int>(s.letters()) * decision::kCreditPerLetter - cost -
         static_cast<int>(s.oddlyCased) * decision::kCasePenalty -
         static_cast<int>(s.repeated) * decision::kRepeatPenalty -
         static_cast<int>(s.oddMarks) * decision::kOddMarkPenalty +
         static_cast<int>(s.numbers) * decision::kNumberCredit;
}

/// The gain given to a candidate that is no reading of the name: below every real one.
constexpr int kUnfitGain = std::numeric_limits<int>::min() / 4;

/// The score of a candidate while the readings of its merged letters are tried: the whole
/// name's, kept up to date one run of letters at a time (see wordAround).
class ReadingScore {
 public:
  ReadingScore(const std::string& name, const std::vector<Ambiguity>& ambiguities)
      : name_(name), whole_(scoreSpelling(name)) {
    runs_.reserve(ambiguities.size());
    for (const Ambiguity& a : ambiguities) runs_.push_back(wordAround(name, a.offset));
  }
  /// The score of the whole name as set last.
  const SpellingScore& whole() const { return whole_; }
  /// The score of run `i` as the name holds it now.
  SpellingScore run(std::size_t i) const {
    return scoreSpelling(
        std::string_view(name_).substr(runs_[i].first, runs_[i].second - runs_[i].first));
  }
  /// The whole name's score after run `i` changed from `before` to `after`.
  SpellingScore with(const SpellingScore& before, const SpellingScore& after) const {
    SpellingScore s = whole_;
    s -= before;
    s += after;
    return s;
  }
  void set(const SpellingScore& whole) { whole_ = whole; }

 private:
  const std::string& name_;
  SpellingScore whole_;
  std::vector<std::pair<std::size_t, std::size_t>> runs_;
};

/// Writes into `name` the reading of each of unzip's merged letters that spells best: one
/// letter at a time, the others held, until a pass changes nothing. Starts from choice 0 of
/// each, which the candidate holds.
void chooseReadings(std::string& name, const std::vector<Ambiguity>& ambiguities, bool russian) {
  constexpr int kMaxPasses = 3;
  ReadingScore score(name, ambiguities);
  int best = gainOf(score.whole(), russian);
  std::vector<std::size_t> chosen(ambiguities.size(), 0);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < ambiguities.size(); ++i) {
      const Ambiguity& a = ambiguities[i];
      const SpellingScore before = score.run(i);
      SpellingScore bestRun = before;
      for (std::size_t choice = 0; choice < a.count; ++choice) {
        if (choice == chosen[i]) continue;
        chooseReading(name, a, choice);
        const SpellingScore after = score.run(i);
        const int gain = gainOf(score.with(before, after), russian);
        if (gain > best) {
          best = gain;
          chosen[i] = choice;
          bestRun = after;
          changed = true;
        }
      }
      chooseReading(name, a, chosen[i]);
      score.set(score.with(before, bestRun));
    }
    if (!changed) break;
  }
}

/// How much better the reading that chooseReadings wrote into `name` spells than the best
/// reading that differs from it in one merged letter.
int readingMargin(std::string& name, const std::vector<Ambiguity>& ambiguities, bool russian) {
  const ReadingScore score(name, ambiguities);
  const int best = gainOf(score.whole(), russian);
  int runnerUp = std::numeric_limits<int>::min();
  for (std::size_t i = 0; i < ambiguities.size(); ++i) {
    const Ambiguity& a = ambiguities[i];
    char bytes[kMaxUtf8Length];
    const std::size_t size =
        encodeUtf8(decodeUtf8(std::string_view(name).substr(a.offset)).codePoint, bytes);
    const std::string chosen(bytes, size);
    const SpellingScore before = score.run(i);
    for (std::size_t choice = 0; choice < a.count; ++choice) {
      chooseReading(name, a, choice);
      if (name.compare(a.offset, size, chosen) != 0) {
        runnerUp = std::max(runnerUp, gainOf(score.with(before, score.run(i)), russian));
      }
    }
    name.replace(a.offset, size, chosen);
  }
  return runnerUp == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max()
                                                     : best - runnerUp;
}

/// Whether `c` is a letter of the Russian or Ukrainian alphabet.
bool isRussianOrUkrainian(char32_t c) {
  const char32_t lower = c >= 0x410 && c <= 0x42F ? c + 0x20 : c;
  if (lower >= 0x430 && lower <= 0x44F) return true;  // а-я
  switch (c) {
    case U'ё':
    case U'Ё':
    case U'і':
    case U'І':
    case U'ї':
    case U'Ї':
    case U'є':
    case U'Є':
    case U'ґ':
    case U'Ґ':
      return true;
    default:
      return false;
  }
}

bool isLowerLetter(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL;
}
bool isLetter(char32_t c) {
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}
bool isUpperLetter(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU;
}

/// Whether a reading of 1251 through unzip's table holds a letter that the table lost: unzip
/// writes the bytes of box drawing as ASCII ("+", "=", "-", "_"), and most capitals of 1251
/// and "т" are such bytes, so "часть" arrives as "час=ь" and "Глобальные" as "+лобальные".
/// A "+" or "=" against a Cyrillic letter is taken for such a letter, and so is a "-" or "_"
/// that begins a Cyrillic word ("Вибір-Виведених" arrives as "-ибюр--иведених"); between two
/// words "-" and "_" join them as often as they stand for a letter, and are left alone. No
/// letter of 866 is such a byte.
bool lostALetterToUnzip(const ScoredCandidate& c) {
  if (c.paths != PathSet(GarblePath::k1251Unzip)) return false;
  auto cyrillicAt = [&](std::size_t at) {
    return at < c.name.size() &&
           isCyrillicLetter(decodeUtf8(std::string_view(c.name).substr(at)).codePoint);
  };
  auto cyrillicBefore = [&](std::size_t at) {
    if (at == 0) return false;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(c.name[start]) & 0xC0) == 0x80) --start;
    return cyrillicAt(start);
  };
  for (std::size_t at = 0; at < c.name.size(); ++at) {
    const char ch = c.name[at];
    if ((ch == '+' || ch == '=') && (cyrillicBefore(at) || cyrillicAt(at + 1))) return true;
    const bool wordStart =
        at == 0 || c.name[at - 1] == ' ' || c.name[at - 1] == '-' || c.name[at - 1] == '_';
    if ((ch == '-' || ch == '_') && wordStart && cyrillicAt(at + 1)) return true;
  }
  return false;
}

/// Whether a repaired name (NFC, holding a Cyrillic letter or "№", as the guard makes every
/// candidate) certainly stays, found without weighing it: of the characters it may hold, only
/// code page 1251 read as Mac Cyrillic has those, so 1251>maccyr alone can give it a
/// candidate, and that candidate is none, or no reading of it (fitsAsIs), as soon as one
/// character becomes one the guard refuses or a letter of another alphabet ("П" becomes "Џ").
bool staysThroughMacCyrillic(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const DecodedChar d = decodeUtf8(name.substr(at));
    at += d.size;
    if (d.codePoint < 0x80) continue;
    const int byte = encodeUpperChar(ReadAs::kMacCyrillic, d.codePoint);
    if (byte < 0) return true;
    const char32_t reading = decodeUpperByte(WrittenIn::kCp1251, static_cast<unsigned char>(byte));
    if (reading == d.codePoint) continue;
    if (reading == 0 || !isRepairCharacter(reading)) return true;
    if (isCyrillicLetter(reading) && !isRussianOrUkrainian(reading)) return true;
  }
  return false;
}

/// ScoredCandidate::fitsAsIs for a name that is Cyrillic as it is. Compares the two character
/// by character when they have as many (1251>maccyr, the one path from Cyrillic to Cyrillic,
/// changes one character into one).
bool fitsAsIs(std::string_view name, std::string_view candidate) {
  constexpr std::size_t kMaxChars = 256;
  std::array<char32_t, kMaxChars> a;
  std::array<char32_t, kMaxChars> b;
  std::size_t n = 0;
  std::size_t m = 0;
  for (std::size_t at = 0; at < name.size() && n < kMaxChars; ++n) {
    const DecodedChar d = decodeUtf8(name.substr(at));
    a[n] = d.codePoint;
    at += d.size;
  }
  for (std::size_t at = 0; at < candidate.size() && m < kMaxChars; ++m) {
    const DecodedChar d = decodeUtf8(candidate.substr(at));
    b[m] = d.codePoint;
    at += d.size;
  }
  if (n != m) return true;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (isCyrillicLetter(b[i]) && !isRussianOrUkrainian(b[i])) return false;
    if (i > 0 && isUpperLetter(b[i]) && isLowerLetter(a[i]) && isLowerLetter(b[i - 1])) {
      // A hump of camel case: the candidate's word must begin with a capital that the path
      // made too ("НовыйФайл" damaged is "Ќовый‘айл"), not with a letter the name had.
      std::size_t start = i;
      while (start > 0 && isLetter(b[start - 1])) --start;
      if (a[start] == b[start] || !isUpperLetter(b[start])) return false;
    }
  }
  return true;
}

}  // namespace

Gain spellingGain(std::string_view text, bool russianOnly) {
  const SpellingScore s = scoreSpelling(text);
  return {gainOf(s, russianOnly), s.letters()};
}

NameJudgement::NameJudgement(std::string_view name, PathSet allowed,
                             std::vector<Candidate>& scratch, std::optional<Gain> asIs)
    : allowed_(allowed) {
  candidates(name, allowed, scratch);
  if (scratch.empty()) return;
  if (asIs) {
    if (asIs->letters > 0) asIs_ = asIs;
  } else if (isValidUtf8(name)) {
    Gain g = spellingGain(name, false);
    if (g.letters > 0) asIs_ = g;
  }
  options_.reserve(scratch.size());
  for (Candidate& c : scratch) {
    const bool russian = russianOnly(c.paths);
    ScoredCandidate scored{std::move(c.name), c.path, c.paths, 0, 0};
    if (asIs_ && !fitsAsIs(name, scored.name)) {
      // No reading of this name, whatever it spells (see fitsAsIs): not worth scoring.
      scored.fitsAsIs = false;
      scored.gain = scored.gainAsName = kUnfitGain;
      options_.push_back(std::move(scored));
      continue;
    }
    if (!c.ambiguities.empty()) {
      chooseReadings(scored.name, c.ambiguities, russian);
      scored.guessed = readingMargin(scored.name, c.ambiguities, russian) < decision::kReading;
    }
    scored.guessed = scored.guessed || lostALetterToUnzip(scored);
    const SpellingScore score = scoreSpelling(scored.name);
    scored.gain = gainOf(score, russian);
    scored.gainAsName = russian ? gainOf(score, false) : scored.gain;
    scored.letters = score.letters();
    options_.push_back(std::move(scored));
  }
  dropByteReadingsOfUtf8();
  // The best first; among equals, the first path (the commonest) first.
  std::stable_sort(
      options_.begin(), options_.end(),
      [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.gain > b.gain; });
}

void NameJudgement::dropByteReadingsOfUtf8() {
  const auto utf8 = std::find_if(options_.begin(), options_.end(), [](const ScoredCandidate& c) {
    return c.paths.contains(GarblePath::kUtf8Unzip);
  });
  if (utf8 == options_.end() || utf8->letters < kUtf8PairsThatSettle ||
      utf8->gain < decision::kFolderAccept) {
    return;
  }
  const PathSet raw = PathSet(GarblePath::kRaw866) | PathSet(GarblePath::kRaw1251) |
                      PathSet(GarblePath::kRawKoi8r);
  std::erase_if(options_, [&](const ScoredCandidate& c) { return (c.paths & raw) == c.paths; });
}

const ScoredCandidate* NameJudgement::bestThrough(GarblePath path) const {
  for (const ScoredCandidate& c : options_) {
    if (c.paths.contains(path)) return &c;
  }
  return nullptr;
}

bool NameJudgement::beatsAsIs(const ScoredCandidate& candidate, int margin) const {
  return !asIs_ || (candidate.fitsAsIs && candidate.letters >= asIs_->letters &&
                    candidate.gain - asIs_->gain >= margin);
}

bool NameJudgement::changesAlone(const ScoredCandidate& repaired, PathSet allowed,
                                 std::vector<Candidate>& scratch) {
  if (!allowed.contains(GarblePath::k1251MacCyrillic) || staysThroughMacCyrillic(repaired.name)) {
    return false;
  }
  return NameJudgement(repaired.name, allowed, scratch, Gain{repaired.gainAsName, repaired.letters})
      .aloneOnce()
      .name.has_value();
}

Outcome NameJudgement::alone(std::vector<Candidate>& scratch) const {
  Outcome once = aloneOnce();
  if (once.name && changesAlone(options_.front(), allowed_, scratch)) {
    return {std::nullopt, std::nullopt, kWhyUnsure};
  }
  return once;
}

Outcome NameJudgement::aloneOnce(bool evenIfGuessed) const {
  if (options_.empty()) return {std::nullopt, std::nullopt, kWhyNotDamaged};
  const ScoredCandidate& best = options_.front();
  if (best.letters == 0 || !beatsAsIs(best)) {
    return {std::nullopt, std::nullopt, kWhyNotDamaged};
  }
  if (best.guessed && !evenIfGuessed) return {std::nullopt, std::nullopt, kWhyUnsure};
  const bool isShort = best.letters <= decision::kShortLetters;
  const int bar = isShort ? decision::kAcceptShort : decision::kAccept;
  const int runnerUp = isShort ? decision::kRunnerUpShort : decision::kRunnerUp;
  const bool clearOfOthers = options_.size() < 2 || best.gain - options_[1].gain >= runnerUp;
  if (best.gain >= bar && clearOfOthers) return {best.name, best.path, kWhyClear};
  // A candidate that a folder could vouch for leaves the name unsure; one that spells worse
  // than that is no reading of the name at all.
  if (best.gain >= decision::kFolderAccept) return {std::nullopt, std::nullopt, kWhyUnsure};
  return {std::nullopt, std::nullopt, kWhyNotDamaged};
}

}  // namespace cyrfix
