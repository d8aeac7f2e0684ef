#pragma once
/// Every line the tool prints goes through a Printer: the walk's progress lines, the trace
/// lines of name repair and the final error line. A line is written whole, with one write(2),
/// and never buffered together with other lines, so output interleaves correctly with anything
/// else writing to the same descriptor and nothing is lost when the process is killed.

#include <initializer_list>
#include <string>
#include <string_view>

namespace cyrfix {

class Printer {
 public:
  virtual ~Printer() = default;

  /// Writes the operands joined by one blank, followed by a line feed, as raw bytes.
  void print(std::initializer_list<std::string_view> operands);

  /// Writes one complete line, its line feed included.
  virtual void writeLine(std::string_view line) = 0;

 private:
  std::string buffer_;  // reused so that printing a line allocates nothing once warm
};

/// Writes to a file descriptor. A short write is continued; EINTR is retried. A write into a
/// pipe whose reader has gone raises SIGPIPE, whose default action ends the process; every
/// other failure is ignored, since there is nowhere left to report it.
class FdPrinter final : public Printer {
 public:
  explicit FdPrinter(int fd) : fd_(fd) {}
  void writeLine(std::string_view line) override;

 private:
  int fd_;
};

/// Collects lines in memory; for tests.
class StringPrinter final : public Printer {
 public:
  void writeLine(std::string_view line) override { text.append(line); }
  std::string text;
};

/// Drops every line; for benchmarks.
class NullPrinter final : public Printer {
 public:
  void writeLine(std::string_view) override {}
};

}  // namespace cyrfix
