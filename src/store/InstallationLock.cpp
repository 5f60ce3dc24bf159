#include "store/InstallationLock.h"

#include "store/InstallPaths.h"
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
    // FNV-1a: cheap, and any changed byte of the record changes it.
    uint32_t hash = 2166136261u;
    for (const uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

Status LockInstallation(const InstallPaths& paths, DirectoryLock& lock, bool create) {
    if (!DirectoryExists(paths.ConfigDir)) {
        // Without the directory there is no file another program could be
        // rewriting; the operation reports what is missing itself.
        if (!create)
            return Status::Ok();
        if (!ForceDirectories(paths.ConfigDir))
            return Status::Failure("cannot create " + ToHostPath(paths.ConfigDir));
    }
    return DirectoryLock::Acquire(paths.ConfigDir, lock);
}

} // namespace kestrova
