#include "name_repair/name_repair.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "shared/printable.h"
#include "shared/utf8.h"

namespace cyrfix {

// Combining marks: diaeresis, acute, circumflex, grave, breve, cedilla, tilde, ring above.
constexpr std::array<char32_t, 8> charsToSkip = {
    0x0308, 0x0301, 0x0302, 0x0300, 0x0306, 0x0327, 0x0303, 0x030A,
};

// The Latin rows map the decomposed Mac OS Roman letter to the Cyrillic letter with the same
// byte in code page 866 (the byte is given after each row). The rows that stand apart say why.
constexpr std::array<Replacement, 24> charsToReplace = {{
    {0x0041, 0x0308, 0x0410},  // A + diaeresis  (Ä 0x80) -> А
    {0x0041, 0x0301, 0x0447},  // A + acute      (Á 0xE7) -> ч
    {0x0041, 0x0302, 0x0445},  // A + circumflex (Â 0xE5) -> х
    {0x0043, 0x0327, 0x0432},  // C + cedilla    (Ç 0x82) -> lower-case в, not В
    {0x0045, 0x0300, 0x0449},  // E + grave      (È 0xE9) -> щ
    {0x0045, 0x0308, 0x0448},  // E + diaeresis  (Ë 0xE8) -> ш
    {0x0045, 0x0302, 0x0446},  // E + circumflex (Ê 0xE6) -> ц
    {0x0049, 0x0308, 0x044C},  // I + diaeresis  (Ï 0xEC) -> ь
    {0x0049, 0x0302, 0x044B},  // I + circumflex (Î 0xEB) -> ы
    {0x004F, 0x0302, 0x044F},  // O + circumflex (Ô 0xEF) -> я
    {0x0055, 0x0302, 0x0454},  // U + circumflex (Û 0xF3) -> є
    {0x0061, 0x0308, 0x041A},  // a + diaeresis  (ä 0x8A) -> К
    {0x0061, 0x0303, 0x041B},  // a + tilde      (ã 0x8B) -> Л
    {0x0061, 0x0301, 0x0417},  // a + acute      (á 0x87) -> З
    {0x0061, 0x030A, 0x041C},  // a + ring above (å 0x8C) -> М
    {0x0063, 0x0327, 0x041D},  // c + cedilla    (ç 0x8D) -> Н
    {0x0065, 0x0300, 0x041F},  // e + grave      (è 0x8F) -> П
    {0x0065, 0x0308, 0x0421},  // e + diaeresis  (ë 0x91) -> С
    {0x0065, 0x0302, 0x0420},  // e + circumflex (ê 0x90) -> Р
    {0x0069, 0x0301, 0x0422},  // i + acute      (í 0x92) -> Т
    {0x0075, 0x0308, 0x042F},  // u + diaeresis  (ü 0x9F) -> Я
    {0x0413, 0x0301, 0x043E},  // Г + acute: Ѓ is 0xAE in Mac OS Cyrillic, 0xAE in 866 is о
    {0x0438, 0x0306, 0x0439},  // и + breve -> й, the canonical composition
    {0x0443, 0x0301, 0x043F},  // у + acute (no precomposed letter) -> п
}};

namespace {

// The lookups below compare code points rather than "U+XXXX" keys. That is the same thing for
// these tables: every code point in them is at most U+FFFF, so its key has exactly six
// characters, and no character above U+FFFF (whose key is longer) can match any of them.
//
// Every character of every name goes through isSkipped and isBase, so both answer from bit
// masks that the compiler builds from the tables rather than by searching them.

// All dropped marks lie in the first 64 code points of the combining diacritical marks.
constexpr char32_t kFirstMark = 0x0300;

constexpr std::uint64_t kSkipMask = [] {
  std::uint64_t mask = 0;
  for (char32_t mark : charsToSkip) mask |= std::uint64_t{1} << (mark - kFirstMark);
  return mask;
}();

constexpr bool isSkipped(char32_t codePoint) {
  const char32_t offset = codePoint - kFirstMark;  // wraps below the block, so one test
  return offset < 64 && ((kSkipMask >> offset) & 1) != 0;
}

// Bases below U+0080, one bit per code point; the few other bases are searched for.
constexpr std::array<std::uint64_t, 2> kAsciiBaseMask = [] {
  std::array<std::uint64_t, 2> mask{};
  for (const Replacement& row : charsToReplace) {
    if (row.base < 0x80) mask[row.base >> 6] |= std::uint64_t{1} << (row.base & 63);
  }
  return mask;
}();

constexpr bool isBase(char32_t codePoint) {
  if (codePoint < 0x80) return ((kAsciiBaseMask[codePoint >> 6] >> (codePoint & 63)) & 1) != 0;
  return std::any_of(charsToReplace.begin(), charsToReplace.end(),
                     [codePoint](const Replacement& row) { return row.base == codePoint; });
}

constexpr bool tablesAreConsistent() {
  for (char32_t mark : charsToSkip) {
    if (mark < kFirstMark || mark - kFirstMark >= 64 || !isSkipped(mark)) return false;
  }
  if (std::popcount(kSkipMask) != static_cast<int>(charsToSkip.size())) return false;
  for (std::size_t i = 0; i < charsToReplace.size(); ++i) {
    const Replacement& row = charsToReplace[i];
    // A mark that selects a row must also be dropped, or it would survive after the
    // replacement letter.
    if (!isSkipped(row.mark) || !isBase(row.base)) return false;
    if (row.base > 0xFFFF || row.mark > 0xFFFF) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (charsToReplace[j].base == row.base && charsToReplace[j].mark == row.mark) return false;
    }
  }
  return true;
}
static_assert(tablesAreConsistent());

std::optional<char32_t> replacementFor(char32_t base, char32_t mark) {
  // Every row's mark is a dropped mark (checked above), so a base followed by anything else,
  // the common case in an undamaged name, needs no search.
  if (!isSkipped(mark)) return std::nullopt;
  for (const Replacement& row : charsToReplace) {
    if (row.base == base && row.mark == mark) return row.replacement;
  }
  return std::nullopt;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Copies the 1 to 4 bytes of one encoded character. Spelled out because the compiler turns a
// loop into a call to memcpy, which costs more than the copy itself for so few bytes.
char* copyChar(const char* from, std::size_t size, char* to) {
  switch (size) {
    case 4:
      to[3] = from[3];
      [[fallthrough]];
    case 3:
      to[2] = from[2];
      [[fallthrough]];
    case 2:
      to[1] = from[1];
      [[fallthrough]];
    default:
      to[0] = from[0];
  }
  return to + size;
}

// One trace line: the key ("U+" and at least four upper-case hex digits), then, when the
// character is printable, a blank and the character between single quotes, then a blank, the
// character and a line feed. Built on the stack, since it runs for every character of every
// name. `encoded` is the character's UTF-8.
void traceCharacter(char32_t codePoint, std::string_view encoded, Printer& printer) {
  // "U+" + 6 digits + " '" + char + "'" + " " + char + "\n"
  char line[2 + 6 + 2 + kMaxUtf8Length + 1 + 1 + kMaxUtf8Length + 1];
  char* p = line;
  *p++ = 'U';
  *p++ = '+';
  if (codePoint > 0xFFFFF) *p++ = kHexDigits[(codePoint >> 20) & 0xF];
  if (codePoint > 0xFFFF) *p++ = kHexDigits[(codePoint >> 16) & 0xF];
  *p++ = kHexDigits[(codePoint >> 12) & 0xF];
  *p++ = kHexDigits[(codePoint >> 8) & 0xF];
  *p++ = kHexDigits[(codePoint >> 4) & 0xF];
  *p++ = kHexDigits[codePoint & 0xF];
  if (isPrintable(codePoint)) {
    *p++ = ' ';
    *p++ = '\'';
    p = copyChar(encoded.data(), encoded.size(), p);
    *p++ = '\'';
  }
  *p++ = ' ';
  p = copyChar(encoded.data(), encoded.size(), p);
  *p++ = '\n';
  printer.writeLine(std::string_view(line, static_cast<std::size_t>(p - line)));
}

}  // namespace

namespace {

// Writes the repaired form of `in` to `out`, which has room for 3 * in.size() bytes, tracing
// every character; returns the number of bytes written. Only a bad byte grows: it becomes the
// three bytes of U+FFFD. A replaced pair never does, since the mark that selected it (two
// bytes) is dropped. So three times the input always suffices.
std::size_t repairInto(std::string_view in, Printer& printer, char* out) {
  char* end = out;
  std::string_view b = in;
  while (!b.empty()) {
    const auto [k, size] = decodeUtf8(b);
    char encoded[kMaxUtf8Length];
    const std::size_t encodedSize = encodeUtf8(k, encoded);
    traceCharacter(k, std::string_view(encoded, encodedSize), printer);

    if (isSkipped(k)) {
      b.remove_prefix(size);
      continue;
    }

    std::optional<char32_t> replacement;
    if (isBase(k)) {
      // Only looked at: the mark keeps its own pass, where it is traced and dropped. At the
      // end of the name this sees U+FFFD, which no row has.
      replacement = replacementFor(k, decodeUtf8(b.substr(size)).codePoint);
    }
    if (replacement) {
      end += encodeUtf8(*replacement, end);
    } else {
      end = copyChar(encoded, encodedSize, end);
    }
    b.remove_prefix(size);
  }
  return static_cast<std::size_t>(end - out);
}

// Room on the stack for the repair of any name a file system allows (NAME_MAX is 255 bytes on
// Linux, 1023 on macOS), three bytes out for each byte in.
constexpr std::size_t kStackRoom = 3 * 1024;

}  // namespace

std::string generateUpdatedFileName(std::string_view in, Printer& printer) {
  // Repaired on the stack and then copied into a string of the exact size: the walk keeps a
  // repaired name as a key of its directory's list until the directory is done, so it must
  // not carry the slack of the worst case (on a flat directory of 200,000 entries, 6 MB).
  if (3 * in.size() <= kStackRoom) {
    char buffer[kStackRoom];
    return std::string(buffer, repairInto(in, printer, buffer));
  }
  std::string inUpdated;
  inUpdated.resize_and_overwrite(
      3 * in.size(), [&](char* out, std::size_t) { return repairInto(in, printer, out); });
  inUpdated.shrink_to_fit();
  return inUpdated;
}

}  // namespace cyrfix
