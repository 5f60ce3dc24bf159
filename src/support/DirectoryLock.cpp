#include "support/DirectoryLock.h"

#include "support/PathForm.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

// One entry per locked directory in this process. `owner` is recursive so the
// holding thread may nest; `depth` counts the nesting, and the flock on `fd`
// lives from the first acquisition to the last release. The lock file stays
// open between uses (an installation is locked again and again), and is
// opened anew when it was deleted or replaced meanwhile.
struct DirectoryLock::Entry {
    std::recursive_mutex owner;
    int depth = 0;
    int fd = -1;
    pid_t opener = 0; // the process that opened fd (a forked child opens its own)
};

namespace {

using EntryKey = std::pair<dev_t, ino_t>;

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Entries stay for the life of the process: an installation is locked again
// and again, and a handful of entries costs nothing.
std::map<EntryKey, std::shared_ptr<DirectoryLock::Entry>>& Registry() {
    static std::map<EntryKey, std::shared_ptr<DirectoryLock::Entry>> registry;
    return registry;
}

// Lock files kept open between uses, across all entries: a process that
// works on many installations (a test run) closes them again on release.
constexpr int kKeptOpen = 8;
std::atomic<int>& OpenLockFiles() {
    static std::atomic<int> count{0};
    return count;
}

std::string SystemError(std::string_view what, std::string_view path) {
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

} // namespace

Status DirectoryLock::Acquire(std::string_view directory, DirectoryLock& lock) {
    lock.Release();
    const std::string hostDir = ToHostPath(directory);
    struct stat dirStat {};
    if (::stat(hostDir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
        return Status::Failure("The configuration directory " + hostDir +
                               " does not exist; nothing was changed.");

    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto& slot = Registry()[EntryKey(dirStat.st_dev, dirStat.st_ino)];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }

    entry->owner.lock();
    if (entry->depth == 0) {
        std::string file = hostDir;
        if (file.empty() || file.back() != '/')
            file += '/';
        file += DirectoryLockFileName;
        while (true) {
            // A descriptor inherited through fork shares its lock with the
            // parent: the child locks a description of its own.
            if (entry->fd >= 0 && entry->opener != ::getpid()) {
                ::close(entry->fd);
                entry->fd = -1;
                --OpenLockFiles();
            }
            if (entry->fd < 0) {
                entry->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (entry->fd >= 0) {
                    ++OpenLockFiles();
                    entry->opener = ::getpid();
                }
                if (entry->fd < 0) {
                    Status failure =
                        Status::Failure(SystemError("Cannot open the lock file", file));
                    entry->owner.unlock();
                    return failure;
                }
            }
            int rc;
            do {
                rc = ::flock(entry->fd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                Status failure = Status::Failure(SystemError("Cannot lock", file));
                ::close(entry->fd);
                entry->fd = -1;
                --OpenLockFiles();
                entry->owner.unlock();
                return failure;
            }
            // A lock file deleted or replaced since it was opened is no longer
            // the one other programs lock: take the new one.
            struct stat held {};
            if (::fstat(entry->fd, &held) == 0 && held.st_nlink > 0)
                break;
            ::close(entry->fd);
            entry->fd = -1;
            --OpenLockFiles();
        }
    }
    ++entry->depth;
    lock.entry_ = std::move(entry);
    return Status::Ok();
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
    if (this != &other) {
        Release();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

DirectoryLock::~DirectoryLock() {
    Release();
}

void DirectoryLock::Release() {
    if (!entry_)
        return;
    if (--entry_->depth == 0) {
        if (OpenLockFiles() > kKeptOpen) {
            // Closing the last descriptor of the open file gives the flock up.
            ::close(entry_->fd);
            entry_->fd = -1;
            --OpenLockFiles();
        } else {
            (void)::flock(entry_->fd, LOCK_UN);
        }
    }
    entry_->owner.unlock();
    entry_.reset();
}

} // namespace kestrova
