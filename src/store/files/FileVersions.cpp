/*
 * Keeps, per file key, the SHA-256 digest of the bytes last read or written, behind one mutex, so
 * that a later write can compare digests. The refusal Status is recognised by its exact message.
 */
#include "store/files/FileVersions.h"

#include "support/Sha256.h"

namespace kestrova {

FileDigest DigestOf(std::string_view bytes) {
    return Sha256::Of(bytes);
}

Status FileChangedRefusal() {
    return Status::Failure(std::string(FileChangedMessage));
}

bool IsFileChangedRefusal(const Status& status) {
    return !status.ok() && status.message() == FileChangedMessage;
}

void FileVersions::Remember(const std::string& key, std::string_view bytes) {
    // The digest is computed before the lock is taken, so hashing a large file does not hold up
    // other threads.
    const FileDigest digest = DigestOf(bytes);
    std::lock_guard<std::mutex> guard(mutex_);
    versions_[key] = digest;
}

std::optional<FileDigest> FileVersions::Expected(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = versions_.find(key);
    if (it == versions_.end())
        return std::nullopt;
    return it->second;
}

void FileVersions::Forget(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    versions_.erase(key);
}

void FileVersions::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    versions_.clear();
}

} // namespace kestrova
