#include "support/DirectoryLock.h"

#include "support/PathForm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <csignal>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace kestrova {

// One entry per locked directory in this process. `owner` is recursive so the
// holding thread may nest; `depth` counts the nesting, and the flock on `fd`
// lives from the first acquisition to the last release. The lock file stays
// open between uses (an installation is locked again and again), and is
// opened anew when it was deleted or replaced meanwhile.
struct DirectoryLock::Entry {
    std::recursive_timed_mutex owner;
    int depth = 0;
    int fd = -1;
    pid_t opener = 0; // the process that opened fd (a forked child opens its own)
};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Entries stay for the life of the process: an installation is locked again
// and again, and a handful of entries costs nothing. They are keyed by the
// directory's resolved path, not its inode: a restore exchanges the directory
// for a copy with another inode, and a thread that took the lock before the
// exchange and nests after it must find its own entry again.
std::map<std::string, std::shared_ptr<DirectoryLock::Entry>>& Registry() {
    static std::map<std::string, std::shared_ptr<DirectoryLock::Entry>> registry;
    return registry;
}

// Lock files kept open between uses, across all entries: a process that
// works on many installations (a test run) closes them again on release.
constexpr int kKeptOpen = 8;
std::atomic<int>& OpenLockFiles() {
    static std::atomic<int> count{0};
    return count;
}

constexpr std::chrono::milliseconds kDefaultWaitLimit{60000};
std::atomic<long long> g_waitLimitMs{0}; // 0: the default (or the environment's)

std::chrono::milliseconds DefaultWaitLimit() {
    static const std::chrono::milliseconds limit = [] {
        const char* text = std::getenv("KESTROVA_LOCK_WAIT_SECONDS");
        if (text == nullptr || *text == '\0')
            return kDefaultWaitLimit;
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end == text || *end != '\0' || !(seconds > 0) || seconds > 86400.0)
            return kDefaultWaitLimit;
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
    }();
    return limit;
}

std::string SystemError(std::string_view what, std::string_view path) {
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(errno);
}

std::string LockFileOf(const std::string& directory) {
    std::string file = directory;
    if (file.empty() || file.back() != '/')
        file += '/';
    file += DirectoryLockFileName;
    return file;
}

// The record a holder leaves in the lock file: "PROGRAM PID EPOCH\n".
void WriteHolderRecord(int fd) {
    const char* program = program_invocation_short_name;
    std::string record = (program && *program) ? program : "unknown";
    for (char& c : record) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            c = '_';
    }
    if (record.size() > 64)
        record.resize(64);
    record += ' ' + std::to_string(::getpid()) + ' ' + std::to_string(::time(nullptr)) + '\n';
    // A full disk or a read-only file only costs the message its details.
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, record.data(), record.size(), 0);
}

void ClearHolderRecord(int fd) {
    (void)!::ftruncate(fd, 0);
}

std::string LockedMessage(const std::string& directory, std::chrono::milliseconds waited) {
    const long long seconds = (waited.count() + 999) / 1000;
    return "the installation is locked by " + DirectoryLock::DescribeHolder(directory) +
           "; gave up after " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") + ", nothing was changed";
}

// Closes the entry's lock file (which gives up a flock held through it).
void CloseEntryFile(DirectoryLock::Entry& entry) {
    if (entry.fd < 0)
        return;
    ::close(entry.fd);
    entry.fd = -1;
    --OpenLockFiles();
}

// The signal that ends a blocking flock at its deadline. Its handler does
// nothing; without SA_RESTART the flock returns EINTR.
int WakeSignal() {
    static const int signal = [] {
        const int number = SIGRTMIN + 6;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        (void)::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

// Takes an exclusive flock on `fd`, waiting until `deadline`. Returns 0, or
// ETIMEDOUT, or the errno of the failure. A timer aimed at this thread fires
// every 50 ms once the deadline is near, so a signal that arrives before the
// flock starts is followed by another.
int LockUntil(int fd, Clock::time_point deadline) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    const int signal = WakeSignal();
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, signal);
    sigset_t previous;
    (void)::pthread_sigmask(SIG_UNBLOCK, &wake, &previous);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal;
    event._sigev_un._tid = static_cast<pid_t>(::gettid()); // SIGEV_THREAD_ID's thread
    timer_t timer {};
    const bool timed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    int result = 0;
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result = ETIMEDOUT;
            break;
        }
        if (!timed) {
            // Without a timer: try again every 10 ms.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                result = errno;
                break;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(
                std::chrono::milliseconds(10), deadline - now));
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count() + 1;
        struct itimerspec when {};
        when.it_value.tv_sec = static_cast<time_t>(left / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(left % 1000000000);
        when.it_interval.tv_nsec = 50000000;
        (void)::timer_settime(timer, 0, &when, nullptr);
        if (::flock(fd, LOCK_EX) == 0)
            break;
        if (errno != EINTR) {
            result = errno;
            break;
        }
    }
    if (timed)
        (void)::timer_delete(timer);
    (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

} // namespace

