#pragma once
// The differences between two states of an installation's configuration
// (ConfigState): the settings record by field name, the domain table by
// domain name, each domain's settings by field, the accounts of each domain
// by address and field, the remote accounts by name and field, and every
// other file by its text.
//
// Accounts are matched by address (first alias and domain), not by position:
// an account that moved in its file is the same account. A domain's
// accounts are streamed and indexed by address, so two domains of 100 000
// accounts are compared without holding either.
//
// A directory's files are read while other programs may write them; no lock
// is taken, so a change made while the comparison runs may or may not show.

#include "store/history/ConfigState.h"
#include "store/history/FieldDiff.h"
#include "support/Status.h"

#include <string>
#include <vector>

namespace kestrova {

// A file compared by its text: a unified diff, or for a file only one state
// holds, its addition or removal (the change lines say which).
struct FileTextDiff {
    std::string name;    // as in the state ("example.com/spam.dat")
    std::string unified; // Latin-1 bytes as the files hold them; empty for added/removed
};

struct StateDiffResult {
    std::vector<FieldChange> changes; // by field and object, in report order
    std::vector<FileTextDiff> files;  // text diffs, by file name
    bool Empty() const { return changes.empty() && files.empty(); }
};

// Compares state `a` with state `b`. `labelA` and `labelB` head the unified
// diffs ("--- labelA/NAME"). Fails only when a file of either state cannot
// be read.
[[nodiscard]] Status DiffStates(const ConfigState& a, const ConfigState& b, std::string_view labelA,
                                std::string_view labelB, StateDiffResult& result);

// The names of the files compared by their records rather than their text.
bool IsRecordFileOfState(std::string_view name);

} // namespace kestrova
