#pragma once
// Lookups by address in a users.cfg without reading the whole file: for each
// file, an index of its records' alias items (lower-cased, as the alias
// comparison takes them) to the records' positions, built from the file by
// one read of its alias fields.
//
// The index is held in the memory of the process, never on disk: a
// long-lived Control service or console answers every lookup after the first
// from it, and a one-shot command builds it on its first lookup for about the
// cost of the scan it replaces. It is never trusted over the file:
// * it is used only while the file has the identity and stamp it was built
//   from (device, inode, size, modification and change time in
//   nanoseconds); any write changes the change time, which no program can
//   set back;
// * an index built while the file's change time was less than two seconds
//   old is used for that lookup only and not kept, so a write landing within
//   the same tick of the file system's clock as the build is never missed;
// * every record it points to is read again and its alias field compared
//   with the one indexed; a difference drops the index and the caller scans.
//
// Records whose aliases hold a group reference ("[name]") can match any
// address, so they are always candidates.

#include "store/accounts/AccountCache.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct AddressCandidate {
    int32_t position = 0;
    uint64_t aliasHash = 0; // AliasFieldHash of the record's alias text when indexed
};

// The hash the index keeps of a record's whole alias text (as stored).
[[nodiscard]] uint64_t AliasFieldHash(std::string_view aliasText);

// The records of the users.cfg at `path` (stored or host form) that may match
// one of `items` (trimmed, lower-cased alias items), in file order. Nothing
// when the file cannot be indexed (missing, unreadable, or changed while it
// was read); the caller then scans. `stamp` receives the stamp of the file the
// index was made from: a caller that opens the file afterwards compares it
// with the stamp of what it opened.
[[nodiscard]] std::optional<std::vector<AddressCandidate>>
AddressCandidates(std::string_view path, const std::vector<std::string>& items,
                  AccountFileStamp* stamp);

// Whether the file at `path` still has the stamp an index was made from.
[[nodiscard]] bool IndexedFileUnchanged(std::string_view path, const AccountFileStamp& indexed);

// Drops the index of that file (a candidate no longer held what was indexed).
void ForgetAddressIndex(std::string_view path);

// Seams for tests. `quietNs`: how old a file's change time must be for its
// index to be kept (two seconds). `compareTimes` false compares only the
// file's identity and size, as on a file system whose clock did not move
// between two writes; the check of each candidate must then catch a record
// rewritten in place.
struct AddressIndexTuning {
    int64_t quietNs = 2'000'000'000;
    bool compareTimes = true;
};
void SetAddressIndexTuning(const AddressIndexTuning& tuning);

// How many indexes were built in this process (for tests: a second lookup in
// an unchanged file builds none).
[[nodiscard]] uint64_t AddressIndexBuilds();

} // namespace kestrova
