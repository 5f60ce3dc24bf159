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
// The process-wide entry is keyed by the directory's device and inode, so two
// spellings of one directory are one lock.

#include "support/Status.h"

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
    [[nodiscard]] static Status Acquire(std::string_view directory, DirectoryLock& lock);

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
