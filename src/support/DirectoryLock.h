#pragma once
// The writer lock of one installation, held across processes.
//
// The console, kestrova-admin, kestrova-controld and the mail server's own
// programs write the same configuration files at once. Every read-modify-write
// of those files holds this lock: an exclusive advisory lock (flock) on the
// file ".kestrova.lock" inside the configuration directory. Readers take no
// lock; whole files are replaced by rename, so they always see a complete one.
//
// Inside one process the lock nests: a thread that holds it may take it again
// (an import that saves accounts one by one through operations that lock on
// their own), and other threads of the process wait as other processes do.
// The process-wide entry is keyed by the directory's resolved path, so two
// spellings of one directory are one lock, and a directory that a restore
// exchanged for its restored copy (a new inode under the same name) is still
// the same lock: a thread that waited through the exchange and then nests
// never locks the lock file a second time.
//
// No wait is endless. A waiter gives up after WaitLimit() (60 seconds, or
// KESTROVA_LOCK_WAIT_SECONDS from the environment) and names the holder:
// while it holds the lock, a process writes its program name, pid and the
// time it took the lock into the lock file, and empties it again on release.
// That record only words the message; the flock alone decides who holds.

#include "support/Status.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova {

// The name of the lock file inside the configuration directory. Backups leave
// it out and restores never write it.
inline constexpr std::string_view DirectoryLockFileName = ".kestrova.lock";

class DirectoryLock {
public:
    // Waits until the lock of the directory `directory` (either path form) is
    // held by the calling thread. Fails, without waiting, when the directory
    // does not exist or the lock file cannot be opened or created (a symbolic
    // link in its place is refused).
    // Gives up with "the installation is locked by PROGRAM (pid N) since
    // HH:MM:SS ..." when the lock is not free within WaitLimit().
    [[nodiscard]] static Status Acquire(std::string_view directory, DirectoryLock& lock);

    // How long Acquire waits before it gives up; a zero or negative limit
    // restores the default.
    static std::chrono::milliseconds WaitLimit();
    static void SetWaitLimit(std::chrono::milliseconds limit);

    // The holder named in the lock file of `directory`, as the failure
    // message words it ("kestrova-controld (pid 4242) since 12:04:11"), or
    // "another program" when the file holds no readable record.
    static std::string DescribeHolder(std::string_view directory);

    DirectoryLock() = default;
    DirectoryLock(DirectoryLock&&) noexcept = default;
    DirectoryLock& operator=(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    bool held() const { return entry_ != nullptr; }
    // Gives the lock up before the object ends.
    void Release();

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

} // namespace kestrova
