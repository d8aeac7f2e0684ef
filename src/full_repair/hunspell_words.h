#pragma once
/// For the corpus tests: the words of the hunspell dictionaries that Debian packages
/// (hunspell-ru, hunspell-uk, hunspell-de-de, ...), read from /usr/share/hunspell or from the
/// folder that CYRFIX_HUNSPELL_DIR names.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cyrfix {

/// The folder the dictionaries are read from.
std::filesystem::path dictionaryDir();

/// Converts `text` between two iconv encodings; nothing when a character cannot be converted.
std::optional<std::string> iconvConvert(const std::string& text, const char* to, const char* from);

/// The words of the dictionary `name` ("ru_RU") in UTF-8, without their flags and
/// morphological fields, or nothing when the dictionary is not installed.
std::optional<std::vector<std::string>> readDictionary(const std::string& name);

}  // namespace cyrfix
