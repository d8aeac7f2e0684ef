#include "full_repair/script_guard.h"

#include <algorithm>
#include <iterator>

namespace cyrfix {
namespace {

/// The punctuation of rule 1: quotation marks, dashes and the ellipsis, as Russian and
/// Ukrainian typography sets them (and word processors put them into titles that become names).
constexpr char32_t kPunctuation[] = {
    0x00AB,  // « left-pointing double angle quotation mark
    0x00BB,  // » right-pointing double angle quotation mark
    0x2013,  // – en dash
    0x2014,  // — em dash
    0x2018,  // ‘ left single quotation mark
    0x2019,  // ’ right single quotation mark
    0x201C,  // “ left double quotation mark
    0x201D,  // ” right double quotation mark
    0x201E,  // „ double low-9 quotation mark
    0x2026,  // … horizontal ellipsis
};

enum class Script { kNone, kLatin, kCyrillic };

constexpr Script scriptOf(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return Script::kLatin;
  return isCyrillicLetter(c) ? Script::kCyrillic : Script::kNone;
}

}  // namespace

bool isRepairCharacter(char32_t c) {
  return isCyrillicLetter(c) || c == kNumeroSign ||
         std::find(std::begin(kPunctuation), std::end(kPunctuation), c) != std::end(kPunctuation);
}

bool ScriptGuard::add(char32_t c, bool converted) {
  if (converted) {
    if (!isRepairCharacter(c)) return false;  // rule 1
    anyConverted_ |= isCyrillicLetter(c) || c == kNumeroSign;
  }
  const Script script = scriptOf(c);
  if (script == Script::kNone) {
    wordLatin_ = wordCyrillic_ = false;
    wordLength_ = 0;
    return true;
  }
  (script == Script::kLatin ? wordLatin_ : wordCyrillic_) = true;
  if (wordLatin_ && wordCyrillic_) return false;  // rule 3
  ++wordLength_;
  anyLetter_ = true;
  cyrillicWordOfTwo_ |= wordCyrillic_ && wordLength_ >= 2;
  return true;
}

bool ScriptGuard::passes() const {
  return anyConverted_ && (!anyLetter_ || cyrillicWordOfTwo_);  // rules 2 and 4
}

}  // namespace cyrfix
