#pragma once
/// cyrfix-full's two modes beside the walk: --undo (take back a run, or with -n show how) and
/// --runs (list the runs whose journals are in a start folder).
///
/// "The last run below DIR" is the run that started at DIR: its journal is in DIR/.cyrfix-full.
/// A run started at a folder inside DIR keeps its journal there and is taken back from there.
/// A run taken back whole is marked by the file ID.undone beside its journal (written only
/// once nothing was left), so that a second --undo finds nothing to do.

#include "cli/full_flags.h"
#include "shared/printer.h"

namespace cyrfix::journal {

/// Takes back the run that `flags` name (the last one on flags.path, or flags.undoId) and
/// returns the exit status: 0 when everything went back or there was nothing to do, 1 when
/// anything was left or the undo could not begin.
int runUndo(const cli::FullFlags& flags, Printer& out, Printer& err);

/// Lists the runs on flags.path, oldest first, one tab-separated line each:
/// ID, time, start path, counts, state (finished, stopped at an error, killed, going on,
/// undone, or damaged and why).
int listRuns(const cli::FullFlags& flags, Printer& out, Printer& err);

}  // namespace cyrfix::journal
