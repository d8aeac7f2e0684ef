// cyrfix-preview: shows exactly what cyrfix would do to a tree, and changes nothing. The same
// walk runs through a file system that reads the real tree and keeps every change in memory;
// standard output is what cyrfix would print, and one summary line follows on standard error.

#include <unistd.h>

#include <cstddef>
#include <string>

#include "file_system/overlay_file_system.h"
#include "program/walk_program.h"
#include "shared/printer.h"

namespace {

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int main(int argc, char** argv) {
  cyrfix::OverlayFileSystem overlay(cyrfix::posixFileSystem());
  return cyrfix::runWalkProgram(
      argc, argv, "cyrfix-preview", overlay, [](const cyrfix::ProgressReporter::Counts& counts) {
        const std::string summary =
            "preview: " + count(counts.renamed, "name would change", "names would change") + " (" +
            count(counts.merged, "folder merged", "folders merged") + ", " +
            count(counts.prefixed, "name takes \"_\"", "names take \"_\"") +
            "); nothing was changed\n";
        cyrfix::FdPrinter err(STDERR_FILENO);
        err.writeLine(summary);
      });
}
