/*
 * Reads, writes and deletes configuration files either on the local disk or through the remote
 * file link, and refuses to overwrite a file that changed since it was read. LocalConfigFiles and
 * RemoteConfigFiles both remember in Versions() what each file held when read. The key is the
 * normalised local path or the encoded remote path. A later write or delete looks up that
 * expectation: locally the ConfigWriter checks the file through the read and check callbacks, and
 * remotely the link's conditional put carries the expectation. Success remembers the new bytes,
 * and a changed-file refusal sets the last-write-refused flag.
 */
#include "remote/client/ConfigFileAccess.h"

#include "remote/client/RemoteFiles.h"
#include "store/files/ConfigWriter.h"
#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/trash/TrashOperations.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace kestrova::remote {

namespace fs = std::filesystem;

namespace {

// The failure message names the path in host form.
Status Failed(std::string_view what, std::string_view path) {
    return Status::Failure(std::string(what) + " " + ToHostPath(path));
}

// The bytes of a local file; none when it does not exist.
StoreResult<std::string> ReadLocal(std::string_view path) {
    // A missing file reads as empty, so its bytes cannot tell it apart from an empty file.
    if (!PathExists(path))
        return std::string();
    // Reads one byte past the limit. A file of exactly kMaxRemoteFileSize then passes, while any
    // larger file is caught by the size check.
    auto bytes = ReadFileBytes(path, kMaxRemoteFileSize + 1);
    if (!bytes)
        return Failed("cannot read", path);
    if (bytes->size() > kMaxRemoteFileSize)
        return Failed("file too large:", path);
    return std::move(*bytes);
}

// One name for each local file however it is spelt.
std::string LocalKey(std::string_view path) {
    // For example, a/./b/../c and a/c normalise to the same key, so a read through one spelling
    // guards a write through the other.
    return fs::path(ToHostPath(path)).lexically_normal().string();
}

} // namespace

// Clears the refusal flag left by any earlier write. The bytes are remembered only when the read
// succeeds, so a failed read keeps the previous expectation.
StoreResult<std::string> LocalConfigFiles::ReadWholeFile(std::string_view path) {
    SetLastWriteRefused(false);
    auto bytes = ReadLocal(path);
    if (bytes)
        Versions().Remember(LocalKey(path), *bytes);
    return bytes;
}

// With no remembered read for the key, the change goes out with neither the read nor the check
// callback.
ConfigWriter::Change LocalConfigFiles::CheckedChange(std::string_view path, const std::string& key,
                                                    std::string_view bytes,
                                                    std::string_view summary) {
    ConfigWriter::Change change;
    change.path = std::string(path);
    change.summary = std::string(summary);
    const auto expected = Versions().Expected(key);
    if (!expected)
        return change;
    // Under the writer's lock: the file still holds what was read (or
    // already what is wanted).
    change.read = [path](std::string& present) {
        auto read = ReadLocal(path);
        if (!read)
            return EIO;
        present = std::move(*read);
        return 0;
    };
    // The file passes if it still matches what was read, or if it already holds the wanted bytes,
    // so repeating a write that already landed is not refused. A missing file is compared as
    // empty.
    change.check = [digest = *expected, wanted = std::string(bytes)](
                       std::optional<std::string_view> present) {
        const std::string_view now = present.value_or(std::string_view());
        return DigestOf(now) == digest || now == wanted;
    };
    return change;
}

// Only Done records the new bytes as the expected version. Changed sets the refusal flag so
// callers can tell a conflict from a plain failure.
Status LocalConfigFiles::Written(ConfigWriter::Outcome outcome, const ConfigWriter& writer,
                                 const std::string& key, std::string_view bytes) {
    switch (outcome) {
    case ConfigWriter::Outcome::Done:
        Versions().Remember(key, bytes);
        return Status::Ok();
    case ConfigWriter::Outcome::Changed:
        SetLastWriteRefused(true);
        return FileChangedRefusal();
    case ConfigWriter::Outcome::Failed:
        break;
    }
    return Status::Failure(writer.Problem());
}

ConfigWriter LocalConfigFiles::Writer(std::string_view path) const {
    // Without installation paths, the writer's root is found from the file's own path, and it is
    // empty when none is found.
    return ConfigWriter(paths_ ? paths_->ConfigDir : JournalRootOf(path).value_or(std::string()),
                        CurrentWriteContext());
}

