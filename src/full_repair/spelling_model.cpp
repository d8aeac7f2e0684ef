#include "full_repair/spelling_model.h"

#include <utf8proc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/utf8.h"

namespace cyrfix {

#include "full_repair/spelling_model.inc"

namespace {

constexpr std::uint8_t kBoundary = static_cast<std::uint8_t>(kSpellingLetters.size());
constexpr std::uint8_t kOther = kBoundary + 1;
static_assert(kOther + 1 == kSpellingSymbols,
              "the table's symbols are the letters, the boundary and other");
static_assert(kRussianTrigrams.size() == kSpellingSymbols * kSpellingSymbols * kSpellingSymbols);
static_assert(kUkrainianTrigrams.size() == kRussianTrigrams.size());
static_assert(kSpellingScale == 8, "SpellingScore counts eighths of a bit");

/// The table's symbol of a lower-case letter, or kOther.
constexpr std::uint8_t symbolOf(char32_t lower) {
  if (lower == U'ё') lower = U'е';
  for (std::size_t i = 0; i < kSpellingLetters.size(); ++i) {
    if (kSpellingLetters[i] == lower) return static_cast<std::uint8_t>(i);
  }
  return kOther;
}

/// The symbols of the Cyrillic block U+0400-U+04FF after case folding, built when the
/// program is compiled.
constexpr std::array<std::uint8_t, 0x100> kCyrillicSymbols = [] {
  std::array<std::uint8_t, 0x100> symbols{};
  for (char32_t c = 0; c < 0x100; ++c) symbols[c] = symbolOf(0x400 + c);
  return symbols;
}();

constexpr std::uint8_t kApostropheSymbol = symbolOf(U'\'');

/// The word lists write е for ё, so the Russian table reads ё as е; Ukrainian has no ё at all.
constexpr std::uint8_t kYoRussian = symbolOf(U'е');

/// What one character is to the scorer.
enum class Kind : std::uint8_t {
  kSeparator,   // ends a word
  kApostrophe,  // inside a word when a letter follows
  kMark,        // a combining mark: stays in the word, adds no letter
  kLetter,
};

/// What a separator is beside a word: the marks that a person types only on one side of a
/// word, or never beside a letter at all.
enum class Glue : std::uint8_t {
  kAny,      // a blank, a digit, ASCII punctuation, a dash: anywhere
  kOpening,  // « „ : before a word only
  kClosing,  // » ” : after a word only
  kOutside,  // “ ‘ … : before or after a word, never inside one
  kNever,    // a symbol (€ ¬ √ ≈ ∆ ÷ ® ™ • ...): never beside a letter
};

struct CharClass {
  Kind kind = Kind::kSeparator;
  Glue glue = Glue::kAny;
  std::uint8_t symbol = kOther;
  bool cyrillic = false;
  bool upper = false;
  bool lower = false;
  bool yo = false;     // ё or Ё
  bool math = false;   // a mathematical symbol beyond ASCII (≥ ≤ ¬ √ ≈ ∆ ÷ ...)
  char32_t small = 0;  // a Cyrillic letter as a small letter
};

constexpr char32_t kNumero = U'\u2116';

Glue glueOf(char32_t c, utf8proc_category_t category) {
  switch (c) {
    case U'\u00AB':  // «
    case U'\u201E':  // „
      return Glue::kOpening;
    case U'\u00BB':  // »
    case U'\u201D':  // ”
      return Glue::kClosing;
    case U'\u201C':  // “
    case U'\u2018':  // ‘
    case U'\u2026':  // …
      return Glue::kOutside;
    case kNumero:
      return Glue::kAny;
    default:
      break;
  }
  switch (category) {
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SO:
      return Glue::kNever;
    default:
      return Glue::kAny;
  }
}

CharClass classifySlowly(char32_t c) {
  CharClass out;
  if (c < 0x80) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if (upper || lower) {
      out.kind = Kind::kLetter;
      out.upper = upper;
      out.lower = lower;
    } else if (c == '\'') {
      out.kind = Kind::kApostrophe;
    }
    return out;
  }
  if (c == U'\u2019' || c == U'\u02BC') {
    out.kind = Kind::kApostrophe;
    return out;
  }
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  switch (category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      out.kind = Kind::kLetter;
      out.upper = category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LT;
      out.lower = category == UTF8PROC_CATEGORY_LL;
      if (c >= 0x400 && c <= 0x4FF) {
        out.cyrillic = true;
        char32_t lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
        out.symbol = lower >= 0x400 && lower <= 0x4FF ? kCyrillicSymbols[lower - 0x400] : kOther;
        out.yo = lower == U'ё';
        out.small = lower;
      }
      return out;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      out.kind = Kind::kMark;
      return out;
    default:
      out.glue = glueOf(c, category);
      out.math = category == UTF8PROC_CATEGORY_SM && c >= 0x80;
      return out;
  }
}

/// Below this, characters are classified from a table filled once: Latin, Greek and Cyrillic,
/// which is nearly every character a candidate or a damaged name holds (the Unicode database
/// lookups were most of the time a name took).
constexpr char32_t kTabled = 0x500;

CharClass classify(char32_t c) {
  static const std::array<CharClass, kTabled> table = [] {
    std::array<CharClass, kTabled> t{};
    for (char32_t i = 0; i < kTabled; ++i) t[i] = classifySlowly(i);
    return t;
  }();
  return c < kTabled ? table[c] : classifySlowly(c);
}

/// Whether a word is cased as people type words: in small letters, in capitals, capitalised, or
/// in camel case (runs that begin at a capital after a small letter; the first run small or
/// capitalised, every later one capitalised, each of two letters or more). Fed the case of
/// each letter of one word.
class CaseShape {
 public:
  void letter(bool upper, bool lower) {
    if (upper && previousLower_) endRun();
    if (runLength_ == 0) {
      runFirstUpper_ = upper;
      runRestLower_ = true;
      runAllLower_ = true;
      runAllUpper_ = true;
    } else {
      runRestLower_ = runRestLower_ && lower;
    }
    runAllLower_ = runAllLower_ && lower;
    runAllUpper_ = runAllUpper_ && upper;
    ++runLength_;
    previousLower_ = lower;
  }
  /// Whether the word fed since the last call is oddly cased; starts the next word.
  bool endWord() {
    endRun();
    bool odd = runs_ == 1 ? !(onlyRunAllLower_ || onlyRunAllUpper_ || onlyRunCapitalised_)
                          : runs_ > 1 && oddRun_;
    *this = CaseShape();
    return odd;
  }

