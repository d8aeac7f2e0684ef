#include "full_repair/hunspell_words.h"

#include <iconv.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace cyrfix {

std::filesystem::path dictionaryDir() {
  const char* dir = std::getenv("CYRFIX_HUNSPELL_DIR");
  return dir != nullptr ? dir : "/usr/share/hunspell";
}

std::optional<std::string> iconvConvert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::optional<std::vector<std::string>> readDictionary(const std::string& name) {
  std::ifstream aff(dictionaryDir() / (name + ".aff"));
  std::ifstream dic(dictionaryDir() / (name + ".dic"), std::ios::binary);
  if (!aff || !dic) return std::nullopt;
  // The .aff file names the encoding of both files in its SET line (ISO8859-1 when absent).
  std::string encoding = "ISO8859-1";
  for (std::string line; std::getline(aff, line);) {
    if (line.starts_with("SET ")) {
      std::istringstream(line.substr(4)) >> encoding;
      break;
    }
  }
  std::vector<std::string> words;
  std::string line;
  std::getline(dic, line);  // the first line is the number of entries
  while (std::getline(dic, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "word/FLAGS morphology": the word ends at the first "/", blank or tab. Lines that begin
    // with a tab are comments.
    std::string word = line.substr(0, line.find_first_of("/ \t"));
    if (word.empty()) continue;
    if (encoding != "UTF-8") {
      std::optional<std::string> utf8 = iconvConvert(word, "UTF-8", encoding.c_str());
      if (!utf8) continue;
      word = *utf8;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace cyrfix
