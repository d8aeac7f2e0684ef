#include "processed_list/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "shared/printable.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

// ---- Format constants -------------------------------------------------------------------

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD

// How the writer spells each ASCII byte inside a string; nullptr means the byte itself.
// DEL, "/" and "'" stay raw; "<", ">" and "&" are escaped so that a list pasted into HTML
// cannot open a tag.
struct AsciiEscapes {
  const char* text[128] = {};
  constexpr AsciiEscapes() {
    constexpr const char* kControls[32] = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\u0008", "\\t",     "\\n",     "\\u000b", "\\u000c", "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (int c = 0; c < 32; ++c) text[c] = kControls[c];
    // Indexed by int: a char subscript is a warning (an error here) under clang.
    text[int{'"'}] = "\\\"";
    text[int{'\\'}] = "\\\\";
    text[int{'<'}] = "\\u003c";
    text[int{'>'}] = "\\u003e";
    text[int{'&'}] = "\\u0026";
  }
};
constexpr AsciiEscapes kAsciiEscapes;

// ---- UTF-8 ------------------------------------------------------------------------------

struct Utf8Char {
  char32_t codePoint;
  std::size_t size;  // 0: the byte at the front begins no well-formed sequence
};

// The character at `s[i]`, or size 0 for a byte that begins no well-formed sequence (the
// shared decoder's U+FFFD of length 1; a real U+FFFD takes three bytes), so that the caller
// replaces exactly one byte and looks again at the next: one U+FFFD per bad byte.
Utf8Char decodeUtf8At(std::string_view s, std::size_t i) {
  const DecodedChar ch = decodeUtf8(s.substr(i));
  if (ch.codePoint == kReplacementCharacter && ch.size == 1) return {0, 0};
  return {ch.codePoint, ch.size};
}

// ---- Showing the offending character in a syntax message ---------------------------------

// The character at `text[i]` between single quotes: itself when it is printable (by the same
// Unicode 10.0 table as the trace lines), otherwise an
// escape in the familiar backslash notation (\n, \x01, \ufeff, \U000f0000); a byte that
// begins no valid UTF-8 character shows as \xHH. The quotes themselves read '\'' and '"'.
std::string quoteChar(std::string_view text, std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char c = static_cast<unsigned char>(text[i]);
  std::string out = "'";
  const auto hex = [&](char32_t v, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
  };
  if (c < 0x80) {
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          hex(c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
  } else if (Utf8Char ch = decodeUtf8At(text, i); ch.size == 0) {
    out += "\\x";
    hex(c, 2);
  } else if (isPrintable(ch.codePoint)) {
    out.append(text.substr(i, ch.size));
  } else if (ch.codePoint < 0x10000) {
    out += "\\u";
    hex(ch.codePoint, 4);
  } else {
    out += "\\U";
    hex(ch.codePoint, 8);
  }
  out += '\'';
  return out;
}

// ---- Decoding a string's contents ---------------------------------------------------------

char32_t hex4(std::string_view s) {
  char32_t v = 0;
  for (char ch : s.substr(0, 4)) {
    v <<= 4;
    if (ch >= '0' && ch <= '9')
      v |= static_cast<char32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
      v |= static_cast<char32_t>(ch - 'a' + 10);
    else
      v |= static_cast<char32_t>(ch - 'A' + 10);
  }
  return v;
}

// Decodes the bytes between a string's quotes, which the scanner has already checked. An
// unpaired surrogate escape and every byte outside a valid UTF-8 character become U+FFFD; with
// `rawBytes`, a lone escape \udc80..\udcff is the byte 0x80..0xff it stands for.
std::string decodeString(std::string_view raw, bool rawBytes) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c != '\\') {
      // Copy the run up to the next escape or bad byte in one go.
      std::size_t j = i;
      while (j < raw.size() && raw[j] != '\\') {
        if (static_cast<unsigned char>(raw[j]) < 0x80) {
          ++j;
        } else if (std::size_t size = decodeUtf8At(raw, j).size) {
          j += size;
        } else {
          break;
        }
      }
      if (j > i) {
        out.append(raw.substr(i, j - i));
        i = j;
      } else {
        out += kReplacementUtf8;
        ++i;
      }
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t cp = hex4(raw.substr(i));
        i += 4;
        if (cp >= 0xD800 && cp < 0xE000) {
          // Only a high surrogate directly followed by an escaped low one makes a character;
          // anything after an unpaired one is decoded on its own.
          const bool paired =
              cp < 0xDC00 && i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u';
          const char32_t low = paired ? hex4(raw.substr(i + 2)) : 0;
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else if (rawBytes && cp >= 0xDC80 && cp <= 0xDCFF) {
            out += static_cast<char>(cp - 0xDC00);
            break;
          } else {
            cp = 0xFFFD;
          }
        }
        appendUtf8(out, cp);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out += e;
        break;
    }
  }
  return out;
}

