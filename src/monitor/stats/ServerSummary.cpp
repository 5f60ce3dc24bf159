/*
 * Counts the mail directory on disk and packs the result, together with figures from the store,
 * into the 84-byte summary record. PlanServerSummary reads what the count needs from the
 * installation. CountServerSummary then walks the tree once through Walker, keeping a tally per
 * top-level entry so that the queue and domain figures come from the same walk, and walks the
 * account's mailbox separately. Every walk shares one SummaryProgress: it bumps the entry counter
 * for each entry and polls the cancel flag, so another thread can watch it and stop it.
 * ComputeServerSummary runs the two steps in order.
 */
#include "monitor/stats/ServerSummary.h"

#include "store/domains/DomainTable.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/trash/TrashOperations.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::monitor {

namespace {

// Deeper trees than this are not mail directories; the walk keeps one open
// directory per level.
constexpr int kMaxDepth = 200;

bool IsMessageName(const char* name) {
    // A plain substring test: the marker may sit anywhere in the name, not only at its end.
    return std::strstr(name, ".imap") != nullptr || std::strstr(name, ".tmp") != nullptr;
}

class Walker {
public:
    explicit Walker(SummaryProgress* progress) : progress_(progress) {}

    // Counts the tree below the open directory `fd` (taken over and closed).
    // When `perChild` is set, every entry directly below is tallied on its own
    // too, under its name.
    bool Walk(int fd, DirectoryTally& tally, int depth,
              std::map<std::string, DirectoryTally>* perChild = nullptr) {
        // fdopendir takes ownership of fd, so from here on closedir is what closes it; fd is
        // closed by hand only when fdopendir fails.
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            // A directory that cannot be read counts as empty rather than stopping the walk.
            return true;
        }
        bool finished = true;
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            // Skips "." and "..", so the walk never climbs back up or loops on itself.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (progress_) {
                progress_->entries.fetch_add(1, std::memory_order_relaxed);
                // The cancel flag is polled once per entry. A cancel takes effect within one
                // entry, and every open level unwinds through the false return.
                if (progress_->cancel.load(std::memory_order_relaxed)) {
                    finished = false;
                    break;
                }
            }
            unsigned char type = entry->d_type;
            struct stat info {};
            bool haveInfo = false;
            if (type == DT_UNKNOWN) {
                if (fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                haveInfo = true;
                // When readdir gives no type, the entry is stat'ed without following links.
                // Anything that is neither a directory nor a regular file is treated like a link
                // and skipped below.
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            DirectoryTally own;
            if (type == DT_DIR) {
                // Subdirectories found at depth 200 or more are skipped along with their contents,
                // which bounds how many directories are open at once.
                if (depth >= kMaxDepth)
                    continue;
                const int child =
                    openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0)
                    continue;
                // The recursive call passes no perChild map, so only the first level is broken out
                // by name.
                if (!Walk(child, own, depth + 1)) {
                    finished = false;
                    break;
                }
            } else if (type == DT_REG && IsMessageName(name)) {
                // The size comes from a stat that does not follow links. The stat is repeated only
                // when the DT_UNKNOWN branch has not already filled info.
                if (!haveInfo && fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISREG(info.st_mode))
                    continue;
                own.messages = 1;
                own.bytes = static_cast<int64_t>(info.st_size);
            } else {
                continue; // links, sockets, devices: not messages
            }
            tally += own;
            if (perChild)
                (*perChild)[name] += own;
        }
        closedir(dir);
        return finished;
    }

private:
    SummaryProgress* progress_;
};

int OpenRoot(const std::string& hostPath) {
    return open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The tally of a top-level directory of the mail directory, found by its
// exact name or else without regard to case (mail directories copied from
// Windows keep their domains' spelling).
DirectoryTally ChildTally(const std::map<std::string, DirectoryTally>& children,
                          std::string_view name) {
    if (name.empty())
        return {};
    if (auto exact = children.find(std::string(name)); exact != children.end())
        return exact->second;
    for (const auto& [child, tally] : children)
        if (SameText(child, name))
            return tally;
    return {};
}

} // namespace

int64_t TServerSummary::I64(std::size_t offset) const {
    // The value is stored as two 32-bit halves, low word first. For example, 5368709120
    // (0x140000000) is stored as 0x40000000 at offset and 1 at offset + 4.
    return static_cast<int64_t>(
        static_cast<uint64_t>(static_cast<uint32_t>(I32(offset))) |
        (static_cast<uint64_t>(static_cast<uint32_t>(I32(offset + 4))) << 32));
}

