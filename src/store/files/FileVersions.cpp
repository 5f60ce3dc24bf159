#include "store/files/FileVersions.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace kestrova::remote {

FileDigest DigestOf(std::string_view bytes) {
    FileDigest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

Status FileChangedRefusal() {
    return Status::Failure(std::string(FileChangedMessage));
}

bool IsFileChangedRefusal(const Status& status) {
    return !status.ok() && status.message() == FileChangedMessage;
}

void FileVersions::Remember(const std::string& key, std::string_view bytes) {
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

} // namespace kestrova::remote
