/*
 * Tests for Printer: how operands are joined, that bytes pass through raw by default, and that
 * control characters are escaped only after setEscapeControls(true). FdPrinter is tested over a
 * real pipe, with a child process writing while the test reads. A separate test checks that
 * failing descriptors are survived.
 */
#include "shared/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace cyrfix {
namespace {

TEST(Printer, JoinsOperandsWithOneBlankAndEndsWithLineFeed) {
  StringPrinter printer;
  printer.print({"..", "start processing the file", "d/x"});
  printer.print({"...."});
  printer.print({"..", "", "x"});
  // The empty middle operand yields two blanks between ".." and "x".
  EXPECT_EQ(printer.text, ".. start processing the file d/x\n....\n..  x\n");
}

TEST(Printer, WritesRawBytes) {
  StringPrinter printer;
  // With escaping off, the line feed and the 0xFF inside an operand stay raw bytes.
  printer.print({"\xFF\n", "\t"});
  EXPECT_EQ(printer.text, "\xFF\n \t\n");
}

// On a terminal a crafted name must not reach it as commands; in a pipe every byte stays.
TEST(Printer, EscapesControlCharactersOnlyWhenAsked) {
  struct Case {
    const char* title;
    std::string operand;
    std::string escaped;
  };
  const Case cases[] = {
      {"escape and bell of a title sequence", "x\x1b]0;pwned\x07", "x\\x1b]0;pwned\\x07"},
      {"NUL, line feed and carriage return", std::string("a\0b\nc\rd", 7), "a\\x00b\\x0ac\\x0dd"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"tab stays", "a\tb", "a\tb"},
      {"C1 controls U+0080 and U+009B", "\xC2\x80\xC2\x9B[2J", "\\u0080\\u009b[2J"},
      {"U+00A0 and U+00E4 are no controls", "\xC2\xA0\xC3\xA4", "\xC2\xA0\xC3\xA4"},
      {"a lone C2 and bad bytes stay", "\xC2\xFF\x9B", "\xC2\xFF\x9B"},
      {"Cyrillic and marks stay", "\xD0\x90" "A\xCC\x88", "\xD0\x90" "A\xCC\x88"},
  };
  for (const Case& c : cases) {
    // Each case is printed twice: raw output must equal the operand byte for byte, and terminal
    // output must equal the escaped form.
    SCOPED_TRACE(c.title);
    StringPrinter raw;
    raw.print({"..", c.operand});
    EXPECT_EQ(raw.text, ".. " + c.operand + "\n");
    StringPrinter terminal;
    terminal.setEscapeControls(true);
    terminal.print({"..", c.operand});
    EXPECT_EQ(terminal.text, ".. " + c.escaped + "\n");
  }
}

TEST(Printer, FdPrinterWritesEachLineWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdPrinter printer(fds[1]);
  std::string longOperand(100000, 'x');  // longer than a pipe buffer: short writes continue
  std::string received;
  // Drain the pipe while writing, from a child of this test process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes while the parent drains the pipe, so a line larger than the pipe buffer can
  // finish through continued short writes.
  if (child == 0) {
    close(fds[0]);
    printer.print({"a", longOperand});
    printer.print({"b"});
    // _exit ends the child without running atexit handlers or flushing stdio buffers it inherited.
    _exit(0);
  }
  // The parent must close its write end, or read would never see end of file once the child exits.
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(received, "a " + longOperand + "\nb\n");
}

TEST(Printer, IgnoresFailedWrites) {
  FdPrinter printer(-1);
  printer.print({"nowhere"});  // EBADF: ignored, no crash
  int fd = open("/dev/full", O_WRONLY);
  // Where /dev/full cannot be opened, only the invalid-descriptor case is exercised.
  if (fd >= 0) {
    FdPrinter full(fd);
    full.print({"full"});  // ENOSPC: ignored
    close(fd);
  }
}

}  // namespace
}  // namespace cyrfix