std::chrono::milliseconds DirectoryLock::WaitLimit() {
    const long long set = g_waitLimitMs.load();
    return set > 0 ? std::chrono::milliseconds(set) : DefaultWaitLimit();
}

void DirectoryLock::SetWaitLimit(std::chrono::milliseconds limit) {
    g_waitLimitMs.store(limit.count() > 0 ? limit.count() : 0);
}

std::string DirectoryLock::DescribeHolder(std::string_view directory) {
    const std::string file = LockFileOf(ToHostPath(directory));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    std::string text;
    if (fd >= 0) {
        char buffer[160];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            text.assign(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    // Written by whoever held the lock, so read as untrusted text.
    char program[65] = {};
    long long pid = 0;
    long long since = 0;
    if (text.empty() || text.back() != '\n' ||
        std::sscanf(text.c_str(), "%64s %lld %lld", program, &pid, &since) != 3 || pid <= 0 ||
        since <= 0)
        return "another program";
    for (const char* c = program; *c; ++c) {
        if (static_cast<unsigned char>(*c) < 0x21 || static_cast<unsigned char>(*c) > 0x7e)
            return "another program";
    }
    const time_t when = static_cast<time_t>(since);
    std::tm local {};
    char clock[16] = "?";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string(program) + " (pid " + std::to_string(pid) + ") since " + clock;
}

Status DirectoryLock::Acquire(std::string_view directory, DirectoryLock& lock) {
    lock.Release();
    const std::string hostDir = ToHostPath(directory);
    struct stat dirStat {};
    if (::stat(hostDir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
        return Status::Failure("The configuration directory " + hostDir +
                               " does not exist; nothing was changed.");
    char* resolved = ::realpath(hostDir.c_str(), nullptr);
    if (resolved == nullptr)
        return Status::Failure(SystemError("Cannot resolve the directory", hostDir));
    const std::string key = resolved;
    std::free(resolved);

    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        auto& slot = Registry()[key];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }

    const auto limit = WaitLimit();
    const auto started = Clock::now();
    const auto deadline = started + limit;
    if (!entry->owner.try_lock_until(deadline))
        return Status::Failure(LockedMessage(key, limit));
    if (entry->depth == 0) {
        const std::string file = LockFileOf(key);
        while (true) {
            // A descriptor inherited through fork shares its lock with the
            // parent: the child locks a description of its own.
            if (entry->fd >= 0 && entry->opener != ::getpid())
                CloseEntryFile(*entry);
            if (entry->fd < 0) {
                entry->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (entry->fd < 0) {
                    Status failure =
                        Status::Failure(SystemError("Cannot open the lock file", file));
                    entry->owner.unlock();
                    return failure;
                }
                ++OpenLockFiles();
                entry->opener = ::getpid();
                // A lock file that root made in a directory of another user
                // (the service user owns the installation) stays usable for
                // that user.
                struct stat made {};
                if (::geteuid() == 0 && dirStat.st_uid != 0 && ::fstat(entry->fd, &made) == 0 &&
                    made.st_uid == 0)
                    (void)!::fchown(entry->fd, dirStat.st_uid, dirStat.st_gid);
            }
            // flock has no timed form: a blocking flock that a timer of this
            // thread interrupts until the deadline has passed.
            const int rc = LockUntil(entry->fd, deadline);
            if (rc != 0) {
                const bool timedOut = rc == ETIMEDOUT;
                errno = rc;
                Status failure = timedOut ? Status::Failure(LockedMessage(key, limit))
                                          : Status::Failure(SystemError("Cannot lock", file));
                if (!timedOut)
                    CloseEntryFile(*entry);
                entry->owner.unlock();
                return failure;
            }
            // A lock file deleted or replaced since it was opened is no longer
            // the one other programs lock: take the one the name leads to now.
            struct stat held {};
            struct stat named {};
            if (::fstat(entry->fd, &held) == 0 && held.st_nlink > 0 &&
                ::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino)
                break;
            CloseEntryFile(*entry);
        }
        WriteHolderRecord(entry->fd);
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
        ClearHolderRecord(entry_->fd);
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
