#pragma once
/// The script guard: the rules that a repaired name must pass, whatever path made it, so that a
/// genuine name (German, French, Greek, already Cyrillic, ...) that happens to read as some
/// path's damage is not taken for it:
///  1. every character that the path converted from the damaged part is a Cyrillic letter, the
///     numero sign "№", or one of the punctuation marks that Russian and Ukrainian names hold
///     beside letters: « » – — … ‘ ’ “ ” „ (box drawing, symbols, accented Latin letters,
///     controls and everything else refuse the name);
///  2. at least one converted character is a Cyrillic letter or "№" (punctuation alone is no
///     sign of damage: "ä" read as code page 437 and written in 1251 is "„");
///  3. no word (maximal run of letters) mixes Latin and Cyrillic letters;
///  4. when the name holds any letter, it also holds a Cyrillic word of two letters or more:
///     Latin words may stay only beside Cyrillic words, a lone converted letter between Latin
///     words is more likely a genuine accent ("bric-à-brac"), and a name that is one accented
///     letter alone ("ü") cannot tell damage from a genuine letter; a name without letters
///     ("№ 5") may still pass.
/// Characters that the path did not convert are ASCII: an ASCII letter is Latin. Digits,
/// "_", punctuation, blanks and "№" are no letters: they end a word.

#include <cstddef>

namespace cyrfix {

/// Whether `c` is a letter of the Cyrillic alphabets in use today: U+0400-U+045F (Russian,
/// Ukrainian, Belarusian, Bulgarian, Serbian, Macedonian) and Ghe with upturn U+0490-U+0491.
/// Historic letters (U+0460 on) never occur in a name that a person typed.
constexpr bool isCyrillicLetter(char32_t c) {
  return (c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491;
}

inline constexpr char32_t kNumeroSign = 0x2116;

/// Rule 1 for one converted character.
bool isRepairCharacter(char32_t c);

/// The guard, fed the characters of one repaired name in order. Nothing is allocated.
class ScriptGuard {
 public:
  /// Adds the next character; `converted` when the path made it from the damaged part.
  /// False when the name is refused already (rule 1 or 3): feed it no further.
  bool add(char32_t c, bool converted);

  /// Whether the whole name passes, once every character is in (rules 2 and 4).
  bool passes() const;

 private:
  bool anyConverted_ = false;
  bool anyLetter_ = false;
  bool cyrillicWordOfTwo_ = false;
  // The word being read: which scripts it holds, and how many letters.
  bool wordLatin_ = false;
  bool wordCyrillic_ = false;
  std::size_t wordLength_ = 0;
};

}  // namespace cyrfix
