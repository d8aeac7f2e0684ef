#include "full_repair/full_repair.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "shared/utf8.h"

namespace cyrfix {

#include "full_repair/code_page_tables.inc"

namespace {

constexpr std::string_view kReservedResults[] = {"", ".", "..", "processedFiles_utf8.json"};

/// The code page 866 bytes whose characters a repaired name may hold: the Cyrillic letters
/// and the numero sign. Everything else up there is box drawing or a symbol.
constexpr bool isCyrillicLetterByte(unsigned byte) {
  return (byte >= 0x80 && byte <= 0xAF) || (byte >= 0xE0 && byte <= 0xF7);
}
constexpr unsigned kNumeroSignByte = 0xFC;

/// One Mac OS Roman character of the upper half and its byte, for the reverse lookup.
struct MacRomanEntry {
  char32_t codePoint;
  unsigned char byte;
};

/// The 128 Mac OS Roman characters sorted by code point, built when the program is compiled.
constexpr std::array<MacRomanEntry, 128> kMacRomanByCodePoint = [] {
  std::array<MacRomanEntry, 128> entries{};
  for (unsigned i = 0; i < 128; ++i) {
    entries[i] = {kMacRomanUpperHalf[i], static_cast<unsigned char>(0x80 + i)};
  }
  std::ranges::sort(entries, {}, &MacRomanEntry::codePoint);
  return entries;
}();

/// The Mac OS Roman byte of `codePoint`, or 0 when it is none of the upper half.
unsigned macRomanByte(char32_t codePoint) {
  auto it =
      std::ranges::lower_bound(kMacRomanByCodePoint, codePoint, {}, &MacRomanEntry::codePoint);
  return it != kMacRomanByCodePoint.end() && it->codePoint == codePoint ? it->byte : 0;
}

/// Names are at most a few hundred bytes: composition works in a buffer on the stack, and
/// only a longer name (possible on no common file system) takes one from the heap.
constexpr std::size_t kStackCodePoints = 512;

/// The letters of the result, for rules 4 and 5.
enum class Script { kNone, kLatin, kCyrillic };

constexpr Script asciiScript(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? Script::kLatin : Script::kNone;
}

/// Rules 2 to 5 on the composed characters of a name; appends the result to `out` and says
/// whether the name is to be repaired.
bool convert(const utf8proc_int32_t* chars, std::size_t count, std::string& out) {
  bool anyConverted = false;
  bool anyLetter = false;
  bool cyrillicWordOfTwo = false;
  // The word (maximal run of letters) being read: which scripts it holds, and how many
  // Cyrillic letters in a row it has.
  bool wordLatin = false;
  bool wordCyrillic = false;
  std::size_t wordLength = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = static_cast<char32_t>(chars[i]);
    Script script;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      script = asciiScript(c);
    } else {
      unsigned byte = macRomanByte(c);
      if (byte == 0) return false;  // rule 2: neither ASCII nor Mac OS Roman
      bool letter = isCyrillicLetterByte(byte);
      if (!letter && byte != kNumeroSignByte) return false;  // rule 3: box drawing, symbols
      appendUtf8(out, kCp866UpperHalf[byte - 0x80]);
      anyConverted = true;
      script = letter ? Script::kCyrillic : Script::kNone;
    }
    if (script == Script::kNone) {
      wordLatin = wordCyrillic = false;
      wordLength = 0;
      continue;
    }
    (script == Script::kLatin ? wordLatin : wordCyrillic) = true;
    if (wordLatin && wordCyrillic) return false;  // rule 4: a word of two scripts
    ++wordLength;
    anyLetter = true;
    cyrillicWordOfTwo |= wordCyrillic && wordLength >= 2;
  }
  if (!anyConverted) return false;                    // rule 2: nothing to convert
  if (anyLetter && !cyrillicWordOfTwo) return false;  // rule 5
  return true;
}

}  // namespace

bool isAcceptableRepair(std::string_view name, std::string_view repaired) {
  if (repaired == name) return false;
  return std::ranges::find(kReservedResults, repaired) == std::end(kReservedResults);
}

std::optional<std::string> fullRepair(std::string_view name) {
  // A name of ASCII alone holds nothing to convert: the common case costs one pass.
  if (std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  // Rule 1 by the shared strict decoder (no overlong forms, no surrogates), so that cyrfix's
  // programs agree on what valid UTF-8 is.
  for (std::size_t at = 0; at < name.size();) {
    DecodedChar d = decodeUtf8(name.substr(at));
    if (d.codePoint == kReplacementCharacter && d.size == 1) {
      // U+FFFD itself is three bytes; a length of one is a byte that begins no character.
      return std::nullopt;
    }
    at += d.size;
  }

  constexpr utf8proc_option_t kCompose =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto length = static_cast<utf8proc_ssize_t>(name.size());
  std::array<utf8proc_int32_t, kStackCodePoints> stackBuffer;
  std::unique_ptr<utf8proc_int32_t[]> heapBuffer;
  utf8proc_int32_t* buffer = stackBuffer.data();
  utf8proc_ssize_t count = utf8proc_decompose(
      bytes, length, buffer, static_cast<utf8proc_ssize_t>(kStackCodePoints), kCompose);
  if (count > static_cast<utf8proc_ssize_t>(kStackCodePoints)) {
    heapBuffer = std::make_unique<utf8proc_int32_t[]>(static_cast<std::size_t>(count));
    buffer = heapBuffer.get();
    count = utf8proc_decompose(bytes, length, buffer, count, kCompose);
  }
  if (count < 0) return std::nullopt;
  count = utf8proc_normalize_utf32(buffer, count, kCompose);
  if (count < 0) return std::nullopt;

  std::string repaired;
  // Each converted character is two or three bytes in UTF-8, as its Mac OS Roman one was.
  repaired.reserve(name.size());
  if (!convert(buffer, static_cast<std::size_t>(count), repaired)) return std::nullopt;
  if (!isAcceptableRepair(name, repaired)) return std::nullopt;
  return repaired;
}

std::optional<std::string> upgradeRepair(std::string_view current,
                                         std::string_view recordedOriginal) {
  std::optional<std::string> repaired = fullRepair(recordedOriginal);
  if (!repaired) return std::nullopt;
  std::string_view bare = current;
  while (bare.size() > repaired->size() && bare.front() == '_') bare.remove_prefix(1);
  if (bare == *repaired) return std::nullopt;
  return repaired;
}

}  // namespace cyrfix
