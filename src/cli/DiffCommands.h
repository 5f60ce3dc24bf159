#pragma once

#include "cli/CliContext.h"
#include "store/history/StateDiff.h"
#include "store/history/StateSource.h"

namespace kestrova::cli {

// diff A B [--json]: the differences between two states of a configuration.
// Exit 0 when they are the same, 1 when they differ, 2 for trouble (a bad
// argument, an unreadable installation or archive), as diff(1) does.
int RunDiffCommand(CliContext& context);

// Writes a comparison: one line per change, then the unified diffs of the
// text files; with `json` one object {"changes": [...], "files": [...]}.
void PrintStateDiff(CliContext& context, const StateDiffResult& result, bool json);

// What "@ID" resolves through; the journal's reader fills it in.
StateSourceHooks DiffStateSourceHooks(CliContext& context);

} // namespace kestrova::cli