// ---- The reader -----------------------------------------------------------------------------

// The reader is a byte-at-a-time state machine with an explicit stack of open containers, so
// the depth of the input costs heap bytes, never native stack. Each state is a place in the
// grammar, and a byte it cannot take is reported with that place's wording. A state may hand
// the same byte on to another state (a number ends at the byte after it), which the loop
// does by changing the state without moving on.
enum class State : std::uint8_t {
  kBeginValueOrEmpty,   // after "[": a value or "]"
  kBeginValue,          // where a value must start
  kBeginStringOrEmpty,  // after "{": a key or "}"
  kBeginString,         // after "," in an object: a key
  kEndValue,            // after a value: what the enclosing container allows
  kEndTop,              // after the whole value: only white space
  kInString,
  kInStringEsc,
  kInStringEscU,
  kInStringEscU1,
  kInStringEscU12,
  kInStringEscU123,
  kNeg,    // after "-"
  k1,      // in the integer digits after a non-zero first digit
  k0,      // after the integer part
  kDot,    // after "."
  kDot0,   // in the fraction digits
  kE,      // after "e" or "E"
  kESign,  // after the exponent's sign
  kE0,     // in the exponent digits
  kT,
  kTr,
  kTru,
  kF,
  kFa,
  kFal,
  kFals,
  kN,
  kNu,
  kNul,
};

// What an open container expects next.
enum class Open : std::uint8_t { kObjectKey, kObjectValue, kArrayValue };

struct LiteralStep {
  State state;
  char expected;
  State next;
  std::string_view context;
};
constexpr LiteralStep kLiteralSteps[] = {
    {State::kT, 'r', State::kTr, "in literal true (expecting 'r')"},
    {State::kTr, 'u', State::kTru, "in literal true (expecting 'u')"},
    {State::kTru, 'e', State::kEndValue, "in literal true (expecting 'e')"},
    {State::kF, 'a', State::kFa, "in literal false (expecting 'a')"},
    {State::kFa, 'l', State::kFal, "in literal false (expecting 'l')"},
    {State::kFal, 's', State::kFals, "in literal false (expecting 's')"},
    {State::kFals, 'e', State::kEndValue, "in literal false (expecting 'e')"},
    {State::kN, 'u', State::kNu, "in literal null (expecting 'u')"},
    {State::kNu, 'l', State::kNul, "in literal null (expecting 'l')"},
    {State::kNul, 'l', State::kEndValue, "in literal null (expecting 'l')"},
};

