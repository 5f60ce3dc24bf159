/*
 * Implements ConfigFileAccess on RemoteFiles and guards writes against lost updates. A whole-file
 * read remembers its bytes under the file's encoded wire path. A later write or delete of that
 * path goes out as the conditional command with the remembered digest, so the server refuses it if
 * the file changed in between. A path with nothing remembered is written or deleted plainly.
 */
#include "remote/client/RemoteConfigFiles.h"

#include "remote/client/RemoteFiles.h"

namespace kestrova::remote {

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
    // After a successful write the new content (nothing, for a delete) becomes what the next write
    // must find. A file-changed refusal raises the flag; other failures leave it cleared.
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
