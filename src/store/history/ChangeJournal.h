#pragma once
// The change journal of an installation: an append-only record of every
// change the store makes, kept in the "history" directory of the
// configuration directory.
//
// The journal is a series of segment files named after the id of their first
// entry ("00000000000000000001.seg"). Each entry is one frame: a header (a
// magic number, the length and the CRC-32 of the entry's bytes), the bytes,
// and a trailer that repeats the length, so the last entry of a segment can be
// found and checked from the end. Appends of all processes are serialised by
// the installation's writer lock (support/DirectoryLock.h on the
// configuration directory, the lock every change of the installation already
// holds, so an append inside a change takes no lock of its own) and written
// with one write and a flush to disk; a frame that a crash cut short is
// ignored by readers and cut off by the next append. Readers take no lock.
//
// The journal holds the previous bytes of account records (passwords among
// them): the directory and its files are private to the owner.
//
// The mail server's programs never read the journal, and the link's file
// commands refuse every path inside it.

#include "store/accounts/AccountOperations.h" // StoreResult
#include "store/history/JournalEntry.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The name of the journal's directory inside the configuration directory.
inline constexpr std::string_view JournalDirectoryName = "history";
// The retention settings' file inside it.
inline constexpr std::string_view JournalRetentionFileName = "retention.ini";

// Whether a path relative to the configuration directory (either separator)
// names the journal's directory or anything inside it.
bool IsJournalPath(std::string_view relative);

// How long entries are kept: segments whose newest entry is older than
// `days` days, and the oldest segments while the journal is larger than
// `maxBytes`, are dropped; the segment that holds the entry just written never
// is. 0 turns a limit off.
struct JournalRetention {
    int32_t days = 365;
    int64_t maxBytes = int64_t(256) << 20;
};

// Which entries a reading visits; an empty field does not filter.
struct JournalFilter {
    std::optional<int64_t> since; // entries at or after this time
    std::optional<int64_t> until; // entries before this time
    std::string who;              // entries of this actor (letter case ignored)
    // Entries with an object whose label ("account alice@example.com") or
    // name matches this shell pattern ("*", "?", "[...]").
    std::string objectPattern;
    std::optional<uint64_t> afterId;  // entries with a larger id
    std::optional<uint64_t> beforeId; // entries with a smaller id
};

enum class JournalOrder { OldestFirst, NewestFirst };

// Says, for the calling thread and the life of the object, that it holds the
// writer lock of the installation whose configuration directory is
// `configDir` (the configuration writer sets it once it has the lock):
// appends to that installation's journal then take no lock of their own.
// An append without it takes the installation's lock itself.
class JournalLockHeld {
public:
    explicit JournalLockHeld(std::string_view configDir);
    ~JournalLockHeld();
    JournalLockHeld(const JournalLockHeld&) = delete;
    JournalLockHeld& operator=(const JournalLockHeld&) = delete;

private:
    std::string directory_;
};

class ChangeJournal {
public:
    // `configDir`: the installation's configuration directory, either path
    // form.
    explicit ChangeJournal(std::string_view configDir);

    // The history directory's host path, with a trailing "/".
    const std::string& Directory() const { return directory_; }

    // Appends the entry and returns its id. The id is assigned here; the time
    // is now unless set; an entry without `who` is the local user's (the
    // writers name their actor: StoreJournal.h). Retention is applied after
    // the entry is on disk.
    StoreResult<uint64_t> Append(JournalEntry entry);
    // The same; without `flush` the entry is written but not flushed to disk
    // before the call returns, as a record rewritten in place is not: a kill
    // of the process loses neither, a crash of the machine may lose both.
    StoreResult<uint64_t> Append(JournalEntry entry, bool flush);
    // Appends the entries in their order, with consecutive ids, as one write
    // per segment they fill; returns the first one's id. Each is an entry of
    // its own, as if appended alone (a segment takes entries while it ends
    // below its limit). When a write fails the entries before it stay
    // written.
    StoreResult<uint64_t> AppendAll(std::vector<JournalEntry> entries, bool flush);

    // Visits the entries that pass the filter in the given order until the
    // visitor returns false. A frame that fails its checks ends its segment
    // (a torn last entry); the segments after it are still read. The ids of
    // the filter bound the segments read: a segment's name is the id of its
    // first entry, so a page deep in the history costs what the first does.
    [[nodiscard]] Status Read(const JournalFilter& filter, JournalOrder order,
                              const std::function<bool(const JournalEntry&)>& visit) const;
    // The entry with this id, or nothing.
    StoreResult<std::optional<JournalEntry>> Find(uint64_t id) const;
    // The id of the last entry, 0 when there is none.
    StoreResult<uint64_t> LastId() const;

    // The retention settings (the defaults when the file is missing).
    StoreResult<JournalRetention> LoadRetention() const;
    [[nodiscard]] Status SaveRetention(const JournalRetention& retention);
    // Drops what the retention settings no longer keep; `keepFrom` is the
    // first id that is never dropped.
    [[nodiscard]] Status ApplyRetention(uint64_t keepFrom);

    // The largest segment file before a new one is started.
    static constexpr int64_t SegmentLimit = int64_t(4) << 20;

private:
    [[nodiscard]] Status EnsureDirectory() const;

    std::string directory_;
};

} // namespace kestrova
