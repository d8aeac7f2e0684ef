#pragma once
/// One name weighed by the letters of the language: every candidate that the garble paths give
/// it (candidates.h), scored by the spelling model (spelling_model.h), and the name as it is
/// when it is Cyrillic already.
///
/// The measure is the gain of a text in eighths of a bit: what its scored letters would cost
/// drawn at random (kCreditPerLetter each) less what the model says they cost, less a penalty
/// for each Cyrillic word cased as no one types it, each letter repeated past three, and each
/// mark or stray letter a wrong code page leaves, plus a credit for each number after "№"
/// (spelling_model.h counts them). Real words gain, garbage loses. A path that
/// writes in code page 866 or KOI8-R is scored by the Russian table alone (neither code page
/// holds the Ukrainian і and ґ, so no Ukrainian name came that way: "§§" read back through 866
/// is the Ukrainian word "її", which must not count); every other path by the likelier
/// language.
///
/// A lone name changes only when its best candidate is clearly better than the name as it is
/// and than every other path's reading of it, and when that repair would itself stay as it
/// is: a wrong name is worse than a damaged one, which at least shows, and a second run must
/// change nothing. Otherwise it stays, "unsure", and its folder may settle it.
///
/// The thresholds below were tuned on the tuning side of the corpora (tools/name_corpora.py;
/// first in tools/decision_prototype.py, now with CYRFIX_CORPUS_SIDE=tuning in
/// decision_corpus_test.cpp) and are measured on the other side (decision_corpus_test.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_paths.h"

namespace cyrfix {

namespace decision {
/// What a letter drawn at random costs: 10 bits (the alphabet has 37 letters, about 5.2 bits,
/// but a random string is far less likely than that under the model).
inline constexpr int kCreditPerLetter = 80;
/// A lone name changes when its best candidate gains at least this ...
inline constexpr int kAccept = 0;
/// ... or this, when the candidate has kShortLetters scored letters or fewer: "ПОЩ" (ÅÄÖ read
/// through 866) and "за" (French "çà" through 1251) spell as well as "тип" and "имя", so a
/// short name needs the folder to vouch for it unless it spells very well.
inline constexpr int kAcceptShort = 80;
inline constexpr std::uint32_t kShortLetters = 3;
/// A name that is Cyrillic as it is must lose by this much to a candidate (1251>maccyr turns
/// Cyrillic into Cyrillic: "ќтошьЄм" is "Отошьём", but "привязки" is no "привЯзки").
inline constexpr int kVsCyrillic = 32;
/// The cost of one word cased as no one types it ("СаИН", "фАЙ").
inline constexpr int kCasePenalty = 48;
/// The cost of a letter that repeats the three before it: it earns no credit, and as much
/// again is taken, so that a run of one letter ("ммммммм", a wrong reading of a run of one
/// byte) never reads as a word.
inline constexpr int kRepeatPenalty = 2 * kCreditPerLetter;
/// The cost of a mark glued to a word as no one types it ("им€", "»наче"): more than
/// kVsCyrillic, so that such a mark alone tips a Cyrillic name towards its repair.
inline constexpr int kOddMarkPenalty = 80;
/// What a number after "№" earns: as much as a word's worth of evidence that the name is
/// Russian or Ukrainian ("є 890" is what 1251>maccyr makes of "№ 890").
inline constexpr int kNumberCredit = 48;
/// A lone name changes only when its best candidate gains this much more than every other
/// candidate (another path's reading of the name) ...
inline constexpr int kRunnerUp = 16;
/// ... or this much, when the candidate has kShortLetters scored letters or fewer: "РФ"
/// through 866>mac and "ко" through 1251>1252 are both words; the folder settles such names.
inline constexpr int kRunnerUpShort = 160;
/// unzip's table writes several letters as one byte; the reading the model picks for them
/// must spell better by this much than every reading that differs in one such letter, or the
/// name stays unsure: a wrong letter in a plausible word is worse than the damage, which at
/// least shows (utf8>unzip: "а б в г д й к" are one byte). 8 bits: at 4, one in fourteen of
/// the names it changed on the tuning side came back wrong (22 of 308); at 8, 2 of 185.
inline constexpr int kReading = 64;
/// The folder's path settles a name when its candidate gains at least this ...
inline constexpr int kFolderAccept = -80;
/// ... unless another path explains the name better by this much.
inline constexpr int kFolderYield = 64;
/// In a folder whose path is known, a Cyrillic name as it is must only not beat the
/// candidate ("неизвестный параметр є 659" is the damage of "№ 659" as much as a name).
inline constexpr int kFolderVsCyrillic = 0;
}  // namespace decision

/// Why a name changes or stays, as cyrfix-full says it with -v.
inline constexpr std::string_view kWhyClear = "clear";
inline constexpr std::string_view kWhyFolder = "by the folder";
inline constexpr std::string_view kWhyNotDamaged = "not damaged";
inline constexpr std::string_view kWhyUnsure = "unsure";

/// What becomes of one name.
struct Outcome {
  std::optional<std::string> name;  // the repaired name; nothing: the name stays
  std::optional<GarblePath> path;   // the path that explains it, when it changes
  std::string_view why;             // one of the kWhy texts
};

/// One candidate with its score.
struct ScoredCandidate {
  std::string name;    // with unzip's merged letters chosen by the model
  GarblePath path;     // the first path that gives it
  PathSet paths;       // every allowed path that gives it
  int gain = 0;        // in eighths of a bit
  int gainAsName = 0;  // the same under the likelier language, as a name as it is is weighed
  std::uint32_t letters = 0;
  /// False when the name is Cyrillic as it is and this candidate turns a character into a
  /// letter outside the Russian and Ukrainian alphabets, or turns a small letter that follows
  /// a small letter into a capital in a word that begins with a letter the name already had:
  /// what 1251>maccyr makes of a genuine Serbian, Macedonian, Bulgarian or Belarusian name
  /// ("пријава" is no "приАава", "Могућности" no "ЊогуМности"), never the repair of a damaged
  /// one (its damage turns every capital into a symbol or another letter, the first of a
  /// camel-case word included; "новыйМир", whose first letter is small, is the repair lost).
  bool fitsAsIs = true;
  /// True when the candidate is a guess at a letter: unzip merged letters of the name and the
  /// reading chosen for them is no clear winner (decision::kReading), or unzip's table lost a
  /// letter of it ("час=ь" for "часть"). Such a name stays, unsure: a name that reads nearly
  /// right hides the damage that a damaged one shows.
  bool guessed = false;
};

/// The gain of `text` under the model (see above), and how many letters it scored.
struct Gain {
  int gain = 0;
  std::uint32_t letters = 0;
};
Gain spellingGain(std::string_view text, bool russianOnly);

class NameJudgement {
 public:
  /// Weighs `name` through the paths in `allowed`. `scratch` holds the candidates between
  /// calls, so that a caller that keeps it allocates only while it grows. `asIs` is the gain
  /// of the name as it is when the caller knows it already (a candidate weighed again).
  NameJudgement(std::string_view name, PathSet allowed, std::vector<Candidate>& scratch,
                std::optional<Gain> asIs = std::nullopt);

