#include "store/install/InstallationLock.h"

#include "store/install/InstallPaths.h"
#include "store/install/OperationIntent.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

namespace kestrova {

bool IsStaleRecordRefusal(const Status& status) {
    if (status.ok())
        return false;
    const std::string& text = status.message();
    return text == StaleAccountMessage || text == StaleRemoteAccountMessage ||
           text == StaleDomainMessage;
}

uint32_t RecordFingerprint(std::span<const uint8_t> bytes) {
    // FNV-1a over 64-bit little-endian words (the tail byte by byte), folded
    // to 32 bits: a few hundred steps for a record, and any changed byte
    // changes it. Client and server compute it alike, whatever their hosts.
    uint64_t hash = 14695981039346656037ull;
    constexpr uint64_t prime = 1099511628211ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word = 0;
        for (std::size_t b = 0; b < 8; ++b)
            word |= static_cast<uint64_t>(bytes[i + b]) << (8 * b);
        hash ^= word;
        hash *= prime;
    }
    for (; i < bytes.size(); ++i) {
        hash ^= bytes[i];
        hash *= prime;
    }
    const auto folded = static_cast<uint32_t>(hash ^ (hash >> 32));
    return folded == 0 ? 1 : folded;
}

namespace {

// Whoever takes the lock first finishes what a killed process left.
Status Recovered(const InstallPaths& paths, DirectoryLock& lock) {
    if (Status recovered = RecoverInstallation(paths); !recovered) {
        lock.Release();
        return recovered;
    }
    return Status::Ok();
}

} // namespace

Status LockInstallation(const InstallPaths& paths, DirectoryLock& lock, bool create) {
    Status locked = DirectoryLock::Acquire(paths.ConfigDir, lock);
    if (locked.ok())
        return Recovered(paths, lock);
    if (DirectoryExists(paths.ConfigDir))
        return locked;
    // Without the directory there is no file another program could be
    // rewriting; the operation reports what is missing itself.
    if (!create)
        return Status::Ok();
    if (!ForceDirectories(paths.ConfigDir))
        return Status::Failure("cannot create " + ToHostPath(paths.ConfigDir));
    if (Status created = DirectoryLock::Acquire(paths.ConfigDir, lock); !created)
        return created;
    return Recovered(paths, lock);
}

} // namespace kestrova
