/*
 * Checks parseFlags against a table of argument lists, each paired with the path it must yield or
 * the exact refusal message it must produce, and checks usageText character for character. Each
 * failure is tagged with its arguments in brackets, so an empty argument still shows.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cyrfix::cli {
namespace {

// One row. `pathOrMessage` is compared with the parsed path when `ok` is true and with the refusal
// message when it is false.
struct Case {
  std::vector<std::string_view> args;
  bool ok;
  std::string pathOrMessage;  // the path when ok, the failure message otherwise
};

TEST(Flags, ParsesAndRefusesAsDocumented) {
  // Rows such as {"dir", "-path", "x"} expect "." because the first non-option ends parsing before
  // -path is seen; every help row expects an empty message.
  const Case cases[] = {
      {{}, true, "."},
      {{"-path", "d"}, true, "d"},
      {{"--path", "d"}, true, "d"},
      {{"-path=d"}, true, "d"},
      {{"--path=d"}, true, "d"},
      {{"-path="}, true, ""},
      {{"-path=a=b"}, true, "a=b"},
      {{"-path", "a", "-path", "b"}, true, "b"},
      {{"-path", "-x"}, true, "-x"},
      {{"-path", "--"}, true, "--"},
      {{"dir", "-path", "x"}, true, "."},
      {{"-", "-path", "x"}, true, "."},
      {{"--", "-path", "x"}, true, "."},
      {{"-path", "a", "--", "-x"}, true, "a"},
      {{"-path", "a", "rest", "-x"}, true, "a"},
      {{"-path"}, false, "flag needs an argument: -path"},
      {{"--path"}, false, "flag needs an argument: -path"},
      {{"-x"}, false, "flag provided but not defined: -x"},
      {{"--x"}, false, "flag provided but not defined: -x"},
      {{"-x=1"}, false, "flag provided but not defined: -x"},
      {{"-Path", "d"}, false, "flag provided but not defined: -Path"},
      {{"-path", "d", "-y"}, false, "flag provided but not defined: -y"},
      {{"---path"}, false, "bad flag syntax: ---path"},
      {{"-=x"}, false, "bad flag syntax: -=x"},
      {{"--=x"}, false, "bad flag syntax: --=x"},
      {{"-h"}, false, ""},
      {{"-help"}, false, ""},
      {{"--h"}, false, ""},
      {{"--help"}, false, ""},
      {{"-help=x"}, false, ""},
      {{"-path", "d", "-h"}, false, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto a : c.args) shown.append(" [").append(a).append("]");
    ParseResult result = parseFlags(c.args);
    EXPECT_EQ(result.ok, c.ok) << shown;
    // The expected `ok` picks which field to compare, so a row whose `ok` came out wrong is
    // reported by the line above and still compared here.
    EXPECT_EQ(c.ok ? result.flags.path : result.message, c.pathOrMessage) << shown;
  }
}

TEST(Flags, UsageTextIsExact) {
  EXPECT_EQ(usageText("./cyrfix"),
            "Usage of ./cyrfix:\n"
            "  -path string\n"
            "    \tpath to process (default \".\")\n");
}

}  // namespace
}  // namespace cyrfix::cli
