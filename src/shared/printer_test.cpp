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
  EXPECT_EQ(printer.text, ".. start processing the file d/x\n....\n..  x\n");
}

TEST(Printer, WritesRawBytes) {
  StringPrinter printer;
  printer.print({"\xFF\n", "\t"});
  EXPECT_EQ(printer.text, "\xFF\n \t\n");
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
  if (child == 0) {
    close(fds[0]);
    printer.print({"a", longOperand});
    printer.print({"b"});
    _exit(0);
  }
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
  if (fd >= 0) {
    FdPrinter full(fd);
    full.print({"full"});  // ENOSPC: ignored
    close(fd);
  }
}

}  // namespace
}  // namespace cyrfix
