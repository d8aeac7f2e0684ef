/*
 * Writes tool output one whole line at a time. Print joins its operands into the reused buffer_
 * and hands the line to writeLine. When escaping is on, writeLine rewrites the line into escaped_,
 * leaving its final line feed alone. The line then goes to the subclass's emit. FdPrinter's emit
 * loops over write(2) until every byte is out.
 */
#include "shared/printer.h"

#include <unistd.h>

#include <cerrno>

namespace cyrfix {

void Printer::print(std::initializer_list<std::string_view> operands) {
  // Clearing keeps the capacity, so a warm buffer needs no new allocation.
  buffer_.clear();
  bool first = true;
  for (std::string_view operand : operands) {
    // A blank goes before every operand but the first, so an empty middle operand leaves two
    // blanks in a row.
    if (!first) buffer_.push_back(' ');
    buffer_.append(operand);
    first = false;
  }
  buffer_.push_back('\n');
  writeLine(buffer_);
}

void appendEscapingControls(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The line feed counts as a C0 control here, which is why writeLine strips the line's own
    // final line feed before escaping. For example, ESC (0x1B) becomes "\x1b", from kHex[1] and
    // kHex[0xB].
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      out.append("\\x").push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls, encoded as C2 80 to C2 9F.
      const auto low = static_cast<unsigned char>(text[++i]);
      out.append("\\u00").push_back(kHex[low >> 4]);
      out.push_back(kHex[low & 0xF]);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
}

void Printer::writeLine(std::string_view line) {
  // With escaping off, every byte reaches emit exactly as given.
  if (!escapeControls_) return emit(line);
  // Every control character of the line but its own final line feed.
  const bool ended = line.ends_with('\n');
  escaped_.clear();
  appendEscapingControls(escaped_, ended ? line.substr(0, line.size() - 1) : line);
  if (ended) escaped_.push_back('\n');
  emit(escaped_);
}

void Printer::writeLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The piece includes its line feed. A final piece without one is written as it is, and no line
    // feed is added.
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    writeLine(text.substr(0, size));
    text.remove_prefix(size);
  }
}

void FdPrinter::emit(std::string_view line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A write can be short, so the loop advances by n and continues until left reaches zero.
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE has already raised SIGPIPE; anything else is ignored
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace cyrfix
