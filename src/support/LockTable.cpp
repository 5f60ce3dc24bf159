/*
 * Holds the eight recursive mutexes in a function-local static array built on first use, and
 * returns a guard for one by index.
 */
#include "support/LockTable.h"

#include <array>
#include <stdexcept>

namespace kestrova {

std::unique_lock<std::recursive_mutex> TakeStoreLock(int index) {
    static std::array<std::recursive_mutex, StoreLockCount> locks;
    if (index < 0 || index >= StoreLockCount)
        throw std::out_of_range("store lock index out of range");
    return std::unique_lock<std::recursive_mutex>(locks[static_cast<std::size_t>(index)]);
}

} // namespace kestrova
