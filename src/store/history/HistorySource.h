#pragma once
// The change history as the History window and `kestrova-admin history` read
// it, whether the installation is on this machine (LocalHistory) or behind a
// Control service (the link's history commands): pages of entries, one entry
// with its change lines, and a revert that reports a later change of the same
// object as a refusal the caller can override.

#include "store/accounts/AccountOperations.h" // StoreResult
#include "store/history/ChangeJournal.h"
#include "store/history/JournalRevert.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// One object of an entry as a listing shows it.
struct HistoryObjectLine {
    std::string kind;
    std::string name;
    std::string change; // "added", "deleted" or "changed"
    // The file below the configuration directory ("/" separators).
    std::string file;
    // What changed, in lines (only in a shown entry; UTF-8).
    std::vector<std::string> lines;

    std::string Label() const { return name.empty() ? kind : kind + " " + name; }
};

// An entry without its bytes. A listing carries at most
// HistoryListedObjects objects of each entry; `objectCount` is how many it has.
struct HistoryItem {
    uint64_t id = 0;
    int64_t time = 0;
    std::string who;
    std::string program;
    std::string address;
    std::string summary;
    uint32_t objectCount = 0;
    std::vector<HistoryObjectLine> objects;
};
inline constexpr std::size_t HistoryListedObjects = 20;

// A page of a listing, newest first.
struct HistoryPage {
    std::vector<HistoryItem> items;
    // Where the next page starts (the entries with ids below it); 0 when
    // there are no more.
    uint64_t nextBefore = 0;
};

struct HistoryRevertAnswer {
    // Done: the revert's own entry (0 when nothing needed to change) and the
    // notes of the revert.
    bool done = false;
    uint64_t entryId = 0;
    std::vector<std::string> notes;
    // Not done because later entries changed the same objects: which, and by
    // whom. A forced revert goes ahead regardless.
    std::vector<LaterChange> later;
};

class HistorySource {
public:
    virtual ~HistorySource() = default;
    // At most `most` entries that pass the filter, newest first, with ids
    // below `before` (0: from the newest).
    virtual StoreResult<HistoryPage> List(const JournalFilter& filter, uint64_t before,
                                          std::size_t most) = 0;
    // One entry with the lines of each object; nothing when there is no such
    // entry.
    virtual StoreResult<std::optional<HistoryItem>> Show(uint64_t id) = 0;
    virtual StoreResult<HistoryRevertAnswer> Revert(uint64_t id, bool force) = 0;
};

// The largest page a caller asks for (the link's replies stay small).
inline constexpr std::size_t HistoryPageLimit = 500;
// The most lines of one object a shown entry carries; the rest are counted
// in a last line.
inline constexpr std::size_t HistoryShownLines = 5000;

// The listing form of an entry (no lines), and the shown form (with lines).
HistoryItem ListedHistoryItem(const JournalEntry& entry);
HistoryItem ShownHistoryItem(const JournalEntry& entry);

// The refusal of a revert blocked by later changes, naming the objects.
std::string LaterChangeText(uint64_t id, const std::vector<LaterChange>& later);

} // namespace kestrova
