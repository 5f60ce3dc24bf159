#pragma once
// The state of an installation's configuration as it was right after one
// entry of its change journal ("@ID" of kestrova-admin diff).
//
// The live configuration directory is copied, under the installation's
// writer lock, into a private temporary directory (without the change
// journal and the lock file; symbolic links are left out, never followed),
// together with webmail/config/ and Spam/, which the journal does not
// follow. Then every entry after ID is undone on the copy, newest first, at
// the level of bytes: a whole file gets its previous bytes back (or goes,
// when the entry made it); a record gets its previous bytes back, a record
// the entry appended is taken out of its file, a record it removed is put
// back at its old position, as the store's own writes moved the records.
// Nothing here goes through the store's operations, so no service and no
// directory synchronisation hears of the copy.
//
// An entry that cannot be undone byte for byte (a conversion of the account
// storage, bytes the journal holds damaged, a record that is not where the
// entry left it, a record saved over in place that no longer holds the bytes
// the entry left because a writer that keeps no history changed it since)
// makes the point fail with a message naming the entry. The
// accounts of the account database are no part of a state: their entries
// change nothing in it. So does a point older than the
// oldest entry the journal still keeps.
//
// The copies are removed when the object goes (also after a failure); the
// copies of a process that was killed first go with the next point any
// process of the same user builds.

#include "store/history/ConfigState.h"
#include "support/Status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class JournalPointState {
public:
    // `programDir`: the installation's program directory (host path).
    explicit JournalPointState(std::string programDir);
    ~JournalPointState();
    JournalPointState(const JournalPointState&) = delete;
    JournalPointState& operator=(const JournalPointState&) = delete;

    // Fills `state` with the configuration right after entry `id` (decimal
    // digits; 0 is the state before the first entry). The state names files
    // of a copy this object owns: it stays valid while the object lives.
    [[nodiscard]] Status Build(std::string_view id, ConfigState& state);

    // The temporary directories made so far (for tests).
    const std::vector<std::string>& Copies() const { return copies_; }

private:
    std::string programDir_;
    std::vector<std::string> copies_;
};

} // namespace kestrova
