/*
 * Implements the local file access: each read remembers the file's bytes under a normalised path
 * key, and each write or deletion becomes a ConfigWriter change whose check, run under the
 * writer's lock, compares the file with that remembered version. The writer's outcome then becomes
 * success (with the new bytes remembered), a refusal flagged through SetLastWriteRefused, or the
 * writer's problem. Reads, writes and file deletions clear that flag first. Free five-digit file
 * names, directory deletion and moving mail trees into the trash are handled here too.
 */
#include "store/files/ConfigFileAccess.h"

#include "store/files/ConfigWriter.h"
#include "store/history/ChangeJournal.h"
#include "store/history/StoreJournal.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/trash/TrashOperations.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The highest number a five-digit name holds.
constexpr int32_t kLastFileNumber = 99999;

// "%05d" pads to five digits: number 42 with suffix ".cfg" gives "00042.cfg"; callers never pass
// more than 99999, so the name stays five digits.
std::string FileNameOf(int32_t number, std::string_view suffix) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", static_cast<int>(number));
    return digits + std::string(suffix);
}

Status Failed(std::string_view what, std::string_view path) {
    return Status::Failure(std::string(what) + " " + ToHostPath(path));
}

// The bytes of a local file; none when it does not exist.
StoreResult<std::string> ReadLocal(std::string_view path) {
    if (!PathExists(path))
        return std::string();
    // Reading one byte past the limit tells an oversize file from one exactly at the limit without
    // reading all of it.
    auto bytes = ReadFileBytes(path, kMaxConfigFileSize + 1);
    if (!bytes)
        return Failed("cannot read", path);
    if (bytes->size() > kMaxConfigFileSize)
        return Failed("file too large:", path);
    return std::move(*bytes);
}

// One name for each local file however it is spelt.
std::string LocalKey(std::string_view path) {
    // Host form plus lexical normalisation makes "dir/./x.cfg" and "dir/x.cfg" share one
    // remembered version.
    return fs::path(ToHostPath(path)).lexically_normal().string();
}

} // namespace

std::optional<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                             int32_t start) {
    // A suffix with a separator or NUL, or "." or "..", could name something outside the
    // directory, so it gets no name.
    if (suffix.find_first_of(std::string_view("\\/\0", 3)) != std::string_view::npos ||
        suffix == "." || suffix == "..")
        return std::nullopt;
    const std::string base = IncludeBackslash(directory, true, true);
    for (int32_t number = std::max(start, 0); number <= kLastFileNumber; ++number) {
        std::string name = base + FileNameOf(number, suffix);
        // A link whose target is missing still takes the name.
        std::error_code ec;
        // Any status other than not_found, including an error, counts the name as taken.
        if (std::filesystem::symlink_status(ToHostPath(name), ec).type() ==
            std::filesystem::file_type::not_found)
            return FreeFileName{std::move(name), number};
    }
    return std::nullopt;
}

StoreResult<std::string> LocalConfigFiles::ReadWholeFile(std::string_view path) {
    SetLastWriteRefused(false);
    auto bytes = ReadLocal(path);
    // Only a successful read is remembered; a missing file is remembered as empty bytes, so a
    // later write requires the file to be still empty or absent.
    if (bytes)
        Versions().Remember(LocalKey(path), *bytes);
    return bytes;
}

ConfigWriter::Change LocalConfigFiles::CheckedChange(std::string_view path, const std::string& key,
                                                    std::string_view bytes,
                                                    std::string_view summary) {
    ConfigWriter::Change change;
    change.path = std::string(path);
    change.summary = std::string(summary);
    const auto expected = Versions().Expected(key);
    // With no remembered version the change carries no read or check, so the writer replaces the
    // file unconditionally.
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
    // Passing when the file already equals the wanted bytes means repeating the same write, or
    // deleting an already empty or missing file, is not refused.
    change.check = [digest = *expected, wanted = std::string(bytes)](
                       std::optional<std::string_view> present) {
        const std::string_view now = present.value_or(std::string_view());
        return DigestOf(now) == digest || now == wanted;
    };
    return change;
}

Status LocalConfigFiles::Written(ConfigWriter::Outcome outcome, const ConfigWriter& writer,
                                 const std::string& key, std::string_view bytes) {
    switch (outcome) {
    case ConfigWriter::Outcome::Done:
        // The written bytes become the expected version, so a following write is checked against
        // this one.
        Versions().Remember(key, bytes);
        return Status::Ok();
    case ConfigWriter::Outcome::Changed:
        // Recorded so a caller can tell a refusal from a failure of the writer.
        SetLastWriteRefused(true);
        return FileChangedRefusal();
    case ConfigWriter::Outcome::Failed:
        break;
    }
    return Status::Failure(writer.Problem());
}

LocalConfigFiles::LocalConfigFiles(const Installation& installation)
    : paths_(&installation.Paths()), installation_(&installation) {}

ConfigWriter LocalConfigFiles::Writer(std::string_view path) const {
    // Without install paths the journal root is derived from the file's path; an installation's
    // writes are taken at each call, so a later login is used.
    return ConfigWriter(paths_ ? paths_->ConfigDir : JournalRootOf(path).value_or(std::string()),
                        installation_ ? installation_->Writes() : context_);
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
    const fs::file_status status = fs::symlink_status(fs::path(ToHostPath(path)), ec);
    // symlink_status does not follow links, so only a real directory is refused here, before the
    // writer is involved.
    if (!ec && status.type() == fs::file_type::directory)
        return Failed("cannot delete", path);
    ConfigWriter writer = Writer(path);
    const ConfigWriter::Change change = CheckedChange(path, key, {}, "file deleted");
    return Written(writer.Remove(change), writer, key, {});
}

Status LocalConfigFiles::DeleteTree(std::string_view path) {
    std::error_code ec;
    const fs::path target(ToHostPath(path));
    const fs::file_status status = fs::symlink_status(target, ec);
    // A tree that is already gone is no failure.
    if (status.type() == fs::file_type::not_found)
        return Status::Ok();
    if (ec || status.type() != fs::file_type::directory || !kestrova::DeleteTree(path))
        return Failed("cannot delete the directory", path);
    return Status::Ok();
}

Status LocalConfigFiles::DeleteMailTree(const Installation& installation, std::string_view path) {
    // The current time goes with the move into the mail trash.
    return MoveToMailTrash(installation, path, std::time(nullptr)).status();
}

StoreResult<FreeFileName> LocalConfigFiles::FindFreeFileName(std::string_view directory,
                                                             std::string_view suffix,
                                                             int32_t start) {
    auto found = kestrova::FindFreeFileName(directory, suffix, start);
    // The free function's absence becomes a failure naming the directory.
    if (!found)
        return Status::Failure("no free file name in " + ToHostPath(directory));
    return std::move(*found);
}
} // namespace kestrova
