/*
 * Measures a mailbox as the total size and count of the regular files below its directory, and
 * caches each result with the device, inode and modification time of every folder walked. Measure
 * answers from the cache while Unchanged finds all those folders as recorded; otherwise it runs
 * Walk outside the mutex and stores or drops the result under it. Walk goes depth first over
 * descriptors opened beneath their parent, and any limit reached or read failure leaves the size
 * unknown. OverQuotaMark turns a usage and an account record's limit into display text.
 */
#include "store/accounts/MailboxUsage.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr int MaxDepth = 16;
constexpr uint64_t MaxEntries = 200000;
// Mailboxes whose sizes are kept at most.
constexpr std::size_t MaxKept = 100000;

// Modification time in nanoseconds, so two changes within the same second still differ; 2 s and 5
// ns give 2000000005.
int64_t ChangedNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Uses the largest unit the size reaches, with one decimal: 2621440 bytes prints "2.5 MB", and 512
// bytes prints "0.5 kB".
std::string Size(uint64_t bytes) {
    char text[32];
    if (bytes >= uint64_t{1} << 30)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= uint64_t{1} << 20)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
    else
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1024);
    return text;
}

} // namespace

std::optional<MailboxUsage> MailboxUsageCache::Measure(const std::string& hostDirectory,
                                                       Clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(hostDirectory);
        // The folder checks run under the lock, at one lstat per recorded folder.
        if (found != entries_.end() && Unchanged(found->second.folders))
            return found->second.usage;
    }
    // The walk runs without the lock: other mailboxes are measured meanwhile.
    std::optional<Entry> walked = Walk(hostDirectory, deadline);
    std::lock_guard lock(mutex_);
    // Counts every walk, including walks that fail.
    ++walks_;
    // A long-running process measures many mailboxes: what it keeps stays bounded.
    if (entries_.size() >= MaxKept && !entries_.contains(hostDirectory))
        entries_.clear();
    if (!walked) {
        // A failed walk also removes any older entry, so its stale size is not served later.
        entries_.erase(hostDirectory);
        return std::nullopt;
    }
    const MailboxUsage usage = walked->usage;
    // When two threads walk the same mailbox at once, the one that stores last wins.
    entries_[hostDirectory] = std::move(*walked);
    return usage;
}

uint64_t MailboxUsageCache::Walks() const {
    std::lock_guard lock(mutex_);
    return walks_;
}

bool MailboxUsageCache::Unchanged(const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
        struct stat st {};
        if (::lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            static_cast<uint64_t>(st.st_dev) != folder.device ||
            static_cast<uint64_t>(st.st_ino) != folder.inode || ChangedNs(st) != folder.changedNs)
            return false;
    }
    // An empty list counts as changed, so an entry without recorded folders is always walked
    // again.
    return !folders.empty();
}

std::optional<MailboxUsageCache::Entry> MailboxUsageCache::Walk(const std::string& hostDirectory,
                                                                Clock::time_point deadline) {
    Entry entry;
    uint64_t entries = 0;
    // Folders still to read: their descriptor (opened beneath their parent,
    // never through a link), path and depth.
    struct Pending {
        int fd;
        std::string path;
        int depth;
    };
    std::string root = hostDirectory;
    // Trailing slashes are trimmed so child paths get a single separator; "/" alone is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // O_NOFOLLOW makes a root that is itself a symbolic link fail to open, which gives no size.
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0)
        return std::nullopt;
    std::vector<Pending> pending{{rootFd, root, 0}};
    bool complete = true;
    while (!pending.empty()) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        struct stat self {};
        if (Clock::now() > deadline) {
            ::close(folder.fd);
            complete = false;
            break;
        }
        if (::fstat(folder.fd, &self) != 0) {
            ::close(folder.fd);
            complete = false;
            continue;
        }
        // The folder is recorded before its entries are read, so a change made during the read
        // gives a later time and the next Measure walks again.
        entry.folders.push_back({static_cast<uint64_t>(self.st_dev),
                                 static_cast<uint64_t>(self.st_ino), ChangedNs(self), folder.path});
        // fdopendir takes over folder.fd, so from here it is closed only through closedir.
        DIR* dir = ::fdopendir(folder.fd);
        if (!dir) {
            ::close(folder.fd);
            complete = false;
            continue;
        }
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..")
                continue;
            // The bound counts entries over the whole walk, not per folder, leaving out "." and
            // "..".
            if (++entries > MaxEntries) {
                complete = false;
                break;
            }
            // The clock is read once every so many entries.
            if (entries % 256 == 0 && Clock::now() > deadline) {
                complete = false;
                break;
            }
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // removed meanwhile
            if (S_ISREG(st.st_mode)) {
                entry.usage.bytes += static_cast<uint64_t>(st.st_size);
                ++entry.usage.files;
            } else if (S_ISDIR(st.st_mode)) {
                // The root has depth 0, so folders down to depth 16 are read, and a deeper one
                // makes the size unknown.
                if (folder.depth + 1 > MaxDepth) {
                    complete = false;
                    continue;
                }
                const int child = ::openat(::dirfd(dir), name.c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                // A subfolder that cannot be opened is passed over without marking the walk
                // incomplete.
                if (child >= 0)
                    pending.push_back({child, folder.path + "/" + name, folder.depth + 1});
            }
        }
        ::closedir(dir);
        if (!complete)
            break;
    }
    // After an early stop, folders not yet read still hold open descriptors, which are closed
    // here.
    for (Pending& left : pending)
        ::close(left.fd);
    if (!complete)
        return std::nullopt;
    return entry;
}

std::string OverQuotaMark(const TAccountRecord& record, const MailboxUsage& usage) {
    if (record.Kind() != AccountKindCode::User)
        return {};
    const auto user = record.User();
    if (!user.LimitMailbox() || user.MailboxLimit() <= 0)
        return {};
    // The limit is multiplied by 1024 to compare in bytes: a limit of 2048 gives 2097152, shown as
    // "2.0 MB".
    const uint64_t limit = static_cast<uint64_t>(user.MailboxLimit()) * 1024;
    // Usage exactly equal to the limit is still within it.
    if (usage.bytes <= limit)
        return {};
    return "Over quota: " + Size(usage.bytes) + " of " + Size(limit);
}

} // namespace kestrova
