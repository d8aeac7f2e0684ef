#include "name_repair/name_repair.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "name_repair/printable.h"
#include "name_repair/utf8.h"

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

constexpr bool isSkipped(char32_t codePoint) {
  return std::find(charsToSkip.begin(), charsToSkip.end(), codePoint) != charsToSkip.end();
}

// The lookups below compare code points rather than "U+XXXX" keys. That is the same thing for
// these tables: every code point in them is at most U+FFFF, so its key has exactly six
// characters, and no character above U+FFFF (whose key is longer) can match any of them.
constexpr bool tablesAreConsistent() {
  for (std::size_t i = 0; i < charsToReplace.size(); ++i) {
    const Replacement& row = charsToReplace[i];
    // A mark that selects a row must also be dropped, or it would survive after the
    // replacement letter.
    if (!isSkipped(row.mark)) return false;
    if (row.base > 0xFFFF || row.mark > 0xFFFF) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (charsToReplace[j].base == row.base && charsToReplace[j].mark == row.mark) return false;
    }
  }
  return true;
}
static_assert(tablesAreConsistent());

std::optional<char32_t> replacementFor(char32_t base, char32_t mark) {
  for (const Replacement& row : charsToReplace) {
    if (row.base == base && row.mark == mark) return row.replacement;
  }
  return std::nullopt;
}

bool isBase(char32_t codePoint) {
  return std::any_of(charsToReplace.begin(), charsToReplace.end(),
                     [codePoint](const Replacement& row) { return row.base == codePoint; });
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// One trace line: the key ("U+" and at least four upper-case hex digits), then, when the
// character is printable, a blank and the character between single quotes, then a blank, the
// character and a line feed. Built on the stack, since it runs for every character of every
// name.
void traceCharacter(char32_t codePoint, Printer& printer) {
  char encoded[kMaxUtf8Length];
  const std::size_t encodedSize = encodeUtf8(codePoint, encoded);

  // "U+" + 6 digits + " '" + char + "'" + " " + char + "\n"
  char line[2 + 6 + 2 + kMaxUtf8Length + 1 + 1 + kMaxUtf8Length + 1];
  std::size_t size = 0;
  line[size++] = 'U';
  line[size++] = '+';
  int digits = 4;
  while (digits < 6 && (codePoint >> (4 * digits)) != 0) ++digits;
  for (int i = digits - 1; i >= 0; --i) line[size++] = kHexDigits[(codePoint >> (4 * i)) & 0xF];
  if (isPrintable(codePoint)) {
    line[size++] = ' ';
    line[size++] = '\'';
    for (std::size_t i = 0; i < encodedSize; ++i) line[size++] = encoded[i];
    line[size++] = '\'';
  }
  line[size++] = ' ';
  for (std::size_t i = 0; i < encodedSize; ++i) line[size++] = encoded[i];
  line[size++] = '\n';
  printer.writeLine(std::string_view(line, size));
}

}  // namespace

std::string generateUpdatedFileName(std::string_view in, Printer& printer) {
  std::string inUpdated;
  // Only a bad byte grows: it becomes the three bytes of U+FFFD. A replaced pair never does,
  // since the mark that selected it (two bytes) is dropped.
  inUpdated.reserve(3 * in.size());

  std::string_view b = in;
  while (!b.empty()) {
    const auto [k, size] = decodeUtf8(b);
    traceCharacter(k, printer);

    if (isSkipped(k)) {
      b.remove_prefix(size);
      continue;
    }

    char32_t out = k;
    if (isBase(k)) {
      // Only looked at: the mark keeps its own pass, where it is traced and dropped. At the
      // end of the name this sees U+FFFD, which no row has.
      const char32_t next = decodeUtf8(b.substr(size)).codePoint;
      out = replacementFor(k, next).value_or(k);
    }
    appendUtf8(inUpdated, out);
    b.remove_prefix(size);
  }
  return inUpdated;
}

}  // namespace cyrfix
