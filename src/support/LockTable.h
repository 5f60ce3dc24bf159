#pragma once
// The process-wide table of eight numbered locks, created at start and used by
// number, each named for what it protects. They are recursive, as the code
// that takes them may nest, and they order the threads of one process only:
// other processes are kept out by the installation's writer lock
// (store/install/InstallationLock.h), which is always taken first.
//
// Where two are held at once, InstallationCopy comes before AccountFiles, and
// AccountCache and Database are taken last.

#include <mutex>

namespace kestrova {

enum class StoreLock : int {
    // The process's copy of the installation (its settings and domain table
    // records) that several threads share: a Control service command from
    // its reading to its reply, a console's exchange on the remote link that
    // fills that copy, a reload of the services.
    InstallationCopy = 0,
    // The synchronisation of the directory service.
    DirectorySync = 1,
    // The account record files (users.cfg, the remote accounts) while a
    // record is written in place or a file rewritten: the files' byte-range
    // locks keep other processes out, not this process's other threads.
    AccountFiles = 2,
    // The account cache.
    AccountCache = 4,
    // Calls into the account database library when it is multi-threaded.
    Database = 5,
};

constexpr int StoreLockCount = 8;

// Takes lock `index` (0 to 7) until the returned guard goes out of scope.
[[nodiscard]] std::unique_lock<std::recursive_mutex> TakeStoreLock(int index);
[[nodiscard]] inline std::unique_lock<std::recursive_mutex> TakeStoreLock(StoreLock lock) {
    return TakeStoreLock(static_cast<int>(lock));
}

} // namespace kestrova