Status LocalConfigFiles::WriteWholeFile(std::string_view path, std::string_view bytes) {
    SetLastWriteRefused(false);
    const std::string key = LocalKey(path);
    ConfigWriter writer = Writer(path);
    const ConfigWriter::Change change = CheckedChange(path, key, bytes, "file written");
    return Written(writer.Replace(change, bytes), writer, key, bytes);
}

Status LocalConfigFiles::DeleteFile(std::string_view path) {
    SetLastWriteRefused(false);
    const std::string key = LocalKey(path);
    std::error_code ec;
    // symlink_status does not follow links, so only a real directory is refused here, not a link
    // to one.
    const fs::file_status status = fs::symlink_status(fs::path(ToHostPath(path)), ec);
    if (!ec && status.type() == fs::file_type::directory)
        return Failed("cannot delete", path);
    ConfigWriter writer = Writer(path);
    const ConfigWriter::Change change = CheckedChange(path, key, {}, "file deleted");
    // A deletion remembers an empty file as the version, which matches how a missing file reads.
    return Written(writer.Remove(change), writer, key, {});
}

Status LocalConfigFiles::DeleteTree(std::string_view path) {
    std::error_code ec;
    const fs::path target(ToHostPath(path));
    const fs::file_status status = fs::symlink_status(target, ec);
    // A tree that is already gone counts as deleted.
    if (status.type() == fs::file_type::not_found)
        return Status::Ok();
    if (ec || status.type() != fs::file_type::directory || !kestrova::DeleteTree(path))
        return Failed("cannot delete the directory", path);
    return Status::Ok();
}

Status LocalConfigFiles::DeleteMailTree(const Installation& installation, std::string_view path) {
    // Mail trees are moved to the mail trash, stamped with the current time, rather than removed.
    return MoveToMailTrash(installation, path, std::time(nullptr)).status();
}

StoreResult<FreeFileName> LocalConfigFiles::FindFreeFileName(std::string_view directory,
                                                             std::string_view suffix,
                                                             int32_t start) {
    auto found = remote::FindFreeFileName(directory, suffix, start);
    if (!found)
        return Status::Failure("no free file name in " + ToHostPath(directory));
    return std::move(*found);
}

StoreResult<std::string> RemoteConfigFiles::ReadWholeFile(std::string_view path) {
    SetLastWriteRefused(false);
    auto bytes = files_.GetRemoteFile(path, true);
    if (bytes)
        Versions().Remember(files_.EncodeRemotePath(path), *bytes);
    return bytes;
}

// With a remembered read, the conditional put carries the expected version. Without one, a plain
// put or delete goes out. Success remembers the new bytes, or empty bytes after a delete, so the
// next write is checked against the result.
Status RemoteConfigFiles::Put(std::string_view path, std::string_view bytes, bool remove) {
    SetLastWriteRefused(false);
    const std::string key = files_.EncodeRemotePath(path);
    const auto expected = Versions().Expected(key);
    Status done = Status::Ok();
    if (expected)
        done = files_.PutRemoteDataIfUnchanged(path, bytes, *expected, remove);
    else
        done = remove ? files_.DeleteRemoteFile(path) : files_.PutRemoteData(path, bytes);
    if (done)
        Versions().Remember(key, remove ? std::string_view() : bytes);
    else if (IsFileChangedRefusal(done))
        SetLastWriteRefused(true);
    return done;
}

Status RemoteConfigFiles::WriteWholeFile(std::string_view path, std::string_view bytes) {
    return Put(path, bytes, false);
}

Status RemoteConfigFiles::DeleteFile(std::string_view path) {
    return Put(path, {}, true);
}

Status RemoteConfigFiles::DeleteTree(std::string_view path) {
    return files_.DeleteRemoteTree(path);
}

Status RemoteConfigFiles::DeleteMailTree(const Installation&, std::string_view path) {
    return files_.DeleteRemoteTree(path);
}

StoreResult<FreeFileName> RemoteConfigFiles::FindFreeFileName(std::string_view directory,
                                                              std::string_view suffix,
                                                              int32_t start) {
    return files_.FindFreeFileName(directory, suffix, start);
}

bool RemoteConfigFiles::LinkDown() const {
    return !files_.LinkUp();
}

} // namespace kestrova::remote
