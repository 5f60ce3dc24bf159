#pragma once
// Gathers the changes the store makes on the calling thread into one journal
// entry: a revert puts back several objects through the store's own
// operations, and the journal shows it as one change.
//
// While a batch is open, JournalChange (StoreJournal.h) on this thread adds
// its objects to the batch instead of appending an entry; Commit appends them
// as one entry, as the actor of the context the batch was opened with (an
// inner batch's objects join the outer one and are named by its actor). A
// batch that ends without Commit appends what it gathered under its summary
// all the same: the changes were made.
//
// The open batch is known to the calling thread for as long as it is open
// (nested store calls of one operation find it); it names no actor of its
// own for anything outside its scope.

#include "store/history/JournalActor.h"
#include "store/history/JournalEntry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class JournalBatch {
public:
    // An empty `summary`: the entry takes the summaries of the changes it
    // gathered (one, or each different one joined by "; ").
    JournalBatch(std::string_view configDir, std::string summary, WriteContext context);
    ~JournalBatch();
    JournalBatch(const JournalBatch&) = delete;
    JournalBatch& operator=(const JournalBatch&) = delete;

    // The batch open on the calling thread, or none.
    static JournalBatch* Current();

    // `flush`: whether the change these objects record was flushed to disk
    // itself; the entry is flushed when any of its changes was.
    void Add(std::vector<JournalObject> objects, std::string_view summary = {},
             bool flush = true);
    // Appends the gathered objects as one entry; its id, or when none was
    // gathered the id of the entry CommitOpen appended for it before, or 0.
    uint64_t Commit();
    // The entry's summary from here on (a change that learns what it was
    // only once it is made: a save that found no record to replace).
    void SetSummary(std::string summary) { summary_ = std::move(summary); }
    // Drops what was gathered: the batch ends without an entry.
    void Discard();

    // Appends now what the batches open on the calling thread gathered, the
    // inner ones' objects joining the outermost's entry; the batches stay
    // open, and what they gather from here on is an entry of its own. For an
    // operation inside a larger one whose entry must be in the journal
    // before its next step (the end of its intent).
    static void CommitOpen();

private:
    std::string configDir_;
    std::string summary_;
    WriteContext context_;
    std::vector<JournalObject> objects_;
    std::vector<std::string> summaries_;
    JournalBatch* outer_;
    bool committed_ = false;
    bool flush_ = false;
    // The id of the last entry this batch appended.
    uint64_t lastId_ = 0;
};

} // namespace kestrova
