#pragma once
// What an editor read of each whole file, so that writing it back can be made
// conditional: a write goes through only while the file still holds exactly
// the bytes that were read, and a change someone else made in between (another
// console, kestrova-admin, a second administrator through the Control
// service) is never overwritten without notice.
//
// A version is the SHA-256 digest of the file's bytes. A missing file holds no
// bytes, as a read gives it; so "the file did not exist" and "the file was
// empty" are one version, and a file created meanwhile with any content is a
// change.

#include "support/Status.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

using FileDigest = std::array<uint8_t, 32>;

// The SHA-256 digest of a file's bytes.
FileDigest DigestOf(std::string_view bytes);

// The refusal of a write whose file no longer holds what was read: nothing was
// written. Callers tell it from other failures with IsFileChangedRefusal.
inline constexpr std::string_view FileChangedMessage =
    "The file was changed by someone else since it was opened; your changes were not saved.";

[[nodiscard]] Status FileChangedRefusal();
[[nodiscard]] bool IsFileChangedRefusal(const Status& status);

// The versions of the files one file access has read or written, by a key
// that names each file once (its normalised or encoded path). Safe to use
// from several threads.
class FileVersions {
public:
    // The file now holds `bytes` as far as this access knows (it read or wrote
    // them).
    void Remember(const std::string& key, std::string_view bytes);
    // The version last read or written, if any.
    std::optional<FileDigest> Expected(const std::string& key) const;
    void Forget(const std::string& key);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, FileDigest> versions_;
};

} // namespace kestrova
