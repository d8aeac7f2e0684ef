// Fuzzes the candidates of one name with any bytes, through every path or through the subset
// of paths that the first two bytes pick. It must never crash, and every candidate must be a
// name the walk could give: valid UTF-8 in NFC, through the gate (not empty, not hidden, not
// reserved, no "/" or NUL), different from the given name, and made by an
// allowed path that it lists. Every reading of a candidate with choices is valid UTF-8 too, and
// a second call into the same vector gives the same candidates.

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/candidates.h"
#include "shared/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "fuzz_candidates: %s: %.*s\n", what, static_cast<int>(name.size()),
               name.data());
  std::abort();
}

bool isNfc(const std::string& text) {
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  const bool same = out != nullptr && text == reinterpret_cast<char*>(out);
  std::free(out);
  return same;
}

void check(const std::string& text, std::string_view what) {
  if (!cyrfix::isValidUtf8(text)) fail("not valid UTF-8", what);
  if (!isNfc(text)) fail("not NFC", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cyrfix::PathSet allowed = cyrfix::PathSet::all();
  std::string_view name(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && data[0] == 0xFF) {
    // 0xFF then a byte: the paths of that byte's bits (the first eight paths, or the last
    // eight when the byte's top bit is set).
    allowed = cyrfix::PathSet();
    for (unsigned bit = 0; bit < 7; ++bit) {
      if ((data[1] >> bit & 1) == 0) continue;
      const unsigned index = bit + ((data[1] & 0x80) != 0 ? 8 : 0);
      allowed.add(static_cast<cyrfix::GarblePath>(index));
    }
    name.remove_prefix(2);
  }
  std::vector<cyrfix::Candidate> found;
  cyrfix::candidates(name, allowed, found);
  for (const cyrfix::Candidate& c : found) {
    if (c.name == name) fail("a candidate equals the name", name);
    if (!cyrfix::isCandidateName(c.name)) fail("a candidate breaks the gate", c.name);
    if (!c.paths.contains(c.path)) fail("a candidate does not list its path", c.name);
    if ((c.paths & allowed) != c.paths) fail("a candidate of a path not allowed", c.name);
    check(c.name, c.name);
    std::string last = c.name;
    for (const cyrfix::Ambiguity& a : c.ambiguities) {
      if (a.count < 2 || a.offset + 2u > c.name.size()) fail("a malformed ambiguity", c.name);
      cyrfix::chooseReading(last, a, a.count - 1u);
    }
    check(last, c.name);
    if (!cyrfix::hasReading(c, last) || !cyrfix::hasReading(c, c.name)) {
      fail("a reading that hasReading does not know", c.name);
    }
  }
  std::vector<cyrfix::Candidate> again = found;
  cyrfix::candidates(name, allowed, again);
  if (again.size() != found.size()) fail("a second call differs", name);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (again[i].name != found[i].name || again[i].paths != found[i].paths ||
        again[i].ambiguities != found[i].ambiguities) {
      fail("a second call differs", name);
    }
  }
  return 0;
}
