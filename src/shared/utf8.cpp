#include "shared/utf8.h"

namespace cyrfix {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr DecodedChar kBadByte{kReplacementCharacter, 1};

}  // namespace

DecodedChar decodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {kReplacementCharacter, 0};
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char lead = s[0];

  if (lead < 0x80) return {lead, 1};

  // The second byte's range depends on the lead byte: this is where overlong forms
  // (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF (F4 90..BF) are
  // refused. Every later byte is a plain continuation byte.
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kBadByte;  // a continuation byte, C0, C1 or F5..FF
  }

  if (n < length) return kBadByte;
  if (s[1] < low || s[1] > high) return kBadByte;
  value = (value << 6) | (s[1] & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(s[i])) return kBadByte;
    value = (value << 6) | (s[i] & 0x3F);
  }
  return {value, length};
}

bool isValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // ASCII needs no decoding: most names are mostly ASCII.
    if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const DecodedChar c = decodeUtf8(bytes);
    // A bad byte is the one U+FFFD of length 1; the real U+FFFD takes three bytes.
    if (c.codePoint == kReplacementCharacter && c.size == 1) return false;
    bytes.remove_prefix(c.size);
  }
  return true;
}

std::size_t encodeUtf8(char32_t codePoint, char* out) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    codePoint = kReplacementCharacter;
  }
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

}  // namespace cyrfix
