#pragma once
/// What the programs share around the walk. cyrfix and cyrfix-preview share all of it: the command
/// line, the open-file limit, the progress lines on standard output, the final error line and the
/// exit status. They differ only in the file system the walk goes through and in what follows the
/// walk.

#include <functional>
#include <string_view>

#include "file_system/file_system.h"
#include "tree_walk/progress.h"

namespace cyrfix {

constexpr int kExitOk = 0;
constexpr int kExitWalkFailed = 1;
constexpr int kExitUsage = 2;

/// The walk keeps one open directory per level of depth: allow as many as the system lets us.
void raiseOpenFileLimit();

/// Called once the walk has ended, well or with an error (after its error line), with what
/// changed up to then.
using AfterWalk = std::function<void(const ProgressReporter::Counts&)>;

/// Parses the command line (`fallbackName` names the program when argv[0] is missing), walks
/// the given path through `fs` as cyrfix does and returns the exit status.
int runWalkProgram(int argc, char** argv, std::string_view fallbackName, FileSystem& fs,
                   const AfterWalk& afterWalk = nullptr);

}  // namespace cyrfix