 private:
  void endRun() {
    if (runLength_ == 0) return;
    bool capitalised = runFirstUpper_ && runRestLower_;
    if (runs_ == 0) {
      onlyRunAllLower_ = runAllLower_;
      onlyRunAllUpper_ = runAllUpper_;
      onlyRunCapitalised_ = capitalised;
      // As the first run of camel case: small letters, or a capital and small letters.
      oddRun_ = !(runAllLower_ || (capitalised && runLength_ >= 2));
    } else {
      oddRun_ = oddRun_ || !(capitalised && runLength_ >= 2);
    }
    ++runs_;
    runLength_ = 0;
    previousLower_ = false;
  }

  std::size_t runs_ = 0;
  std::size_t runLength_ = 0;
  bool previousLower_ = false;
  bool runFirstUpper_ = false;
  bool runRestLower_ = true;
  bool runAllLower_ = true;
  bool runAllUpper_ = true;
  bool onlyRunAllLower_ = false;
  bool onlyRunAllUpper_ = false;
  bool onlyRunCapitalised_ = false;
  bool oddRun_ = false;
};

/// Whether a Cyrillic letter (as a small letter) is a word by itself in Russian or Ukrainian:
/// "в", "и", "і", "є", ... A lone letter that is none ("Ї", "ђ", "џ") is what a wrong code page
/// makes of one that is: 1251>maccyr writes "є" as "Ї".
constexpr bool isOneLetterWord(char32_t small) {
  return std::u32string_view(U"абвжзийкосуяіє").find(small) != std::u32string_view::npos;
}

/// A name is at most 255 bytes; a longer run of letters is scored in pieces of this length.
constexpr std::size_t kMaxWord = 256;

/// Reads the letters of a text word by word: scores each scored word under both tables and
/// checks the case of each word that holds a Cyrillic letter.
class WordScorer {
 public:
  void letter(const CharClass& c) {
    // Camel case: a capital after a small letter begins a new scored word.
    if (c.upper && previousLower_) finishScored();
    if (pendingApostrophe_ && length_ > 0) push(kApostropheSymbol, kApostropheSymbol);
    pendingApostrophe_ = false;
    firstSmall_ = length_ == 0 ? c.small : firstSmall_;
    const std::uint8_t symbol = c.yo ? kYoRussian : c.symbol;
    if (length_ >= 3 && symbol != kOther && russianWord_[length_ - 1] == symbol &&
        russianWord_[length_ - 2] == symbol && russianWord_[length_ - 3] == symbol) {
      ++repeatedInWord_;
    }
    push(symbol, c.yo ? kOther : c.symbol);
    cyrillic_ = cyrillic_ || c.cyrillic;
    wordCyrillic_ = wordCyrillic_ || c.cyrillic;
    previousLower_ = c.lower;
    shape_.letter(c.upper, c.lower);
  }
  void apostrophe() {
    if (pendingApostrophe_) {  // two in a row end the word
      finish();
      return;
    }
    pendingApostrophe_ = length_ > 0;
  }
  /// The end of a word: a separator, or the end of the text.
  void finish() {
    finishScored();
    if (shape_.endWord() && wordCyrillic_) ++oddlyCased_;
    wordCyrillic_ = false;
  }
  SpellingScore score() const {
    return {russian_, ukrainian_, trigrams_, words_, oddlyCased_, repeated_, strayLetters_, 0};
  }