  /// Whether the name of `repaired`, weighed alone as above, changes (before the check that
  /// its repair stays as it is, which alone() adds).
  static bool changesAlone(const ScoredCandidate& repaired, PathSet allowed,
                           std::vector<Candidate>& scratch);

  /// The candidates, the best first.
  const std::vector<ScoredCandidate>& options() const { return options_; }

  /// The best candidate that `path` gives, or nothing.
  const ScoredCandidate* bestThrough(GarblePath path) const;

  /// Whether `candidate` is clearly better than the name as it is (by kVsCyrillic, or by
  /// `margin` when given). A Cyrillic name loses only to a candidate with as many scored
  /// letters: damage turns letters into punctuation ("Слитые" through 1251>maccyr is
  /// "—литые"), so a candidate that does the reverse ("Тсвана" to "’свана") undoes none.
  bool beatsAsIs(const ScoredCandidate& candidate, int margin = decision::kVsCyrillic) const;

  /// The decision for the name alone. A name changes only into one that would itself stay
  /// (weighed alone through the same paths), so that a second run changes nothing: a
  /// candidate that would be repaired again is no repair, and the name stays unsure.
  /// `scratch` serves that second weighing.
  Outcome alone(std::vector<Candidate>& scratch) const;

  /// Whether the name clearly came through the paths of its best candidate, though the
  /// letters unzip's table merged may be uncertain: what a folder's vote counts.
  bool showsItsPath() const { return aloneOnce(true).name.has_value(); }

  /// The paths the name was weighed through.
  PathSet allowed() const { return allowed_; }

 private:
  /// The decision for the name alone, before the check that its repair stays; with
  /// `evenIfGuessed`, as if unzip's merged letters were read for certain.
  Outcome aloneOnce(bool evenIfGuessed = false) const;

  /// Drops the readings of the raw paths when the name's bytes pair up as UTF-8 seen through
  /// unzip's table (its utf8>unzip reading has kUtf8PairsThatSettle letters or more and spells
  /// at least as a folder would take it). Those readings take each byte of a pair for a letter
  /// and so score twice as many letters: "ТБ" through unzip is "рурж" in 1251, which as a
  /// longer text outscores the two letters it is. Every Cyrillic letter of such a reading
  /// would follow "р" or "Р" (the images of the lead bytes 0xD0 and 0xD1), which no Russian
  /// name does; the cost is a KOI8-R name that alternates "П" with its capitals ("ПАПА"), which
  /// then stays as it is.
  void dropByteReadingsOfUtf8();
  static constexpr std::uint32_t kUtf8PairsThatSettle = 2;

  PathSet allowed_;
  std::vector<ScoredCandidate> options_;
  std::optional<Gain> asIs_;  // the name as it is, when it scores any letter
};

}  // namespace cyrfix
