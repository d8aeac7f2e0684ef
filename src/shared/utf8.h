#pragma once
/// UTF-8 decoding and encoding for names and list texts: a strict decoder that accepts only
/// well-formed sequences (Unicode Standard, Table 3-7) and passes over exactly one byte of
/// anything else, so that every bad byte stands for one U+FFFD of its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace cyrfix {

/// The character that stands for a byte that begins no well-formed sequence.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// The longest UTF-8 encoding of one character.
inline constexpr std::size_t kMaxUtf8Length = 4;

/// One decoded character and the number of bytes it took.
struct DecodedChar {
  char32_t codePoint;
  std::size_t size;
};

/// Decodes the character at the front of `bytes`. A well-formed sequence gives its code point
/// and length (1 to 4). Anything else (a stray continuation byte, an overlong form, an encoded
/// surrogate, a value above U+10FFFF, a sequence cut short) gives U+FFFD with length 1, even
/// when the bytes after the first would have been a valid prefix. Empty input gives U+FFFD with
/// length 0.
DecodedChar decodeUtf8(std::string_view bytes);

/// Whether every byte of `bytes` belongs to a well-formed character, as decodeUtf8 reads them.
bool isValidUtf8(std::string_view bytes);

/// Writes the UTF-8 encoding of `codePoint` to `out`, which has room for kMaxUtf8Length bytes,
/// and returns the number of bytes written. A surrogate or a value above U+10FFFF, which no
/// decoded character can be, is written as U+FFFD.
std::size_t encodeUtf8(char32_t codePoint, char* out);

/// Appends the UTF-8 encoding of `codePoint` to `out`, as encodeUtf8 writes it.
inline void appendUtf8(std::string& out, char32_t codePoint) {
  char encoded[kMaxUtf8Length];
  out.append(encoded, encodeUtf8(codePoint, encoded));
}

}  // namespace cyrfix