enum class Kind : std::uint8_t { kString, kNumber, kBool, kArray, kObject, kNull };

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::kString:
      return "string";
    case Kind::kNumber:
      return "number";
    case Kind::kBool:
      return "bool";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kNull:
      break;
  }
  return "null";
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Reader {
 public:
  Reader(std::string_view text, RawBytes raw) : text_(text), raw_(raw) {}

  Result<processedFilesList> read() {
    if (auto err = scan()) return unexpected(std::move(*err));
    // Types are judged only once the whole text is known to be JSON, so a text that is not
    // JSON at all always gets the syntax message, wherever a mismatch stands in it.
    if (mismatch_) return unexpected(std::move(*mismatch_));
    return std::move(list_);
  }

 private:
  // What the string being scanned is to the list.
  enum class Role : std::uint8_t { kNone, kKey, kValue };

  Status scan() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(text_[i]);
      switch (state_) {
        case State::kBeginValueOrEmpty:
          if (isSpace(c)) break;
          state_ = c == ']' ? State::kEndValue : State::kBeginValue;
          continue;

        case State::kBeginValue:
          if (isSpace(c)) break;
          if (auto err = beginValue(c, i)) return err;
          break;

        case State::kBeginStringOrEmpty:
          if (isSpace(c)) break;
          if (c == '}') {
            stack_.back() = Open::kObjectValue;
            state_ = State::kEndValue;
            continue;
          }
          state_ = State::kBeginString;
          continue;

        case State::kBeginString:
          if (isSpace(c)) break;
          if (c != '"') return syntaxError(i, "looking for beginning of object key string");
          beginString(i, collecting_ && stack_.size() == 1 ? Role::kKey : Role::kNone);
          break;

        case State::kEndValue:
          if (stack_.empty()) {
            state_ = State::kEndTop;
            continue;
          }
          if (isSpace(c)) break;
          if (auto err = endValue(c, i)) return err;
          break;

        case State::kEndTop:
          if (!isSpace(c)) return syntaxError(i, "after top-level value");
          break;

        case State::kInString:
          // Most of a list is string contents: skip plain bytes in a tight loop.
          while (i < n) {
            const unsigned char b = static_cast<unsigned char>(text_[i]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++i;
          }
          if (i == n) continue;
          if (text_[i] == '"') {
            endString(i);
            state_ = State::kEndValue;
          } else if (text_[i] == '\\') {
            state_ = State::kInStringEsc;
          } else {
            return syntaxError(i, "in string literal");
          }
          break;

        case State::kInStringEsc:
          switch (c) {
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
            case '\\':
            case '/':
            case '"':
              state_ = State::kInString;
              break;
            case 'u':
              state_ = State::kInStringEscU;
              break;
            default:
              return syntaxError(i, "in string escape code");
          }
          break;

        case State::kInStringEscU:
        case State::kInStringEscU1:
        case State::kInStringEscU12:
        case State::kInStringEscU123:
          if (!isHex(c)) return syntaxError(i, "in \\u hexadecimal character escape");
          state_ = state_ == State::kInStringEscU123
                       ? State::kInString
                       : static_cast<State>(static_cast<std::uint8_t>(state_) + 1);
          break;

        case State::kNeg:
          if (c == '0') {
            state_ = State::k0;
          } else if (c >= '1' && c <= '9') {
            state_ = State::k1;
          } else {
            return syntaxError(i, "in numeric literal");
          }
          break;

        case State::k1:
          if (isDigit(c)) break;
          state_ = State::k0;
          continue;

        case State::k0:
          if (c == '.') {
            state_ = State::kDot;
          } else if (c == 'e' || c == 'E') {
            state_ = State::kE;
          } else {
            state_ = State::kEndValue;
            continue;
          }
          break;

        case State::kDot:
          if (!isDigit(c)) return syntaxError(i, "after decimal point in numeric literal");
          state_ = State::kDot0;
          break;

        case State::kDot0:
          if (isDigit(c)) break;
          if (c == 'e' || c == 'E') {
            state_ = State::kE;
            break;
          }
          state_ = State::kEndValue;
          continue;

        case State::kE:
          state_ = State::kESign;
          if (c == '+' || c == '-') break;
          continue;

        case State::kESign:
          if (!isDigit(c)) return syntaxError(i, "in exponent of numeric literal");
          state_ = State::kE0;
          break;

        case State::kE0:
          if (isDigit(c)) break;
          state_ = State::kEndValue;
          continue;

        default:
          for (const LiteralStep& step : kLiteralSteps) {
            if (step.state != state_) continue;
            if (c != static_cast<unsigned char>(step.expected)) return syntaxError(i, step.context);
            state_ = step.next;
            break;
          }
          break;
      }
      ++i;
    }
    // The text has ended. It is complete when the top-level value is; a number is the one
    // value that ends without a closing byte of its own. Anything else, even a literal or an
    // escape cut in the middle ("tru", "\u00"), is a text that stopped early, and says so
    // rather than blaming a character that is not there.
    if (stack_.empty()) {
      switch (state_) {
        case State::kEndValue:
        case State::kEndTop:
        case State::k0:
        case State::k1:
        case State::kDot0:
        case State::kE0:
          return std::nullopt;
        default:
          break;
      }
    }
    return Error{std::string(kUnexpectedEnd)};
  }

  Status beginValue(unsigned char c, std::size_t i) {
    Kind kind;
    switch (c) {
      case '{':
        kind = Kind::kObject;
        break;
      case '[':
        kind = Kind::kArray;
        break;
      case '"':
        kind = Kind::kString;
        break;
      case 't':
      case 'f':
        kind = Kind::kBool;
        break;
      case 'n':
        kind = Kind::kNull;
        break;
      default:
        if (c != '-' && !isDigit(c)) return syntaxError(i, "looking for beginning of value");
        kind = Kind::kNumber;
    }
    Role role = noteValue(kind);
    switch (c) {
      case '{':
        stack_.push_back(Open::kObjectKey);
        state_ = State::kBeginStringOrEmpty;
        break;
      case '[':
        stack_.push_back(Open::kArrayValue);
        state_ = State::kBeginValueOrEmpty;
        break;
      case '"':
        beginString(i, role);
        break;
      case 't':
        state_ = State::kT;
        break;
      case 'f':
        state_ = State::kF;
        break;
      case 'n':
        state_ = State::kN;
        break;
      case '-':
        state_ = State::kNeg;
        break;
      case '0':
        state_ = State::k0;
        break;
      default:
        state_ = State::k1;
        break;
    }
    return std::nullopt;
  }

  // Judges a value that begins at the top level or as a member of the top-level object, and
  // tells whether a string there is to be kept as a member's value.
  Role noteValue(Kind kind) {
    if (stack_.empty()) {
      if (kind == Kind::kObject) {
        collecting_ = true;
      } else if (kind != Kind::kNull) {
        mismatch(kind, "an object value");
      }
      return Role::kNone;
    }
    if (!collecting_ || stack_.size() != 1) return Role::kNone;
    switch (kind) {
      case Kind::kString:
        return Role::kValue;
      case Kind::kNull:
        list_.insert_or_assign(std::move(key_), std::string());
        break;
      default:
        mismatch(kind, "a string value");
        break;
    }
    return Role::kNone;
  }

  void mismatch(Kind found, std::string_view expected) {
    collecting_ = false;
    if (mismatch_) return;
    std::string message = "cannot unmarshal ";
    message.append(kindName(found)).append(" into ").append(expected);
    mismatch_ = Error{std::move(message)};
  }

  Status endValue(unsigned char c, std::size_t i) {
    switch (stack_.back()) {
      case Open::kObjectKey:
        if (c != ':') return syntaxError(i, "after object key");
        stack_.back() = Open::kObjectValue;
        state_ = State::kBeginValue;
        return std::nullopt;
      case Open::kObjectValue:
        if (c == ',') {
          stack_.back() = Open::kObjectKey;
          state_ = State::kBeginString;
          return std::nullopt;
        }
        if (c != '}') return syntaxError(i, "after object key:value pair");
        stack_.pop_back();
        return std::nullopt;
      case Open::kArrayValue:
        if (c == ',') {
          state_ = State::kBeginValue;
          return std::nullopt;
        }
        if (c != ']') return syntaxError(i, "after array element");
        stack_.pop_back();
        return std::nullopt;
    }
    return std::nullopt;
  }

  void beginString(std::size_t quote, Role role) {
    role_ = role;
    stringStart_ = quote + 1;
    state_ = State::kInString;
  }

  void endString(std::size_t quote) {
    if (role_ == Role::kNone) return;
    std::string decoded = decodeString(text_.substr(stringStart_, quote - stringStart_),
                                       role_ == Role::kValue && raw_ == RawBytes::kKeptInValues);
    if (role_ == Role::kKey) {
      key_ = std::move(decoded);
    } else {
      list_.insert_or_assign(std::move(key_), std::move(decoded));
    }
    role_ = Role::kNone;
  }

  Error syntaxError(std::size_t i, std::string_view context) const {
    std::string message = "invalid character ";
    message.append(quoteChar(text_, i)).append(" ").append(context);
    return Error{std::move(message)};
  }

  std::string_view text_;
  RawBytes raw_;
  State state_ = State::kBeginValue;
  std::vector<Open> stack_;
  bool collecting_ = false;  // the top level is an object and no mismatch has been seen
  Role role_ = Role::kNone;
  std::size_t stringStart_ = 0;
  std::string key_;  // the key of the member whose value comes next
  processedFilesList list_;
  std::optional<Error> mismatch_;
};

