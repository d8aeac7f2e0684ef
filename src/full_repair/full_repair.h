#pragma once
/// The full repair of cyrfix-full: a name whose Cyrillic letters were written in code page 866
/// and read back as Mac OS Roman gets every letter back, and a genuine name (German, French,
/// Spanish, already Cyrillic, ...) is left exactly as it is.
///
/// A name is repaired only when all of these hold:
///  1. it is valid UTF-8;
///  2. after canonical composition (NFC) every character is ASCII or one of the 128 characters
///     that Mac OS Roman puts at bytes 0x80-0xFF, and at least one is of the latter kind;
///  3. each of those becomes the character of the same byte in code page 866, and every one of
///     them is a Cyrillic letter (bytes 0x80-0xAF, 0xE0-0xF7) or the numero sign (0xFC);
///  4. no word (maximal run of letters) of the result holds both Latin and Cyrillic letters;
///  5. when the result holds any letter, it also holds a Cyrillic word of two letters or more:
///     a lone converted letter between Latin words is more likely a genuine accent ("bric-à-
///     brac"), and a name that is one accented letter alone ("ü", "à", as dictionaries and
///     folders of scans hold them) cannot tell a damaged Cyrillic letter from a genuine one, so
///     it is left alone; a name without letters ("№ 5") is still repaired;
///  6. the result is not empty, ".", ".." or "processedFiles_utf8.json", and differs from the
///     name.
///
/// What a letter is: after rules 2 and 3 the result holds only ASCII characters and the
/// converted characters, so a Latin letter is an ASCII letter A-Z, a-z, and a Cyrillic letter
/// is a converted character other than the numero sign. Digits, "_", punctuation, blanks and
/// "№" are not letters: they end a word.
///
/// Rules 2 to 5 are the garble path 866>mac (garble_paths.h) read under the script guard
/// (script_guard.h), which every path shares.
///
/// The result is NFC: it holds only ASCII and precomposed Cyrillic letters and "№", none of
/// which NFC changes or combines. Nothing is printed; nothing is kept between calls.

#include <optional>
#include <string>
#include <string_view>

namespace cyrfix {

/// The repaired form of `name`, or nothing when the name is to be left as it is.
std::optional<std::string> fullRepair(std::string_view name);

/// Rule 6 on its own: whether `repaired` may replace `name`. Rules 2 and 3 already keep the
/// reserved names out of every result (each result holds a Cyrillic letter or "№"); the
/// check stays so that the guard does not rest on that argument alone.
bool isAcceptableRepair(std::string_view name, std::string_view repaired);

/// The upgrade of a name that cyrfix repaired only in part. `current` is the entry's name, a
/// key of its folder's list; `recordedOriginal` is the key's value, the name the entry had
/// before cyrfix renamed it. Gives the name the entry should now move to: the full repair of
/// the original, when there is one and the entry does not already bear it.
///
/// Conservative on purpose: when the full repair leaves the original alone (a genuine name
/// that cyrfix's fixed table changed), nothing is undone. And when `current` is the full
/// repair with one or more "_" in front (the name a clash gave it, recorded as it is), the
/// entry is where a rename would put it again, so nothing moves: without this a second run
/// would push it one "_" further every time.
std::optional<std::string> upgradeRepair(std::string_view current,
                                         std::string_view recordedOriginal);

}  // namespace cyrfix
