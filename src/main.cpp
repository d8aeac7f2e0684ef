// cyrfix: repairs file names whose Cyrillic letters arrived as decomposed accented Latin
// letters. Parses the command line, walks the tree and reports how it ended.

#include "file_system/file_system.h"
#include "program/walk_program.h"

int main(int argc, char** argv) {
  return cyrfix::runWalkProgram(argc, argv, "cyrfix", cyrfix::posixFileSystem());
}