void TServerSummary::SetI64(std::size_t offset, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    SetI32(offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    SetI32(offset + 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

bool TallyDirectory(const std::string& hostPath, DirectoryTally& tally, SummaryProgress* progress) {
    const int fd = OpenRoot(hostPath);
    if (fd < 0)
        return !(progress && progress->cancel.load());
    return Walker(progress).Walk(fd, tally, 0);
}

StoreResult<SummaryPlan> PlanServerSummary(Installation& installation, std::string_view domain,
                                           std::string_view account) {
    SummaryPlan plan;
    plan.domains = installation.Domains().Count();
    auto users = CountUserAccounts(installation, {});
    if (!users)
        return users.status();
    plan.users = *users;
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    plan.mailDir = WithoutTrailingSlashes(*mail);
    plan.freeBytes = DiskFreeBytes(installation.Paths(), plan.mailDir);
    plan.domain = Trim(domain);
    if (!plan.domain.empty()) {
        auto domainUsers = CountUserAccounts(installation, plan.domain);
        // A failed per-domain count is not an error here; the domain's users show as 0.
        plan.domainUsers = domainUsers ? *domainUsers : 0;
    }
    const std::string address = Trim(account);
    plan.account = !address.empty();
    if (plan.account) {
        auto found = FindAccount(installation, address, false);
        // A lookup that fails or finds no account leaves mailboxDir empty. The account then gets
        // its whole-volume figure but no mailbox figures.
        if (found && *found) {
            if (auto box = MailboxDirectory(installation, (*found)->record))
                plan.mailboxDir = WithoutTrailingSlashes(
                    ToHostPath(StoredPathOnThisMachine(installation.Paths(), *box)));
        }
    }
    return plan;
}

StoreResult<TServerSummary> CountServerSummary(const SummaryPlan& plan, SummaryProgress* progress) {
    namespace O = SummaryOffset;
    TServerSummary summary;
    summary.SetI32(O::Domains, plan.domains);
    summary.SetI32(O::Users, plan.users);
    summary.SetI64(O::FreeBytes, plan.freeBytes);

    // One walk of the whole mail directory gives the server's figures and,
    // through the top-level tallies, the queue's and the domain's.
    DirectoryTally whole;
    std::map<std::string, DirectoryTally> children;
    if (const int fd = OpenRoot(plan.mailDir); fd >= 0) {
        // A mail directory that cannot be opened is not an error; all of the walked figures stay
        // 0.
        if (!Walker(progress).Walk(fd, whole, 0, &children))
            return Status::Failure(std::string(kSummaryCancelled));
    }
    summary.SetI32(O::Messages, static_cast<int32_t>(whole.messages));
    summary.SetI64(O::UsedBytes, whole.bytes);
    // The queue is the top-level directory named forward, matched exactly or else without regard
    // to case.
    const DirectoryTally queue = ChildTally(children, "forward");
    summary.SetI32(O::QueueMessages, static_cast<int32_t>(queue.messages));
    summary.SetI64(O::QueueBytes, queue.bytes);

    // With an empty domain, ChildTally returns an empty tally.
    const DirectoryTally domainTally = ChildTally(children, plan.domain);
    if (!plan.domain.empty()) {
        summary.SetI32(O::DomainUsers, plan.domainUsers);
        summary.SetI32(O::DomainMessages, static_cast<int32_t>(domainTally.messages));
        summary.SetI64(O::DomainBytes, domainTally.bytes);
        summary.SetI64(O::DomainWhole, whole.bytes);
    }
    if (plan.account) {
        // When a domain was given, the account's pie is set against that domain's bytes; otherwise
        // it is set against the whole directory.
        summary.SetI64(O::AccountWhole, plan.domain.empty() ? whole.bytes : domainTally.bytes);
        if (!plan.mailboxDir.empty()) {
            DirectoryTally mailbox;
            if (!TallyDirectory(plan.mailboxDir, mailbox, progress))
                return Status::Failure(std::string(kSummaryCancelled));
            summary.SetI32(O::AccountMessages, static_cast<int32_t>(mailbox.messages));
            summary.SetI64(O::AccountBytes, mailbox.bytes);
        }
    }
    // A cancel that arrives after the last entry was read still discards the finished figures.
    if (progress && progress->cancel.load())
        return Status::Failure(std::string(kSummaryCancelled));
    return summary;
}

StoreResult<TServerSummary> ComputeServerSummary(Installation& installation,
                                                 std::string_view domain, std::string_view account,
                                                 SummaryProgress* progress) {
    auto plan = PlanServerSummary(installation, domain, account);
    if (!plan)
        return plan.status();
    return CountServerSummary(*plan, progress);
}

int PieShare(int64_t part, int64_t whole) {
    // On the whole figures: the low 32 bits of a byte count above 4 GB say
    // nothing about its share.
    const double b = whole <= 0 ? 1.0 : static_cast<double>(whole);
    double a = part < 0 ? 0.0 : static_cast<double>(part);
    if (a > b)
        a = b;
    // Example: 3 of 8 is 37.5 %, which lround rounds half away from zero to 38. A part above its
    // whole gives 100.
    return static_cast<int>(std::lround(100.0 * a / b));
}

} // namespace kestrova::monitor
