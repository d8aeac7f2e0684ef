// Fuzzes name repair with any bytes a file name can hold. Besides never crashing, the repair
// must: trace exactly one line per character it decodes, each in the documented form; never
// leave a mark of `charsToSkip` in the result; agree with a plain model of the table; and be
// idempotent, which is what lets a run that was killed before it saved its list simply be
// started again (a name repaired once is left alone by the next repair).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "name_repair/name_repair.h"
#include "utf8_reference.h"

namespace {

class LinePrinter final : public cyrfix::Printer {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(std::string_view line) override { lines.emplace_back(line); }
};

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_name_repair: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool isSkipped(char32_t cp) {
  return std::find(cyrfix::charsToSkip.begin(), cyrfix::charsToSkip.end(), cp) !=
         cyrfix::charsToSkip.end();
}

/// The repair as the table describes it: a listed (base, next character) pair gives its
/// replacement, a skipped mark vanishes, everything else is copied.
std::string modelRepair(const std::vector<cyrfix::fuzz::RefChar>& chars) {
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t cp = chars[i].codePoint;
    if (isSkipped(cp)) continue;
    char32_t emitted = cp;
    if (i + 1 < chars.size()) {
      for (const cyrfix::Replacement& row : cyrfix::charsToReplace) {
        if (row.base == cp && row.mark == chars[i + 1].codePoint) emitted = row.replacement;
      }
    }
    out += cyrfix::fuzz::refEncode(emitted);
  }
  return out;
}

std::string keyOf(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(bytes), size);
  const std::vector<cyrfix::fuzz::RefChar> chars = cyrfix::fuzz::refDecode(in);

  LinePrinter trace;
  const std::string out = cyrfix::generateUpdatedFileName(in, trace);

  if (trace.lines.size() != chars.size()) fail("trace lines != decoded characters", in);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // "U+XXXX", then " 'c'" when c is printable, then " c" and a line feed.
    const std::string ch = cyrfix::fuzz::refEncode(chars[i].codePoint);
    const std::string plain = keyOf(chars[i].codePoint) + " " + ch + "\n";
    const std::string shown = keyOf(chars[i].codePoint) + " '" + ch + "' " + ch + "\n";
    if (trace.lines[i] != plain && trace.lines[i] != shown) fail("malformed trace line", in);
  }

  if (!cyrfix::fuzz::refIsValid(out)) fail("result is not UTF-8", in);
  for (const cyrfix::fuzz::RefChar& c : cyrfix::fuzz::refDecode(out)) {
    if (isSkipped(c.codePoint)) fail("result holds a skipped mark", in);
  }
  if (out != modelRepair(chars)) fail("result differs from the table's model", in);

  cyrfix::NullPrinter quiet;
  if (cyrfix::generateUpdatedFileName(out, quiet) != out) fail("repair is not idempotent", in);
  return 0;
}
