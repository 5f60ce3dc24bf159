#pragma once
// Puts back what one journal entry changed, as a new journal entry.
//
// Exactly the objects of the entry are put back: a whole file gets its
// previous bytes (or goes, when the entry created it); the settings record
// gets back only the bytes the entry changed, so the fields changed since by
// other entries stay; an account or remote account record is saved back,
// removed again, or put back at its old position through the store's own
// operations (so the caches, the directory synchronisation and the services
// hear of it as of any other change); a renamed domain gets its old name back.
//
// A revert is refused, naming the objects, when a later entry changed one of
// them again (the undo of an operation a process left unfinished is no such
// change), or when an object is not as the entry left it (another program
// changed it without the journal), unless it is forced. Everything runs under
// the installation's writer lock.

#include "store/accounts/AccountOperations.h" // StoreResult
#include "store/history/ChangeJournal.h"
#include "store/install/WriteTarget.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

class Installation;

// An object of an entry that a later entry changed again.
struct LaterChange {
    std::string object; // the object's label
    uint64_t laterId = 0;
    std::string who;
    int64_t time = 0;
};

// The objects of `entry` that entries after it changed again. For the
// settings record only a later change of the same bytes (the same fields)
// counts.
StoreResult<std::vector<LaterChange>> FindLaterChanges(const ChangeJournal& journal,
                                                       const JournalEntry& entry);

struct RevertOutcome {
    uint64_t entryId = 0;           // the revert's own entry (0: nothing changed)
    std::vector<std::string> notes; // what the administrator should know
};

StoreResult<RevertOutcome> RevertJournalEntry(const WriteTarget& target, uint64_t id, bool force);

} // namespace kestrova
