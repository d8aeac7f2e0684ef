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

/// What one character is to the scorer.
enum class Kind : std::uint8_t {
  kSeparator,   // ends a word
  kApostrophe,  // inside a word when a letter follows
  kMark,        // a combining mark: stays in the word, adds no letter
  kLetter,
};

struct CharClass {
  Kind kind = Kind::kSeparator;
  std::uint8_t symbol = kOther;
  bool cyrillic = false;
  bool upper = false;
  bool lower = false;
};

CharClass classify(char32_t c) {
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
      }
      return out;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      out.kind = Kind::kMark;
      return out;
    default:
      return out;
  }
}

/// A name is at most 255 bytes; a longer run of letters is scored in pieces of this length.
constexpr std::size_t kMaxWord = 256;

/// Collects one word's symbols and adds its cost under both tables when it ends.
class WordScorer {
 public:
  void letter(const CharClass& c) {
    // Camel case: a capital after a small letter begins a new word.
    if (c.upper && previousLower_) finish();
    if (pendingApostrophe_ && length_ > 0) push(kApostropheSymbol);
    pendingApostrophe_ = false;
    push(c.symbol);
    cyrillic_ = cyrillic_ || c.cyrillic;
    previousLower_ = c.lower;
  }
  void apostrophe() {
    if (pendingApostrophe_) finish();  // two in a row end the word
    pendingApostrophe_ = length_ > 0;
  }
  void finish() {
    if (cyrillic_ && length_ >= 2) {
      russian_ += wordCost(kRussianTrigrams);
      ukrainian_ += wordCost(kUkrainianTrigrams);
      trigrams_ += static_cast<std::uint32_t>(length_ + 1);
      ++words_;
    }
    length_ = 0;
    cyrillic_ = false;
    previousLower_ = false;
    pendingApostrophe_ = false;
  }
  SpellingScore score() const {
    return {russian_ < ukrainian_ ? russian_ : ukrainian_, trigrams_, words_};
  }

 private:
  void push(std::uint8_t symbol) {
    if (length_ == kMaxWord) {
      bool cyrillic = cyrillic_;
      finish();
      cyrillic_ = cyrillic;
    }
    word_[length_++] = symbol;
  }
  template <typename Table>
  std::uint32_t wordCost(const Table& table) const {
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

  std::array<std::uint8_t, kMaxWord> word_;
  std::size_t length_ = 0;
  bool cyrillic_ = false;
  bool previousLower_ = false;
  bool pendingApostrophe_ = false;
  std::uint32_t russian_ = 0;
  std::uint32_t ukrainian_ = 0;
  std::uint32_t trigrams_ = 0;
  std::uint32_t words_ = 0;
};

}  // namespace

SpellingScore scoreSpelling(std::string_view text) {
  WordScorer scorer;
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = decodeUtf8(text.substr(at));
    at += d.size;
    CharClass c = d.codePoint == kReplacementCharacter && d.size == 1 ? CharClass{}
                                                                      // a bad byte ends a word
                                                                      : classify(d.codePoint);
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
  return scorer.score();
}

}  // namespace cyrfix
