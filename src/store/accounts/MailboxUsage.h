#pragma once
// How much a mailbox holds, for the over-quota mark of the Accounts tree
// (measured by the console for a local installation, and by the Control
// service for the console of a remote one). The
// account record keeps only the limit, and the server keeps no size of a
// mailbox anywhere the console could read: the size is the sum of the
// regular files below the mailbox directory, learnt by walking it.
//
// A walk costs one directory read per folder and one stat per file, so the
// cache keeps each mailbox's size with the identity and change time of every
// folder it walked: while none of them changed (a message delivered, deleted
// or moved changes its folder), the size is taken from the cache at the cost
// of one stat per folder. A file that grows in place without a change to its
// folder is not seen until its folder changes; the server writes a message
// file once. Symbolic links are not followed, and a walk goes at most 16
// folders deep and stops after 200 000 entries or at the caller's deadline
// (the size is then not known).

#include "store/accounts/AccountRecord.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

struct MailboxUsage {
    uint64_t bytes = 0;
    uint64_t files = 0;
};

class MailboxUsageCache {
public:
    // The usage of the mailbox directory `hostDirectory` (this machine's
    // path); nothing when it is not a readable directory or is too large to
    // walk, or its walk ran past `deadline`. Safe to call from several
    // threads.
    using Clock = std::chrono::steady_clock;
    std::optional<MailboxUsage> Measure(const std::string& hostDirectory,
                                        Clock::time_point deadline = Clock::time_point::max());
    // Walks (not counting answers from the cache) since the cache was made.
    uint64_t Walks() const;

private:
    struct Folder {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t changedNs = 0;
        std::string path;
    };
    struct Entry {
        MailboxUsage usage;
        std::vector<Folder> folders;
    };
    static bool Unchanged(const std::vector<Folder>& folders);
    static std::optional<Entry> Walk(const std::string& hostDirectory,
                                     Clock::time_point deadline);

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    uint64_t walks_ = 0;
};

// "Over quota: 2.4 MB of 2.0 MB" when a User whose mailbox is limited holds
// more than its limit; empty otherwise (no limit, or within it).
std::string OverQuotaMark(const TAccountRecord& record, const MailboxUsage& usage);

} // namespace kestrova
