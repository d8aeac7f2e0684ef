#include "shared/printer.h"

#include <unistd.h>

#include <cerrno>

namespace cyrfix {

void Printer::print(std::initializer_list<std::string_view> operands) {
  buffer_.clear();
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) buffer_.push_back(' ');
    buffer_.append(operand);
    first = false;
  }
  buffer_.push_back('\n');
  writeLine(buffer_);
}

void FdPrinter::writeLine(std::string_view line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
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
