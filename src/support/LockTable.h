#pragma once
// The process-wide table of eight numbered locks, created at start and used by
// number: 0 serialises exchanges on the remote link, the temporary-name counter
// and writes of account files; 1 the directory synchronisations; 4 the account
// cache; 5 calls into the account database library when it is multi-threaded.
// They are recursive, as the code that takes them may nest.

#include <mutex>

namespace kestrova {

enum class StoreLock : int {
    Link = 0,
    DirectorySync = 1,
    AccountCache = 4,
    Database = 5,
};

constexpr int StoreLockCount = 8;

// Takes lock `index` (0 to 7) until the returned guard goes out of scope.
[[nodiscard]] std::unique_lock<std::recursive_mutex> TakeStoreLock(int index);
[[nodiscard]] inline std::unique_lock<std::recursive_mutex> TakeStoreLock(StoreLock lock) {
    return TakeStoreLock(static_cast<int>(lock));
}

} // namespace kestrova
