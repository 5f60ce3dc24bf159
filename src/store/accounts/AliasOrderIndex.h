#pragma once
// A domain's accounts in alias order, A to Z across the whole users.cfg: the
// Accounts tree pages through this order (page k shows the k-th thousand
// aliases) instead of the file's order.
//
// The index holds, for every record of the file, its sort key and its record
// number, sorted. The key is the address the tree shows for the account: the
// first item of its alias, folded for comparison (Latin-1 letter case, as the
// store compares aliases), ended by "@", so a page sorted in the tree runs
// on from the one before. It is built by one sequential read of the alias
// fields and held in the memory of the process, never on disk. It is never
// trusted over the file:
// * it is used only while the file has the identity and stamp it was built
//   from (device, inode, size, modification and change time in
//   nanoseconds); any write, an append or a rename of an account in place,
//   changes the change time, and a removal replaces the file (a new inode);
// * an index built while the file's change time was less than two seconds
//   old serves that request only and is not kept, so a write landing within
//   the same tick of the file system's clock as the build is never missed;
// * a file that changed while it was read is read again (a few times), and
//   then given up on.
// A page hands out record numbers with the aliases they had when the index
// was built; a caller that reads the records afterwards compares the alias it
// reads with the one in the page (a mismatch means the file changed after the
// page was taken: ask again).
//
// Cost at 100 000 accounts (kestrova_alias_order_bench): the build is one read
// of the alias fields plus a sort, about twice the bare read of those fields
// (75 ms of processor time against 40 ms on the development machine); a page
// of a kept order takes well under a millisecond. Memory: 12 bytes per
// account plus the key and the alias text as stored, about 51 bytes
// per account with aliases of 18 characters, 5 MB for the domain.

#include "store/accounts/AccountCache.h"
#include "store/accounts/AccountRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct AliasOrderEntry {
    int32_t position = 0; // the record's number in users.cfg
    std::string alias;    // the record's alias text as stored
    friend bool operator==(const AliasOrderEntry&, const AliasOrderEntry&) = default;
};

struct AliasOrderPage {
    AccountFileStamp stamp; // the file the order was taken from
    int32_t total = 0;      // records in that file
    int32_t first = 0;      // place of entries[0] in the A–Z order (0-based)
    std::vector<AliasOrderEntry> entries;
};

// The key of an alias text in the order: its first item with Latin-1 letters
// in lower case, then "@".
[[nodiscard]] std::string AliasOrderKey(std::string_view alias);

// Entries [first, first + count) of the A–Z order of the users.cfg at `path`
// (stored or host form), fewer at the end; ties of the key go by the stored
// alias, then by record number. Nothing when the file is missing, not
// a regular file, unreadable, or kept changing while it was read.
[[nodiscard]] std::optional<AliasOrderPage> AliasOrderSlice(std::string_view path, int32_t first,
                                                            int32_t count);

// A page of the order with its records read from the file, in A–Z order.
struct AliasOrderRecord {
    int32_t position = 0;
    TAccountRecord record;
};
struct AliasOrderRecords {
    AccountFileStamp stamp; // the file the order was taken from
    int32_t total = 0;
    int32_t first = 0;
    std::vector<AliasOrderRecord> records;
};
// The records of AliasOrderSlice(path, first, count), each read at its record
// number and checked to still hold the alias the order gave it; when one does
// not (the file changed after the order was taken) the order is taken again,
// a few times, before nothing is given.
[[nodiscard]] std::optional<AliasOrderRecords> ReadAliasOrderRecords(std::string_view path,
                                                                     int32_t first, int32_t count);

// Drops the kept order of that file.
void ForgetAliasOrder(std::string_view path);

// Seams for tests: `quietNs` is how old a file's change time must be for its
// order to be kept (two seconds).
void SetAliasOrderQuietNs(int64_t quietNs);
// How many orders were built in this process.
[[nodiscard]] uint64_t AliasOrderBuilds();

} // namespace kestrova
