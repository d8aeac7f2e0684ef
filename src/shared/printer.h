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

  /// Writes one complete line, its line feed included (escaped first when asked, below).
  void writeLine(std::string_view line);

  /// Writes a text of whole lines (a usage text, say), each one as writeLine does: its own line
  /// feeds stay line feeds when control characters are escaped.
  void writeLines(std::string_view text);

  /// For a terminal: print shows the control characters of its operands escaped, so that a
  /// crafted name cannot send the terminal commands (set its title, move the cursor, ...).
  /// The C0 controls other than the tab and DEL become "\x1b"-style escapes, the C1 controls
  /// U+0080 to U+009F "\u009b"-style ones. Off by default: to a pipe or a file every byte
  /// stays exactly as it is.
  void setEscapeControls(bool on) { escapeControls_ = on; }

 protected:
  /// Puts out one complete line as it stands.
  virtual void emit(std::string_view line) = 0;

 private:
  std::string buffer_;   // reused so that printing a line allocates nothing once warm
  std::string escaped_;  // likewise for the escaped form of a line
  bool escapeControls_ = false;
};

/// Appends `text` to `out` with its control characters escaped as setEscapeControls describes.
void appendEscapingControls(std::string& out, std::string_view text);

/// Writes to a file descriptor. A short write is continued; EINTR is retried. A write into a
/// pipe whose reader has gone raises SIGPIPE, whose default action ends the process; every
/// other failure is ignored, since there is nowhere left to report it.
class FdPrinter final : public Printer {
 public:
  explicit FdPrinter(int fd) : fd_(fd) {}

 protected:
  void emit(std::string_view line) override;

 private:
  int fd_;
};

/// Collects lines in memory; for tests.
class StringPrinter final : public Printer {
 public:
  std::string text;

 protected:
  void emit(std::string_view line) override { text.append(line); }
};

/// Drops every line; for benchmarks.
class NullPrinter final : public Printer {
 protected:
  void emit(std::string_view) override {}
};

}  // namespace cyrfix
