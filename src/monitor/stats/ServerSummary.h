#pragma once
// TServerSummary (84 bytes): domains, users, messages and bytes of the mail
// directory, the outgoing queue and free space, and the same figures for one
// domain and one account, as the Control service answers them and as the
// monitor computes them on the installation itself.
//
// The local computation walks the whole mail directory, which on a large
// server is minutes of disk work: it reports its progress and can be
// cancelled, and a cancelled count gives no figures at all rather than
// half-counted ones.

#include "store/accounts/AccountOperations.h"
#include "support/ByteRecord.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::monitor {

namespace SummaryOffset {
constexpr std::size_t Domains = 0, Users = 4, Messages = 8, QueueMessages = 12;
constexpr std::size_t UsedBytes = 16, FreeBytes = 24, QueueBytes = 32; // i64
constexpr std::size_t DomainUsers = 40, DomainMessages = 44;
constexpr std::size_t DomainBytes = 48, DomainWhole = 56; // i64
constexpr std::size_t AccountMessages = 64;
constexpr std::size_t AccountBytes = 68, AccountWhole = 76; // i64
} // namespace SummaryOffset

class TServerSummary : public ByteRecord<84> {
public:
    int64_t I64(std::size_t offset) const;
    void SetI64(std::size_t offset, int64_t value);
    std::string_view View() const { return {reinterpret_cast<const char*>(Data()), Size}; }
};
static_assert(TServerSummary::Size == 84);

// What a running count shares with the thread that watches it.
struct SummaryProgress {
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> entries{0}; // directory entries looked at so far
};

// Messages and bytes of a directory tree: every file whose name contains
// ".imap" or ".tmp" is one message of its size. Symbolic links are neither
// followed nor counted.
struct DirectoryTally {
    int64_t messages = 0;
    int64_t bytes = 0;
    DirectoryTally& operator+=(const DirectoryTally& other) {
        messages += other.messages;
        bytes += other.bytes;
        return *this;
    }
};
// False when the count was cancelled; a directory that cannot be opened
// counts as empty.
[[nodiscard]] bool TallyDirectory(const std::string& hostPath, DirectoryTally& tally,
                                  SummaryProgress* progress = nullptr);

// The text a cancelled count fails with.
inline constexpr std::string_view kSummaryCancelled = "The count was cancelled.";

// What a summary needs from the store, read in a moment under the caller's
// locks; the disk walk that follows needs nothing of the installation.
struct SummaryPlan {
    int32_t domains = 0;
    int32_t users = 0;
    std::string mailDir; // host path, no trailing "/"
    int64_t freeBytes = 0;
    std::string domain; // trimmed; empty: no domain figures
    int32_t domainUsers = 0;
    bool account = false;   // account figures were asked for
    std::string mailboxDir; // host path; empty when the account has none
};
StoreResult<SummaryPlan> PlanServerSummary(Installation& installation, std::string_view domain,
                                           std::string_view account);
// The walk; fails only when cancelled (kSummaryCancelled).
StoreResult<TServerSummary> CountServerSummary(const SummaryPlan& plan,
                                               SummaryProgress* progress = nullptr);

// The summary of the installation (its settings and domain table loaded):
// with an empty domain and account only the server figures. Fails when the
// mail directory cannot be resolved, an accounts file cannot be read, or the
// count was cancelled (kSummaryCancelled).
StoreResult<TServerSummary> ComputeServerSummary(Installation& installation,
                                                 std::string_view domain, std::string_view account,
                                                 SummaryProgress* progress = nullptr);

// The two slices of a volume pie: p = round(100 × a / b) with a capped at b
// and b = 1 when 0 (or below).
int PieShare(int64_t part, int64_t whole);

} // namespace kestrova::monitor
