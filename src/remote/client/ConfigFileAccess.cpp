#include "remote/client/ConfigFileAccess.h"

#include "remote/client/RemoteFiles.h"
#include "store/history/ChangeJournal.h"
#include "store/history/FileChangeRecorder.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/trash/TrashOperations.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <ctime>
#include <filesystem>
#include <system_error>

namespace kestrova::remote {

namespace fs = std::filesystem;

namespace {

Status Failed(std::string_view what, std::string_view path) {
    return Status::Failure(std::string(what) + " " + ToHostPath(path));
}

// The bytes of a local file; none when it does not exist.
StoreResult<std::string> ReadLocal(std::string_view path) {
    if (!PathExists(path))
        return std::string();
    auto bytes = ReadFileBytes(path, kMaxRemoteFileSize + 1);
    if (!bytes)
        return Failed("cannot read", path);
    if (bytes->size() > kMaxRemoteFileSize)
        return Failed("file too large:", path);
    return std::move(*bytes);
}

// One name for each local file however it is spelt.
std::string LocalKey(std::string_view path) {
    return fs::path(ToHostPath(path)).lexically_normal().string();
}

} // namespace

StoreResult<std::string> LocalConfigFiles::ReadWholeFile(std::string_view path) {
    SetLastWriteRefused(false);
    auto bytes = ReadLocal(path);
    if (bytes)
        Versions().Remember(LocalKey(path), *bytes);
    return bytes;
}

Status LocalConfigFiles::CheckUnchanged(std::string_view path, const std::string& key,
                                        std::string_view bytes, DirectoryLock& lock) {
    const auto expected = Versions().Expected(key);
    if (!expected)
        return Status::Ok();
    // The lock every writer of the installation takes, so that nothing
    // replaces the file between the comparison and the rename.
    std::string directory =
        paths_ ? paths_->ConfigDir : JournalRootOf(path).value_or(std::string());
    if (!directory.empty() && DirectoryExists(directory))
        if (Status locked = DirectoryLock::Acquire(directory, lock); !locked)
            return locked;
    auto current = ReadLocal(path);
    if (!current)
        return current.status();
    if (DigestOf(*current) != *expected && *current != bytes) {
        SetLastWriteRefused(true);
        return FileChangedRefusal();
    }
    return Status::Ok();
}

Status LocalConfigFiles::WriteWholeFile(std::string_view path, std::string_view bytes) {
    SetLastWriteRefused(false);
    const std::string key = LocalKey(path);
    DirectoryLock lock;
    if (Status unchanged = CheckUnchanged(path, key, bytes, lock); !unchanged)
        return unchanged;
    const fs::path parent = fs::path(ToHostPath(path)).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
        (void)ForceDirectories(parent.string());
    FileChangeRecorder change(JournalRootOf(path).value_or(std::string()));
    change.Watch(JournalKind::File, {}, path);
    if (!WriteFileReplacing(path, bytes))
        return Failed("cannot write", path);
    change.Commit("file written");
    Versions().Remember(key, bytes);
    return Status::Ok();
}

Status LocalConfigFiles::DeleteFile(std::string_view path) {
    SetLastWriteRefused(false);
    const std::string key = LocalKey(path);
    DirectoryLock lock;
    if (Status unchanged = CheckUnchanged(path, key, {}, lock); !unchanged)
        return unchanged;
    std::error_code ec;
    const fs::path target(ToHostPath(path));
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found) {
        Versions().Remember(key, {});
        return Status::Ok();
    }
    FileChangeRecorder change(JournalRootOf(path).value_or(std::string()));
    change.Watch(JournalKind::File, {}, path);
    if (ec || status.type() == fs::file_type::directory || !fs::remove(target, ec) || ec)
        return Failed("cannot delete", path);
    change.Commit("file deleted");
    Versions().Remember(key, {});
    return Status::Ok();
}

Status LocalConfigFiles::DeleteTree(std::string_view path) {
    std::error_code ec;
    const fs::path target(ToHostPath(path));
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return Status::Ok();
    if (ec || status.type() != fs::file_type::directory || !kestrova::DeleteTree(path))
        return Failed("cannot delete the directory", path);
    return Status::Ok();
}

Status LocalConfigFiles::DeleteMailTree(const Installation& installation, std::string_view path) {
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
