#pragma once
/// How much a text looks like Russian or Ukrainian spelling: the cost of its Cyrillic words
/// under a model of letter trigrams built from the Russian and Ukrainian word lists of Debian's
/// spelling checkers (tools/gen_spelling_model.py; the table is spelling_model.inc).
///
/// cyrfix-full asks it which of the ways a name may have been garbled gives real words back:
/// "Отошьём" costs few bits per trigram, "ќтошьЄм" or "рТЙЧЕФ" many.
///
/// What is scored: the words (maximal runs of letters, an apostrophe between two letters kept
/// inside, as in Ukrainian "м'ясо") that hold a Cyrillic letter, case-folded, with ё read as е by
/// the Russian table (the word lists write е for it) and as a letter of another alphabet by the
/// Ukrainian one. A word in camel case ("НовыйФайл") counts as its two words. A word of one letter
/// ("в", "С") is passed over: alone it cannot say which code page it came from, and the word lists,
/// which count every form once, would make the commonest words of the language look rare. Letters
/// outside the Russian and Ukrainian alphabets (Ђ, ў, a Latin letter inside a Cyrillic word)
/// all count as one rare "other" letter. Each word is framed by a boundary mark (twice before
/// its first letter, once after its last), so a word of n letters makes n + 1 trigrams.
///
/// The cost is the sum of -log2 P over those trigrams, in eighths of a bit as the table keeps
/// them, under the Russian table and under the Ukrainian one. Nothing is kept between calls; no
/// memory is taken from the heap.
///
/// Beside the cost it counts the Cyrillic words cased as no one types them: people write a word
/// in small letters, in capitals, capitalised, or in camel case ("НовыйФайл", "новыйФайл"), but
/// a wrong code page scrambles case as well as letters ("СаИН", "фАЙ", "рТЙЧЕФ").
///
/// It also counts three signs that the letters alone do not show:
///  - letters that repeat the three before them: no Russian or Ukrainian word holds a letter
///    four times in a row (three, in abbreviations: "ООО", "ППП"), but a wrong reading of a
///    run of one byte does ("ммммммм");
///  - marks glued to a Cyrillic word as no one types them: a symbol (€ ¬ √ ≈ ® ™ ...) beside a
///    letter, a closing quotation mark (» ”) before a word, an opening one (« „) after a word,
///    a quotation mark or ellipsis between two letters, and a quotation mark that nothing
///    opens or closes: what a wrong code page makes of capitals and of я ("им€", "»наче",
///    "Ќовый‘айл", "«начок", "“аджикский"); a mathematical symbol anywhere (≥ is what it
///    makes of "і"); and a lone Cyrillic letter that is no word ("Ї" is its "є"): never what
///    a person types;
///  - numbers after "№" ("№5", "№ 12"), which the Russian and Ukrainian way of writing a
///    number says as clearly as a word does.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace cyrfix {

struct SpellingScore {
  /// The cost of the scored words under the Russian table, in eighths of a bit (-log2 P * 8):
  /// the lower, the likelier.
  std::uint32_t russian = 0;
  /// The same under the Ukrainian table.
  std::uint32_t ukrainian = 0;
  /// How many trigrams were scored (letters of the scored words, plus one per word).
  std::uint32_t trigrams = 0;
  /// How many words were scored.
  std::uint32_t words = 0;
  /// How many words holding a Cyrillic letter are cased as no one types them.
  std::uint32_t oddlyCased = 0;
  /// How many letters of the scored words repeat the three letters before them.
  std::uint32_t repeated = 0;
  /// How many marks are glued to a Cyrillic word as no one types them.
  std::uint32_t oddMarks = 0;
  /// How many times "№" is followed by a digit, directly or after one blank.
  std::uint32_t numbers = 0;

  /// The cost under the likelier of the two languages, in eighths of a bit.
  std::uint32_t cost() const { return russian < ukrainian ? russian : ukrainian; }
  /// The cost in bits.
  double bits() const { return cost() / 8.0; }
  /// How many letters were scored.
  std::uint32_t letters() const { return trigrams - words; }

  /// Every count added, or taken away: a text's score is the sum of the scores of its runs of
  /// letters between separators (see wordAround), but for the marks between them.
  SpellingScore& operator+=(const SpellingScore& o);
  SpellingScore& operator-=(const SpellingScore& o);
};

/// Scores the Cyrillic words of `text`, which should be valid UTF-8 (a byte that begins no
/// character ends a word, as a blank would).
SpellingScore scoreSpelling(std::string_view text);

/// The byte range [first, second) of the run of letters, apostrophes and combining marks of
/// `text` (valid UTF-8) that holds the character at byte `offset`. Putting one Cyrillic letter
/// for another inside it changes the score of the text by exactly as much as it changes the
/// score of the run alone: what a reader of unzip's merged letters needs, which tries many
/// letters in one place of a long name.
std::pair<std::size_t, std::size_t> wordAround(std::string_view text, std::size_t offset);

}  // namespace cyrfix
