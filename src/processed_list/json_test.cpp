#include "processed_list/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "shared/utf8.h"

namespace cyrfix {
namespace {

using namespace std::string_literals;

// Every truncated input must give this one message, whatever token the reader was in the middle of
// when the text ran out.
constexpr const char* kEnd = "unexpected end of JSON input";
// The UTF-8 form of U+FFFD. Expectations concatenate it once per replaced byte, so the number of
// copies equals the number of bad bytes.
const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  std::string text;
  processedFilesList expected;
};

// A top-level null reads as an empty list, exactly like {}, and JSON whitespace around the value
// is ignored.
TEST(DecodeProcessedFilesList, ReadsListsInEveryLayout) {
  const std::vector<DecodeCase> cases = {
      {"null", {}},
      {" \t\r\nnull\n", {}},
      {"{}", {}},
      {"\n{ \t}\r\n", {}},
      {R"({"a":"b"})", {{"a", "b"}}},
      // A later member replaces an earlier one, null included.
      {R"({"a":"1","b":"2","a":"3"})", {{"a", "3"}, {"b", "2"}}},
      {R"({"a":null})", {{"a", ""}}},
      {R"({"a":"x","a":null})", {{"a", ""}}},
      {R"({"a":null,"a":"x"})", {{"a", "x"}}},
      // Written by hand: spaces, line breaks, keys out of order.
      {"{\n  \"b\" : \"x\" ,\n\t\"a\":\"y\"\r\n}\n", {{"a", "y"}, {"b", "x"}}},
      // Names that no entry can bear are still records.
      {R"({"":"","a/b":"c"})", {{"", ""}, {"a/b", "c"}}},
      {"{\"Отчёт\":\"Ћ\xCC\x88тчёт\"}", {{"Отчёт", "Ћ\xCC\x88тчёт"}}},
      // Bytes that need no escape are taken as they are, DEL and "/" among them.
      {"{\"a/\x7f'\":\"<>&\"}", {{"a/\x7f'", "<>&"}}},
  };
  // ASSERT rather than EXPECT, so a rejected case stops before *got is dereferenced; the streamed
  // message shows the reader's error.
  for (const DecodeCase& c : cases) {
    auto got = decodeProcessedFilesList(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << " -> " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

struct StringCase {
  std::string json;  // the contents of a JSON string, without the quotes
  std::string expected;
};

// Each JSON escape maps to its byte or UTF-8 sequence, while any invalid UTF-8, raw or escaped,
// turns into U+FFFD without consuming the bytes that follow it.
TEST(DecodeProcessedFilesList, DecodesEscapesAndReplacesBadUtf8) {
  const std::vector<StringCase> cases = {
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u0416\u00E9)",
       "Aé"
       "Ж"
       "é"},
      {R"(\u0000)", "\0"s},
      {R"(\u2028\ufffd)", "\xE2\x80\xA8" + kFffd},
      // A surrogate pair in two escapes is one character, in either case of hex digits.
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      // Unpaired surrogates become U+FFFD; what follows is decoded on its own.
      {R"(\ud800)", kFffd},
      {R"(\udc00)", kFffd},
      {R"(\ud800x)", kFffd + "x"},
      {R"(\ud800\u0041)", kFffd + "A"},
      {R"(\udc00\ud800)", kFffd + kFffd},
      {R"(\ud800\ud83d\ude00)", kFffd + "\xF0\x9F\x98\x80"},
      {R"(\ud800\n)", kFffd + "\n"},
      // Raw bytes: valid UTF-8 passes, each byte of anything else becomes U+FFFD.
      {"Ж\xCC\x88\xF0\x9F\x98\x80" + kFffd, "Ж\xCC\x88\xF0\x9F\x98\x80" + kFffd},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\x80", kFffd},
      {"\xE2\x82", kFffd + kFffd},  // cut short
      {"\xE2\x82"
       "a",
       kFffd + kFffd + "a"},
      {"\xC0\x80", kFffd + kFffd},                          // overlong
      {"\xE0\x80\x80", kFffd + kFffd + kFffd},              // overlong
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // an encoded surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF itself
      {"\xC2\x85\xC2\xA0", "\xC2\x85\xC2\xA0"},
  };
  for (const StringCase& c : cases) {
    const std::string text = "{\"k\":\"" + c.json + "\",\"" + c.json + "\":null}";
    auto got = decodeProcessedFilesList(text);
    ASSERT_TRUE(got.has_value()) << c.json << " -> " << got.error().message;
    // The braced map is wrapped in parentheses so its commas do not split the macro's arguments.
    EXPECT_EQ(*got, (processedFilesList{{"k", c.expected}, {c.expected, ""}})) << c.json;
  }
}

struct ErrorCase {
  std::string text;
  std::string message;
};

// Because ASSERT_FALSE returns from this helper, one wrongly accepted input ends the remaining
// cases of that call rather than the whole test.
void expectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    auto got = decodeProcessedFilesList(c.text);
    ASSERT_FALSE(got.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(got.error().message, c.message) << "text: " << c.text;
  }
}

// Whitespace alone counts as no value. A value cut anywhere inside a string, escape, literal,
// number, array or object reports end of input, not its own error.
TEST(DecodeProcessedFilesList, TextThatStopsEarly) {
  expectErrors({
      {"", kEnd},
      {"\n", kEnd},
      {" \t\r\n", kEnd},
      {"{", kEnd},
      {"[", kEnd},
      {"[1,", kEnd},
      {R"({"a)", kEnd},
      {R"({"a")", kEnd},
      {R"({"a":)", kEnd},
      {R"({"a":"b)", kEnd},
      {R"({"a":"b")", kEnd},
      {R"({"a":"b",)", kEnd},
      {R"({"a":"b\)", kEnd},
      {R"({"a":"b\u00)", kEnd},
      {R"({"a":1)", kEnd},
      {"\"", kEnd},
      {"t", kEnd},
      {"tru", kEnd},
      {"fals", kEnd},
      {"nul", kEnd},
      {"-", kEnd},
      {"1.", kEnd},
      {"1e", kEnd},
      {"1E-", kEnd},
  });
}

// Each message has the form "invalid character 'C' <context>", where the context names what the
// reader was looking for. A leading zero ends a number, so in "01" the 1 falls after the top-level
// value.
TEST(DecodeProcessedFilesList, SyntaxErrorsNameThePlace) {
  expectErrors({
      {"x", "invalid character 'x' looking for beginning of value"},
      {"// note\n{}", "invalid character '/' looking for beginning of value"},
      {"'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"]", "invalid character ']' looking for beginning of value"},
      {"}", "invalid character '}' looking for beginning of value"},
      {"[}", "invalid character '}' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":})", "invalid character '}' looking for beginning of value"},
      {"True", "invalid character 'T' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"1x", "invalid character 'x' after top-level value"},
      {"{'a':'b'}", R"(invalid character '\'' looking for beginning of object key string)"},
      {R"({"a":"b",})", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {R"({1:"a"})", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" "b"})", R"(invalid character '"' after object key)"},
      {R"({"a","b"})", "invalid character ',' after object key"},
      {R"({"a":"b" "c"})", R"(invalid character '"' after object key:value pair)"},
      {R"({"a":"b"])", "invalid character ']' after object key:value pair"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1x]", "invalid character 'x' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{\"a\":\"b\nc\"}", R"(invalid character '\n' in string literal)"},
      {"\"\t\"", R"(invalid character '\t' in string literal)"},
      {"\"\x01\"", R"(invalid character '\x01' in string literal)"},
      {"\"\x1f\"", R"(invalid character '\x1f' in string literal)"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\'")", R"(invalid character '\'' in string escape code)"},
      {R"("\U0041")", "invalid character 'U' in string escape code"},
      {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
      {R"("\u")", R"(invalid character '"' in \u hexadecimal character escape)"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"--1", "invalid character '-' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "invalid character 'x' in literal false (expecting 's')"},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {R"({"a":nil})", "invalid character 'i' in literal null (expecting 'u')"},
  });
}

TEST(DecodeProcessedFilesList, ShowsTheOffendingCharacterReadably) {
  // This is the shared context for every case whose bad character comes first, at the top level.
  const std::string after = " looking for beginning of value";
  expectErrors({
      {"\xEF\xBB\xBF{}", R"(invalid character '\ufeff')" + after},  // byte-order mark
      {"Ж", "invalid character 'Ж'" + after},
      {"\xF0\x9F\x98\x80", "invalid character '\xF0\x9F\x98\x80'" + after},
      {"\xFF", R"(invalid character '\xff')" + after},
      {"\xD0", R"(invalid character '\xd0')" + after},  // a character cut short
      {"\x80", R"(invalid character '\x80')" + after},
      {"\xC0\x80", R"(invalid character '\xc0')" + after},
      {"\xC2\xA0{}", R"(invalid character '\u00a0')" + after},
      {"\xC2\x85", R"(invalid character '\u0085')" + after},
      {"\xE2\x80\xA8", R"(invalid character '\u2028')" + after},
      {"\xEE\x80\x80", R"(invalid character '\ue000')" + after},
      {"\xF3\xB0\x80\x80", R"(invalid character '\U000f0000')" + after},
      {"\"", kEnd},
      {"{}\"", R"(invalid character '"' after top-level value)"},
      {"\\", R"(invalid character '\\')" + after},
      {"\x7f", R"(invalid character '\x7f')" + after},
      {"\x00"s, R"(invalid character '\x00')" + after},
      {"\a", R"(invalid character '\a')" + after},
      {"\b", R"(invalid character '\b')" + after},
      {"\v", R"(invalid character '\v')" + after},
      {"\f", R"(invalid character '\f')" + after},
      {"{\"a\":\"b\"}\x1b", R"(invalid character '\x1b' after top-level value)"},
      {" ~", "invalid character '~'" + after},
  });
}

// The top-level value must be an object and every member value a string or null. The message names
// the JSON kind found, so a number in any form (sign, fraction, exponent) reads as "number".
TEST(DecodeProcessedFilesList, TypeMismatchNamesFoundAndExpectedKinds) {
  expectErrors({
      {R"("a")", "cannot unmarshal string into an object value"},
      {"1", "cannot unmarshal number into an object value"},
      {" -0.5e+10 ", "cannot unmarshal number into an object value"},
      {"0", "cannot unmarshal number into an object value"},
      {"1E5", "cannot unmarshal number into an object value"},
      {"true", "cannot unmarshal bool into an object value"},
      {"false", "cannot unmarshal bool into an object value"},
      {"[]", "cannot unmarshal array into an object value"},
      {R"([{"a":"b"}])", "cannot unmarshal array into an object value"},
      {R"({"a":1})", "cannot unmarshal number into a string value"},
      {R"({"a":-0.0E-0})", "cannot unmarshal number into a string value"},
      {R"({"a":true})", "cannot unmarshal bool into a string value"},
      {R"({"a":[]})", "cannot unmarshal array into a string value"},
      {R"({"a":{"b":"c"}})", "cannot unmarshal object into a string value"},
      // The first mismatch in the text is the one reported.
      {R"({"a":"s","b":false,"c":[]})", "cannot unmarshal bool into a string value"},
  });
}

// A type mismatch earlier in the text does not stop the syntax check. In "[1,2] x" the array is
// already the wrong type, yet the stray x is what gets reported.
TEST(DecodeProcessedFilesList, SyntaxIsJudgedBeforeTypes) {
  expectErrors({
      {"[1,2] x", "invalid character 'x' after top-level value"},
      {R"("s" "t")", R"(invalid character '"' after top-level value)"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a":[1,2,]})", "invalid character ']' looking for beginning of value"},
      {R"({"a":1)", kEnd},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {"tru", kEnd},
  });
}

// Nesting a million levels deep must not exhaust the stack. An unclosed nest reports end of input,
// and a closed one only a type mismatch.
TEST(DecodeProcessedFilesList, DeepNestingIsAnErrorNotACrash) {
  constexpr int kDepth = 1'000'000;
  std::string open(kDepth, '[');
  expectErrors({{open, kEnd}});

  std::string members;
  // Each repetition opens an object whose member "a" opens an array, so the depth doubles to two
  // million containers.
  for (int i = 0; i < kDepth; ++i) members += "{\"a\":[";
  expectErrors({{members, kEnd}});

  // Closed properly, the nesting is only a type mismatch.
  std::string closed = open + std::string(kDepth, ']');
  std::string closedMembers = members;
  // Closes the levels innermost first: each "{\"a\":[" is matched by "]}".
  for (int i = 0; i < kDepth; ++i) closedMembers += "]}";
  // The trailing comma shows the reader still checks what follows the top-level value after it
  // leaves two million levels.
  expectErrors({{closed, "cannot unmarshal array into an object value"},
                {closedMembers, "cannot unmarshal array into a string value"},
                {closed + ",", "invalid character ',' after top-level value"}});
}

TEST(EncodeProcessedFilesList, WritesTheCompactExample) {
  const std::string text = encodeProcessedFilesList({{"b", "x"}, {"a", "y&z"}});
  EXPECT_EQ(text, R"({"a":"y\u0026z","b":"x"})");
  EXPECT_EQ(text.size(), 24u);
}

TEST(EncodeProcessedFilesList, OrdersKeysByTheirUnescapedBytes) {
  processedFilesList list;
  // DEL (0x7F) sorts after "b" and before the Cyrillic lead bytes (0xD0, 0xD1), because bytes
  // compare as unsigned values.
  for (const char* key : {"я", "Яблоко", "b", "a?", "Z", "a", "a>", "1", "", "ab", "\x7f"}) {
    list[key] = "";
  }
  // Digits, upper case, lower case, then Cyrillic; a prefix first; ">" before "?" although
  // its escaped form would sort after it.
  EXPECT_EQ(encodeProcessedFilesList(list),
            "{\"\":\"\",\"1\":\"\",\"Z\":\"\",\"a\":\"\",\"a\\u003e\":\"\","
            "\"a?\":\"\",\"ab\":\"\",\"b\":\"\",\"\x7f\":\"\",\"Яблоко\":\"\","
            "\"я\":\"\"}");
}

struct EscapeCase {
  std::string value;
  std::string written;
};

TEST(EncodeProcessedFilesList, EscapesByteForByte) {
  std::vector<EscapeCase> cases = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n\r\t", R"(\n\r\t)"},
      {"<>&", R"(\u003c\u003e\u0026)"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"(\u2028\u2029)"},
      {"/'\x7f", "/'\x7f"},
      {" !#$%()*+,-.:;=?@[]^_`{|}~09AZaz", " !#$%()*+,-.:;=?@[]^_`{|}~09AZaz"},
      {"Ж\xD0\x98\xCC\x86", "Ж\xD0\x98\xCC\x86"},  // Cyrillic and a combining breve
      {"\xC2\x85\xC2\xA0\xEF\xBB\xBF", "\xC2\x85\xC2\xA0\xEF\xBB\xBF"},
      {kFffd, kFffd},
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"a\xFF"
       "b",
       R"(a\ufffdb)"},
      {"\x80", R"(\ufffd)"},
      {"\xE2\x82", R"(\ufffd\ufffd)"},
      {"\xC0\x80", R"(\ufffd\ufffd)"},
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"\xE2\x80", R"(\ufffd\ufffd)"},  // U+2028 cut short is two bad bytes
  };
  // Every control byte: the three short forms, \u00XX in lower-case hex for the rest.
  for (int c = 0; c < 0x20; ++c) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string written = c == '\n'   ? "\\n"
                          : c == '\r' ? "\\r"
                          : c == '\t' ? "\\t"
                                      : std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    // The count-and-char constructor keeps c == 0 as a one-byte string holding NUL; built from a C
    // string, that byte would be lost.
    cases.push_back({std::string(1, static_cast<char>(c)), written});
  }
  for (const EscapeCase& c : cases) {
    // The same value is used as key and as value, so both are shown to escape identically.
    EXPECT_EQ(encodeProcessedFilesList({{c.value, c.value}}),
              "{\"" + c.written + "\":\"" + c.written + "\"}")
        << "value of " << c.value.size() << " bytes: " << c.value;
  }
  // Checks the backspace, form-feed and escape bytes together inside one key.
  EXPECT_EQ(encodeProcessedFilesList({{"\x08\x0c\x1b", ""}}), R"({"\u0008\u000c\u001b":""})");
}

TEST(EncodeProcessedFilesList, EmptyListIsAnEmptyObject) {
  EXPECT_EQ(encodeProcessedFilesList({}), "{}");
}

// Every ASCII byte (NUL included), combining marks, U+2028/U+2029, an emoji, a literal U+FFFD and
// the empty key all come back unchanged.
TEST(ProcessedFilesListJson, RoundTripKeepsValidNames) {
  std::string everyAscii;
  // The loop starts at 0, so the string holds NUL and every other control byte.
  for (int c = 0; c < 0x80; ++c) everyAscii += static_cast<char>(c);
  const processedFilesList list = {
      {everyAscii, everyAscii},
      {"Отчёт за 2019 год.docx", "A\xCC\x88тчёт"},
      {"Й\xE2\x80\xA8\xE2\x80\xA9", "\xF0\x9F\x98\x80" + kFffd},
      {"", ""},
  };
  auto back = decodeProcessedFilesList(encodeProcessedFilesList(list));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
}

TEST(ProcessedFilesListJson, RoundTripOfRandomValidText) {
  // A fixed-seed generator over every kind of code point the writer treats differently.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // A 64-bit xorshift step with shifts 13, 7 and 17, each step depending only on the previous
  // state.
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Each pick is a code point the writer escapes or keeps in its own way: controls, quote,
  // backslash, HTML characters, slash, DEL, two-byte and combining characters, the line
  // separators, U+FFFD, the BOM, U+10FFFF and a four-byte emoji.
  const char32_t kPicks[] = {0x00, 0x1F,  '"',   '\\',   '<',    '>',    '&',    '/',      0x7F,
                             0x80, 0x416, 0x301, 0x2028, 0x2029, 0xFFFD, 0xFEFF, 0x10FFFF, 0x1F600};
  for (int round = 0; round < 200; ++round) {
    processedFilesList list;
    for (int member = 0; member < 5; ++member) {
      std::string key, value;
      for (int k = 0; k < 8; ++k) {
        std::uint64_t r = next();
        // One draw in three takes a pick; the rest give printable ASCII from 0x20 to 0x7E.
        // Example: if (r >> 8) % 0x5F is 0x41, the code point is 0x61, which is "a".
        char32_t cp = r % 3 == 0 ? kPicks[(r >> 8) % std::size(kPicks)]
                                 : static_cast<char32_t>(0x20 + (r >> 8) % 0x5F);
        // Odd k feeds the key and even k the value, so each gets four code points.
        appendUtf8(k % 2 ? key : value, cp);
      }
      // A repeated key overwrites its earlier entry, so a round may hold fewer than five members.
      list[key] = value;
    }
    const std::string text = encodeProcessedFilesList(list);
    auto back = decodeProcessedFilesList(text);
    ASSERT_TRUE(back.has_value()) << text << " -> " << back.error().message;
    EXPECT_EQ(*back, list) << text;
  }
}

TEST(ProcessedFilesListJson, InvalidBytesComeBackAsReplacementCharacters) {
  auto back = decodeProcessedFilesList(encodeProcessedFilesList({{"a\xFF", "\xFE"}}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (processedFilesList{{"a" + kFffd, kFffd}}));
}

// cyrfix-full records the first name of an entry, raw bytes of another code page included, so
// that it can be recovered byte for byte: a bad byte 0xXX of a value is written \udcXX and read
// back as the byte. Keys never hold raw bytes, and a reader of cyrfix's form still loads the
// list, seeing U+FFFD.
TEST(ProcessedFilesListJson, RawBytesOfAValueComeBackExactlyWhenKept) {
  // These bytes are not valid UTF-8 and are followed by an ASCII suffix.
  const std::string raw = "\x8e\xe2\xae\xe8\xec\xf1\xac.jpg";
  const processedFilesList list{{"a\xFF", raw}, {"b", "ok\xD0\x96\xC0"}};
  const std::string text = encodeProcessedFilesList(list, RawBytes::kKeptInValues);
  EXPECT_EQ(text, R"({"a\ufffd":"\udc8e\udce2\udcae\udce8\udcec\udcf1\udcac.jpg",)"
                  R"("b":"okЖ\udcc0"})");
  auto kept = decodeProcessedFilesList(text, RawBytes::kKeptInValues);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(*kept, (processedFilesList{{"a" + kFffd, raw}, {"b", "ok\xD0\x96\xC0"}}));

  auto replaced = decodeProcessedFilesList(text);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->at("b"), "okЖ" + kFffd);

  // Only the escapes of bytes 0x80..0xFF stand for raw bytes; other lone surrogates, and any
  // surrogate escape in a key, stay U+FFFD.
  auto others =
      decodeProcessedFilesList(R"({"\udc8e":"\udc7f\ud800-\udcff"})", RawBytes::kKeptInValues);
  ASSERT_TRUE(others.has_value());
  EXPECT_EQ(*others, (processedFilesList{{kFffd, kFffd + kFffd + "-\xFF"}}));
}

// Random bytes of any value, valid UTF-8 or not, must come back exactly when both sides keep raw
// bytes.
TEST(ProcessedFilesListJson, AnyValueRoundTripsWhenRawBytesAreKept) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    // The length runs from 0 to 11, and each byte is the low eight bits of a draw, so NUL,
    // controls and high bytes all occur.
    for (int k = static_cast<int>(next() % 12); k > 0; --k) value += static_cast<char>(next());
    const processedFilesList list{{"k", value}};
    const std::string text = encodeProcessedFilesList(list, RawBytes::kKeptInValues);
    auto back = decodeProcessedFilesList(text, RawBytes::kKeptInValues);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, list) << text;
  }
}

}  // namespace
}  // namespace cyrfix
