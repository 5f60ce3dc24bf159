/*
 * Maps paths between this installation and their wire form, then builds the file commands on the
 * link. Each command encodes its path against the installation's directories and refuses one that
 * would not fit its field. Commands run through Run, which turns a non-zero server status into a
 * failure; the conditional write reads the status itself instead. Reads land in memory or in a
 * temporary working copy, and writes send the bytes after the command's fixed header. The backup
 * chains its make-backup command with a read of the archive.
 */
#include "remote/client/RemoteFiles.h"

#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kestrova::remote {

namespace {

using C = LinkCommand;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `directory` (stored form, trailing "\") is a prefix of `path`.
bool StartsWithDirectory(std::string_view path, std::string_view directory) {
    // An empty directory, such as a mail directory the settings did not give, never matches, so it
    // cannot claim every path.
    if (directory.empty() || path.size() < directory.size())
        return false;
    const std::string_view head = path.substr(0, directory.size());
    // A path of this machine is case-sensitive; a Windows-form one is not.
    if (directory.front() == '/')
        return head == directory;
    return std::equal(head.begin(), head.end(), directory.begin(), directory.end(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// The encoded path of a file command. A path longer than its field is
// refused: cut short it would name another file.
StoreResult<std::string> WirePath(const std::string& encoded, std::size_t capacity) {
    // Example: a 260-character encoded path against capacity 253 fails with a message naming both
    // numbers; 253 characters pass.
    if (encoded.size() > capacity)
        return Status::Failure("the path is too long for the remote link (" +
                               std::to_string(encoded.size()) + " characters, at most " +
                               std::to_string(capacity) + ")");
    return encoded;
}

} // namespace

RemoteDirectories DirectoriesOf(const Installation& installation) {
    const auto& paths = installation.Paths();
    RemoteDirectories directories;
    directories.configDir = IncludeBackslash(paths.ConfigDir, true, true);
    directories.programDir = IncludeBackslash(paths.ProgramDir, true, true);
    std::string mail;
    // The mail directory is filled only when the settings yield one; otherwise it stays empty and
    // digit 3 is never chosen.
    if (SettingsDirectory(paths, installation.Settings(), SettingsOffset::MailDirectory, mail))
        directories.mailDir = IncludeBackslash(mail, true);
    return directories;
}

std::string EncodeRemotePath(std::string_view path, const RemoteDirectories& directories) {
    const std::string stored = ToStoredPath(path);
    const std::pair<const std::string*, char> bases[] = {
        {&directories.configDir, '1'}, {&directories.mailDir, '3'}, {&directories.programDir, '2'}};
    for (const auto& [directory, digit] : bases) {
        if (StartsWithDirectory(stored, *directory))
            return digit + stored.substr(directory->size());
        // The directory itself, named without its trailing "\".
        if (!directory->empty() && StartsWithDirectory(stored + '\\', *directory) &&
            stored.size() + 1 == directory->size())
            return std::string(1, digit);
    }
    // No base directory matched: the whole stored path follows digit 0, so a path outside the
    // installation still travels.
    return '0' + stored;
}

// Example: 2bin\tool.exe becomes the program directory followed by bin\tool.exe; an empty text
// stays empty.
std::string DecodeRemotePath(std::string_view encoded, const RemoteDirectories& directories) {
    if (encoded.empty())
        return {};
    const std::string_view rest = encoded.substr(1);
    switch (encoded.front()) {
    case '0':
        return std::string(rest);
    case '1':
        return directories.configDir + std::string(rest);
    case '2':
        return directories.programDir + std::string(rest);
    case '3':
        return directories.mailDir + std::string(rest);
    default:
        return std::string(encoded);
    }
}

// --- client ------------------------------------------------------------------

RemoteFiles::RemoteFiles(const Installation& installation, TCommUnit& link)
    : installation_(installation), link_(link) {}

// The directories are worked out again on every call, so a mail directory changed in the settings
// counts from the next command on.
std::string RemoteFiles::EncodeRemotePath(std::string_view path) const {
    return remote::EncodeRemotePath(path, DirectoriesOf(installation_));
}

std::string RemoteFiles::DecodeRemotePath(std::string_view encoded) const {
    return remote::DecodeRemotePath(encoded, DirectoriesOf(installation_));
}

StoreResult<LinkBuffer> RemoteFiles::Run(const LinkBuffer& request, std::size_t replySize) {
    // The server answers a file it could not read or write with a non-zero
    // status; taking that reply as content would let an editor write an empty
    // file back over the real one.
    return RunCommand(link_, request, replySize, true);
}

StoreResult<std::string> RemoteFiles::GetRemoteFile(std::string_view path, bool toMemory,
                                                    uint8_t backupFlag) {
    std::string copy;
    if (!toMemory) {
        // The working copy's name is made before anything is sent, so a missing temporary
        // directory fails without traffic on the link.
        copy = installation_.MakeTempFileName(".tmp", TempDir(installation_.Paths()));
        if (copy.empty())
            return Status::Failure("there is no directory for temporary files");
    }
    const auto wire = WirePath(EncodeRemotePath(path), kRemotePathCapacity);
    if (!wire)
        return wire.status();
    LinkBuffer request = LinkBuffer::Request(C::ReadFile);
    request.SetText(layout::Files::Path, *wire, kRemotePathCapacity);
    request.SetU8(layout::Files::BackupFlag, backupFlag);
    // Run asks for at least the 4-byte status word; the file is everything from the data offset to
    // the end of the reply.
    auto reply = Run(request, 4);
    if (!reply)
        return reply.status();
    std::string bytes =
        reply->Bytes(layout::Files::ReplyData, reply->Size() - layout::Files::ReplyData);
    if (toMemory)
        return bytes;
    if (!WriteFileReplacing(copy, bytes))
        return Status::Failure("cannot write the working copy " + ToHostPath(copy));
    return copy;
}

Status RemoteFiles::PutRemoteFile(std::string_view path, std::string_view localFile,
                                  uint8_t deleteFlag, uint8_t restoreFlag) {
    std::string bytes;
    if (!localFile.empty()) {
        // The size is checked before reading, so an oversized file is refused without loading it.
        if (FileSizeOf(localFile) > static_cast<int32_t>(kMaxRemoteFileSize))
            return Status::Failure(ToHostPath(localFile) + " is too large to send");
        // Reading up to one byte past the limit lets Put's own size check see a file that grew
        // past the limit after it was measured.
        auto read = ReadFileBytes(localFile, kMaxRemoteFileSize + 1);
        if (!read)
            return Status::Failure("cannot read " + ToHostPath(localFile));
        bytes = std::move(*read);
    }
    // An empty localFile sends no bytes, which DeleteRemoteFile relies on together with the delete
    // flag.
    return Put(path, bytes, deleteFlag, restoreFlag);
}

Status RemoteFiles::PutRemoteData(std::string_view path, std::string_view bytes) {
    return Put(path, bytes, 0, 0);
}

Status RemoteFiles::Put(std::string_view path, std::string_view bytes, uint8_t deleteFlag,
                        uint8_t restoreFlag) {
    if (bytes.size() > kMaxRemoteFileSize)
        return Status::Failure("the file is too large to send (" + std::to_string(bytes.size()) +
                               " bytes)");
    const auto wire = WirePath(EncodeRemotePath(path), kRemotePathCapacity);
    if (!wire)
        return wire.status();
    // The fixed part of the write command comes first and the file's bytes follow directly after
    // it; the request is sized to hold both before any field is set.
    const std::size_t header = SentSize(C::WriteFile);
    LinkBuffer request = LinkBuffer::Request(C::WriteFile);
    request.Resize(header + bytes.size());
    request.SetText(layout::Files::Path, *wire, kRemotePathCapacity);
    request.SetU8(layout::Files::DeleteFlag, deleteFlag);
    request.SetU8(layout::Files::RestoreFlag, restoreFlag);
    request.SetBytes(header, bytes);
    return Run(request, 4).status();
}

Status RemoteFiles::PutRemoteDataIfUnchanged(std::string_view path, std::string_view bytes,
                                             const FileDigest& expected, bool remove) {
    namespace L = layout::WriteFileIfUnchanged;
    if (remove)
        bytes = {};
    if (bytes.size() > kMaxRemoteFileSize)
        return Status::Failure("the file is too large to send (" + std::to_string(bytes.size()) +
                               " bytes)");
    const auto wire = WirePath(EncodeRemotePath(path), kRemotePathCapacity);
    if (!wire)
        return wire.status();
    LinkBuffer request = LinkBuffer::Request(C::WriteFileIfUnchanged);
    request.Resize(L::Data + bytes.size());
    request.SetText(L::Path, *wire, kRemotePathCapacity);
    request.SetU8(L::DeleteFlag, remove ? 1 : 0);
    request.SetBytes(L::Expected, std::span<const uint8_t>(expected.data(), expected.size()));
    request.SetBytes(L::Data, bytes);
    // The status is not turned into a failure here: this method reads it to tell a changed file
    // from other errors.
    auto reply = RunCommand(link_, request, 4, false);
    if (!reply)
        return reply.status();
    // A reply long enough to hold the echoed command number, and holding it, marks a server that
    // knows the command.
    if (reply->Size() >= L::ReplySize &&
        reply->I32(L::ReplyKnown) == static_cast<int32_t>(C::WriteFileIfUnchanged)) {
        const int32_t status = reply->I32(layout::kStatus);
        if (status == 0)
            return Status::Ok();
        if (status == L::ChangedStatus)
            return FileChangedRefusal();
        return Status::Failure(std::string(kRemoteOperationError));
    }
    // A server from before the command: compare what the file holds now, and
    // write only when it is still what was read.
    auto current = GetRemoteFile(path, true);
    if (!current)
        return current.status();
    // Refused only when the file has moved away from what was read and does not already hold the
    // new bytes, so a file already equal to them is written again without complaint. For a delete
    // the new bytes are empty, so an empty or missing file passes.
    if (DigestOf(*current) != expected && *current != bytes)
        return FileChangedRefusal();
    return Put(path, bytes, remove ? 1 : 0, 0);
}

RemoteFiles::BackupOutcome
RemoteFiles::RemoteBackup(std::string_view targetFile,
                          const std::function<bool(int32_t size)>& confirmSize,
                          std::string* failure) {
    // Stores the reason only when the caller passed somewhere to put it, and always yields Failed.
    const auto fail = [failure](std::string reason) {
        if (failure)
            *failure = std::move(reason);
        return BackupOutcome::Failed;
    };
    auto made = Run(LinkBuffer::Request(C::MakeBackup), SentSize(C::MakeBackup));
    if (!made)
        return fail(made.message());
    const int32_t size = made->I32(layout::MakeBackup::ReplySize);
    // Example: 300000 bytes is at least 262144, so confirmSize is asked and false ends with
    // Declined; with no confirmSize the download goes ahead.
    if (size >= kLargeBackupBytes && confirmSize && !confirmSize(size))
        return BackupOutcome::Declined;
    // An empty path with backup flag 1 fetches the archive the server has just made, into memory.
    auto archive = GetRemoteFile({}, true, 1);
    if (!archive)
        return fail(archive.message());
    // Written beside the target and renamed over it: a failed download leaves
    // an older archive of the same name as it was.
    if (!WriteFileReplacing(targetFile, *archive))
        return fail("cannot write " + ToHostPath(targetFile));
    return BackupOutcome::Done;
}

Status RemoteFiles::DeleteRemoteTree(std::string_view path) {
    const auto wire = WirePath(EncodeRemotePath(path), kRemotePathCapacity);
    if (!wire)
        return wire.status();
    LinkBuffer request = LinkBuffer::Request(C::DeleteTree);
    request.SetText(layout::Files::Path, *wire, kRemotePathCapacity);
    return Run(request, 4).status();
}

StoreResult<FreeFileName> RemoteFiles::FindFreeFileName(std::string_view directory,
                                                        std::string_view suffix, int32_t start) {
    // The directory gets its trailing "\" before encoding, so a base directory itself encodes as
    // its bare digit; the result must fit kTextCapacity, not the file path capacity.
    const auto wire =
        WirePath(EncodeRemotePath(IncludeBackslash(directory, true, true)), kTextCapacity);
    if (!wire)
        return wire.status();
    if (suffix.size() > kTextCapacity)
        return Status::Failure("the file name suffix is too long");
    LinkBuffer request = LinkBuffer::Request(C::FindFreeFileName);
    request.SetI32(layout::FindFreeFileName::First, start);
    request.SetText(layout::FindFreeFileName::Directory, *wire);
    request.SetText(layout::FindFreeFileName::Suffix, suffix);
    auto reply = Run(request, SentSize(C::FindFreeFileName));
    if (!reply)
        return reply.status();
    // The name comes back encoded and is decoded against this installation's directories; the
    // number beside it is returned as given.
    return FreeFileName{DecodeRemotePath(reply->Text(layout::FindFreeFileName::ReplyPath)),
                        reply->I32(layout::FindFreeFileName::ReplyNumber)};
}

} // namespace kestrova::remote