// ---- The writer -----------------------------------------------------------------------------

// The length of the run at `s[i]` that is written as it stands: plain ASCII and valid
// characters above it, up to the first byte that needs an escape.
std::size_t rawRun(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kAsciiEscapes.text[c] != nullptr) break;
      ++i;
      continue;
    }
    Utf8Char ch = decodeUtf8At(s, i);
    if (ch.size == 0 || ch.codePoint == 0x2028 || ch.codePoint == 0x2029) break;
    i += ch.size;
  }
  return i - start;
}

void appendQuoted(std::string& out, std::string_view s, bool rawBytes) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t run = rawRun(s, i)) {
      out.append(s.substr(i, run));
      i += run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += kAsciiEscapes.text[c];
      ++i;
    } else if (Utf8Char ch = decodeUtf8At(s, i); ch.size == 0) {
      if (rawBytes) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\udc";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += "\\ufffd";
      }
      ++i;
    } else {
      // U+2028 and U+2029 end a line in JavaScript source.
      out += ch.codePoint == 0x2028 ? "\\u2028" : "\\u2029";
      i += ch.size;
    }
  }
  out += '"';
}

}  // namespace

Result<processedFilesList> decodeProcessedFilesList(std::string_view text, RawBytes raw) {
  return Reader(text, raw).read();
}

std::string encodeProcessedFilesList(const processedFilesList& list, RawBytes raw) {
  std::size_t estimate = 2;
  for (const auto& [key, value] : list) estimate += key.size() + value.size() + 6;
  std::string out;
  out.reserve(estimate + estimate / 8);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : list) {
    if (!first) out += ',';
    first = false;
    appendQuoted(out, key, false);
    out += ':';
    appendQuoted(out, value, raw == RawBytes::kKeptInValues);
  }
  out += '}';
  return out;
}

}  // namespace cyrfix
