// Fuzzes cyrfix-full's decision for one name with any bytes a file name can hold. Besides never
// crashing: a name that changes becomes one valid UTF-8 name component (not empty, not hidden,
// no "/" or NUL, at most 255 bytes, not the list's name) other than itself, the path it names
// is one of the paths, and a repaired name is not repaired again, so that a second run changes
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "full_repair/candidates.h"
#include "full_repair/folder_decision.h"
#include "shared/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_full_repair: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const cyrfix::Outcome outcome = cyrfix::decideAlone(name);
  if (!outcome.name) {
    if (outcome.path) fail("a path for a name that stays", name);
    return 0;
  }
  const std::string& repaired = *outcome.name;
  if (!cyrfix::isValidUtf8(repaired)) fail("repaired name is not valid UTF-8", repaired);
  if (!cyrfix::isCandidateName(repaired)) fail("repaired name fails the gate", repaired);
  if (repaired == name) fail("repaired name equals the name", repaired);
  if (!outcome.path) fail("no path for a repaired name", repaired);
  const cyrfix::Outcome again = cyrfix::decideAlone(repaired);
  if (again.name) fail("repaired name is repaired again", repaired);
  return 0;
}