 private:
  void finishScored() {
    if (cyrillic_ && length_ == 1 && !isOneLetterWord(firstSmall_)) ++strayLetters_;
    if (cyrillic_ && length_ >= 2) {
      russian_ += wordCost(kRussianTrigrams, russianWord_);
      ukrainian_ += wordCost(kUkrainianTrigrams, ukrainianWord_);
      trigrams_ += static_cast<std::uint32_t>(length_ + 1);
      ++words_;
      repeated_ += repeatedInWord_;
    }
    repeatedInWord_ = 0;
    length_ = 0;
    cyrillic_ = false;
    previousLower_ = false;
    pendingApostrophe_ = false;
  }
  void push(std::uint8_t russian, std::uint8_t ukrainian) {
    if (length_ == kMaxWord) {
      bool cyrillic = cyrillic_;
      finishScored();
      cyrillic_ = cyrillic;
    }
    russianWord_[length_] = russian;
    ukrainianWord_[length_] = ukrainian;
    ++length_;
  }
  template <typename Table>
  std::uint32_t wordCost(const Table& table,
                         const std::array<std::uint8_t, kMaxWord>& word_) const {
    constexpr std::size_t n = kSpellingSymbols;
    std::uint32_t cost = 0;
    std::size_t a = kBoundary;
    std::size_t b = kBoundary;
    for (std::size_t i = 0; i < length_; ++i) {
      cost += table[(a * n + b) * n + word_[i]];
      a = b;
      b = word_[i];
    }
    return cost + table[(a * n + b) * n + kBoundary];
  }

  // The word's symbols as each table reads them (they differ only at ё).
  std::array<std::uint8_t, kMaxWord> russianWord_;
  std::array<std::uint8_t, kMaxWord> ukrainianWord_;
  std::size_t length_ = 0;
  bool cyrillic_ = false;
  bool wordCyrillic_ = false;
  bool previousLower_ = false;
  bool pendingApostrophe_ = false;
  CaseShape shape_;
  std::uint32_t russian_ = 0;
  std::uint32_t ukrainian_ = 0;
  std::uint32_t trigrams_ = 0;
  std::uint32_t words_ = 0;
  std::uint32_t oddlyCased_ = 0;
  std::uint32_t repeated_ = 0;
  std::uint32_t repeatedInWord_ = 0;
  std::uint32_t strayLetters_ = 0;
  char32_t firstSmall_ = 0;
};

/// Counts the marks glued to Cyrillic letters as no one types them (see Glue), and the
/// numbers after "№". Fed every character with its class.
class MarkReader {
 public:
  void next(char32_t c, const CharClass& cls) {
    if (cls.kind == Kind::kMark) return;  // a combining mark belongs to the character before
    const bool letter = cls.kind == Kind::kLetter;
    math_ += cls.math;
    cyrillic_ = cyrillic_ || (letter && cls.cyrillic);
    if (letter && cls.cyrillic) {
      // The mark before this letter, seen from its right side.
      if (pending_ == Glue::kNever || pending_ == Glue::kClosing ||
          (pending_ == Glue::kOutside && pendingAfterLetter_) ||
          (pending_ == Glue::kOpening && pendingAfterLetter_)) {
        ++oddMarks_;
      }
    } else if (pending_ != Glue::kAny && pendingAfterCyrillic_ && !letter) {
      // The mark ended a Cyrillic word and no letter follows it.
      if (pending_ == Glue::kNever || pending_ == Glue::kOpening) ++oddMarks_;
    }
    if (cls.kind == Kind::kSeparator && cls.glue != Glue::kAny) {
      pending_ = cls.glue;
      pendingAfterCyrillic_ = previousCyrillic_;
      pendingAfterLetter_ = previousLetter_;
    } else {
      pending_ = Glue::kAny;
    }
    switch (c) {
      case U'\u00AB':  // «
        ++angleOpen_;
        break;
      case U'\u00BB':  // »
        ++angleClose_;
        break;
      case U'\u201E':  // „
        ++lowOpen_;
        break;
      case U'\u201C':  // “ (English opens with it, Russian closes)
        ++doubleOpen_;
        break;
      case U'\u201D':  // ”
        ++doubleClose_;
        break;
      case U'\u2018':  // ‘
        ++singleOpen_;
        break;
      case U'\u2019':  // ’ (an apostrophe too)
        ++singleClose_;
        break;
      default:
        break;
    }
    // "№" then a digit, or "№", one blank and a digit.
    const bool digit = c >= '0' && c <= '9';
    if (digit && (previous_ == kNumero || (previous_ == ' ' && beforePrevious_ == kNumero))) {
      ++numbers_;
    }
    beforePrevious_ = previous_;
    previous_ = c;
    previousLetter_ = letter;
    previousCyrillic_ = letter && cls.cyrillic;
  }
  /// The end of the text.
  void finish() { next(U' ', CharClass{}); }

