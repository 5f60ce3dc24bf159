#include "remote/client/ConfigFileAccess.h"

#include "remote/client/RemoteFiles.h"
#include "store/history/ChangeJournal.h"
#include "store/history/FileChangeRecorder.h"
#include "store/history/StoreJournal.h"
#include "store/trash/TrashOperations.h"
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

} // namespace

StoreResult<std::string> LocalConfigFiles::ReadWholeFile(std::string_view path) {
    if (!PathExists(path))
        return std::string();
    auto bytes = ReadFileBytes(path, kMaxRemoteFileSize + 1);
    if (!bytes)
        return Failed("cannot read", path);
    if (bytes->size() > kMaxRemoteFileSize)
        return Failed("file too large:", path);
    return std::move(*bytes);
}

Status LocalConfigFiles::WriteWholeFile(std::string_view path, std::string_view bytes) {
    const fs::path parent = fs::path(ToHostPath(path)).parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec))
        fs::create_directories(parent, ec);
    FileChangeRecorder change(JournalRootOf(path).value_or(std::string()));
    change.Watch(JournalKind::File, {}, path);
    if (!WriteFileReplacing(path, bytes))
        return Failed("cannot write", path);
    change.Commit("file written");
    return Status::Ok();
}

Status LocalConfigFiles::DeleteFile(std::string_view path) {
    std::error_code ec;
    const fs::path target(ToHostPath(path));
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return Status::Ok();
    FileChangeRecorder change(JournalRootOf(path).value_or(std::string()));
    change.Watch(JournalKind::File, {}, path);
    if (ec || status.type() == fs::file_type::directory || !fs::remove(target, ec) || ec)
        return Failed("cannot delete", path);
    change.Commit("file deleted");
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
    return files_.GetRemoteFile(path, true);
}

Status RemoteConfigFiles::WriteWholeFile(std::string_view path, std::string_view bytes) {
    return files_.PutRemoteData(path, bytes);
}

Status RemoteConfigFiles::DeleteFile(std::string_view path) {
    return files_.DeleteRemoteFile(path);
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
