#pragma once
/// A deliberately plain UTF-8 decoder for the fuzz targets, written apart from the tool's own
/// so that the two cannot share a mistake. Well-formed means: the shortest form, no encoded
/// surrogates, nothing above U+10FFFF. Each byte that does not begin a complete well-formed
/// sequence stands for one U+FFFD and is passed over alone.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cyrfix::fuzz {

struct RefChar {
  char32_t codePoint;
  std::size_t size;  // bytes taken from the input: 1 for a bad byte
};

inline RefChar refDecodeAt(std::string_view s, std::size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

inline std::vector<RefChar> refDecode(std::string_view s) {
  std::vector<RefChar> out;
  for (std::size_t i = 0; i < s.size();) {
    RefChar c = refDecodeAt(s, i);
    out.push_back(c);
    i += c.size;
  }
  return out;
}

inline std::string refEncode(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

/// `s` with every bad byte replaced by U+FFFD: what a reader that repairs bad UTF-8 gives back.
inline std::string refSanitize(std::string_view s) {
  std::string out;
  for (const RefChar& c : refDecode(s)) out += refEncode(c.codePoint);
  return out;
}

inline bool refIsValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    RefChar c = refDecodeAt(s, i);
    if (c.size == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += c.size;
  }
  return true;
}

}  // namespace cyrfix::fuzz