  /// The odd marks, with the quotation marks that nothing closes or opens: « without », „
  /// without “ or ”, ” without “ or „, “ without ” or „, ‘ without ’.
  std::uint32_t oddMarks() const {
    auto excess = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; };
    return oddMarks_ + (cyrillic_ ? math_ : 0) + excess(angleOpen_, angleClose_) +
           excess(angleClose_, angleOpen_) + excess(lowOpen_, doubleOpen_ + doubleClose_) +
           excess(doubleClose_, doubleOpen_ + lowOpen_) +
           excess(doubleOpen_, doubleClose_ + lowOpen_) + excess(singleOpen_, singleClose_);
  }
  std::uint32_t numbers() const { return numbers_; }

 private:
  Glue pending_ = Glue::kAny;  // the mark just read, while its right side is unknown
  bool pendingAfterCyrillic_ = false;
  bool pendingAfterLetter_ = false;
  char32_t previous_ = 0;
  char32_t beforePrevious_ = 0;
  bool previousLetter_ = false;
  bool previousCyrillic_ = false;
  std::uint32_t oddMarks_ = 0;
  std::uint32_t numbers_ = 0;
  std::uint32_t angleOpen_ = 0, angleClose_ = 0, lowOpen_ = 0, doubleOpen_ = 0, doubleClose_ = 0;
  std::uint32_t math_ = 0;  // mathematical symbols, odd anywhere in a Cyrillic name
  bool cyrillic_ = false;
  std::uint32_t singleOpen_ = 0;
  std::uint32_t singleClose_ = 0;
};

}  // namespace

SpellingScore scoreSpelling(std::string_view text) {
  WordScorer scorer;
  MarkReader marks;
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = decodeUtf8(text.substr(at));
    at += d.size;
    CharClass c = d.codePoint == kReplacementCharacter && d.size == 1 ? CharClass{}
                                                                      // a bad byte ends a word
                                                                      : classify(d.codePoint);
    marks.next(d.codePoint, c);
    switch (c.kind) {
      case Kind::kLetter:
        scorer.letter(c);
        break;
      case Kind::kApostrophe:
        scorer.apostrophe();
        break;
      case Kind::kMark:
        break;
      case Kind::kSeparator:
        scorer.finish();
        break;
    }
  }
  scorer.finish();
  marks.finish();
  SpellingScore score = scorer.score();
  score.oddMarks += marks.oddMarks();
  score.numbers = marks.numbers();
  return score;
}

SpellingScore& SpellingScore::operator+=(const SpellingScore& o) {
  russian += o.russian;
  ukrainian += o.ukrainian;
  trigrams += o.trigrams;
  words += o.words;
  oddlyCased += o.oddlyCased;
  repeated += o.repeated;
  oddMarks += o.oddMarks;
  numbers += o.numbers;
  return *this;
}

SpellingScore& SpellingScore::operator-=(const SpellingScore& o) {
  russian -= o.russian;
  ukrainian -= o.ukrainian;
  trigrams -= o.trigrams;
  words -= o.words;
  oddlyCased -= o.oddlyCased;
  repeated -= o.repeated;
  oddMarks -= o.oddMarks;
  numbers -= o.numbers;
  return *this;
}

std::pair<std::size_t, std::size_t> wordAround(std::string_view text, std::size_t offset) {
  auto inRun = [](char32_t c) { return classify(c).kind != Kind::kSeparator; };
  std::size_t first = offset;
  while (first > 0) {
    std::size_t start = first - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!inRun(decodeUtf8(text.substr(start)).codePoint)) break;
    first = start;
  }
  std::size_t last = offset;
  while (last < text.size()) {
    const DecodedChar d = decodeUtf8(text.substr(last));
    if (!inRun(d.codePoint)) break;
    last += d.size;
  }
  return {first, last};
}

}  // namespace cyrfix
