/*
 * Implements the path helpers over POSIX calls: each turns its argument into the host form, most
 * also drop trailing slashes, and then tests or acts on that path. The existence, stamp and size
 * queries share StatPath, which follows links, while DeleteTree uses lstat and hands the removal
 * to ConfinedFs relative to an opened parent directory. Reads go through OpenRegularFile, so a
 * pipe or device is refused before any read can block. WriteFileReplacing writes a mkstemp file
 * beside the target, gives it a mode from ReplacementFileMode, then either hands its flush to a
 * covering FlushBatch or flushes the file and its parent directory itself around the rename.
 */
#include "support/FileSystem.h"

#include "support/ConfinedFs.h"
#include "support/FlushBatch.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// A lone "/" is kept, so "/srv/k//" becomes "/srv/k" while "/" stays "/".
std::string HostWithoutTrailingSeparator(std::string_view path) {
    std::string host = ToHostPath(path);
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return host;
}

bool StatPath(std::string_view path, struct stat& st) {
    const std::string host = HostWithoutTrailingSeparator(path);
    // An empty host path counts as missing instead of being passed to stat.
    return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

} // namespace

bool DirectoryExists(std::string_view path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool FileExists(std::string_view path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool PathExists(std::string_view path) {
    struct stat st {};
    return StatPath(path, st);
}

bool IsPrivateFileName(std::string_view name) {
    // Either slash kind splits, so "conf\Users.CFG" is compared as "Users.CFG".
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    static constexpr std::string_view kPrivate[] = {"users.cfg", "remote.cfg", "settings.cfg",
                                                    "odbc.ini"};
    for (const std::string_view candidate : kPrivate) {
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

unsigned ReplacementFileMode(std::string_view name, bool existed, unsigned oldMode) {
    if (!existed)
        return NewFileMode;
    // oldMode is a full st_mode, so the mask also drops the file-type bits: 0100755 gives 0644 for
    // most files, and 0100644 gives 0600 for users.cfg.
    return oldMode & (IsPrivateFileName(name) ? 0600u : 0666u);
}

bool ForceDirectories(std::string_view path) {
    std::string host = HostWithoutTrailingSeparator(path);
    // Paths such as "/a" or "." are only checked, never created.
    if (host.size() <= 2)
        return DirectoryExists(host);
    // One level at a time with an explicit mode, so the umask of whoever
    // runs the program does not open the new directories to other users.
    for (std::size_t at = host.find('/', 1);; at = host.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? host : host.substr(0, at);
        // These errors do not stop the walk, since a deeper level may still exist or be creatable;
        // the final DirectoryExists alone decides the result.
        if (::mkdir(part.c_str(), NewDirectoryMode) != 0 && errno != EEXIST && errno != EACCES &&
            errno != EROFS)
            break;
        if (at == std::string::npos)
            break;
    }
    return DirectoryExists(host);
}

bool DeleteTree(std::string_view path) {
    const std::string host = HostWithoutTrailingSeparator(path);
    // The tree itself must be a directory, not a link to one: what a link
    // points to belongs to someone else.
    struct stat st {};
    if (host.empty() || ::lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const fs::path tree(host);
    // A bare name has no parent path, so it is removed relative to the current directory.
    const std::string parent = tree.has_parent_path() ? tree.parent_path().string() : ".";
    const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return false;
    const int error = ConfinedFs::RemoveTreeAt(directory, tree.filename().string(), {});
    ::close(directory);
    return error == 0;
}

int32_t FileStamp(std::string_view path) {
    struct stat st {};
    if (!StatPath(path, st))
        return 0;
    std::tm local{};
    const std::time_t t = st.st_mtime;
    if (!localtime_r(&t, &local))
        return 0;
    const int year = local.tm_year + 1900;
    // Years before 1980 have no DOS form and yield 0, the same as a missing file.
    if (year < 1980)
        return 0;
    const uint32_t date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are halved, so 13:45:30 and 13:45:31 both give (13<<11)|(45<<5)|15 = 28079.
    const uint32_t time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

int32_t FileSizeOf(std::string_view path) {
    struct stat st {};
    if (!StatPath(path, st) || !S_ISREG(st.st_mode))
        return 0;
    // Sizes above INT32_MAX are clamped to it rather than wrapping.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

int OpenRegularFile(std::string_view path) {
    const std::string host = ToHostPath(path);
    // O_NONBLOCK keeps the open of a FIFO with no writer from waiting, and O_NOCTTY keeps a
    // terminal from becoming the controlling terminal.
    const int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    return fd;
}

int ReadRegularFile(std::string_view path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return -fd;
    char buffer[65536];
    int error = 0;
    // A file longer than maxBytes is cut at maxBytes without an error; maxBytes 0 reads nothing
    // and returns 0.
    while (bytes.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // On a failed read the caller gets no partial bytes, only the errno value.
    if (error != 0)
        bytes.clear();
    return error;
}

std::string FileReadProblem(std::string_view path, int error) {
    const std::string host = ToHostPath(path);
    // These are the two codes OpenRegularFile gives for something that is not a regular file.
    if (error == EINVAL || error == EISDIR)
        return host + " is not a regular file";
    return "cannot read " + host + ": " + std::strerror(error);
}

std::optional<std::string> ReadFileBytes(std::string_view path, std::size_t maxBytes) {
    std::string data;
    // The errno value is dropped; callers that need the reason use ReadRegularFile.
    if (ReadRegularFile(path, maxBytes, data) != 0)
        return std::nullopt;
    return data;
}

bool WriteFileReplacing(std::string_view path, std::string_view data) {
    const std::string host = ToHostPath(path);
    // The temporary file sits in the target's directory, so the rename stays on one file system.
    std::string temp = host + ".tmpXXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (put <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(put);
    }
    struct stat old {};
    const bool existed = ::stat(host.c_str(), &old) == 0;
    const mode_t mode = ReplacementFileMode(host, existed, existed ? old.st_mode : 0);
    // The mode is set on the temporary file, so the new contents carry it from the moment the
    // rename shows them.
    ok = ok && ::fchmod(fd, mode) == 0;
    // Inside an operation that keeps the old file, the flushes wait for the
    // operation's end; otherwise the bytes reach the disk before the rename
    // and the directory's new entry after it.
    FlushBatch* batch = FlushBatch::Covering(host);
    // When the batch cannot keep the descriptor, the file is flushed now as if no batch covered
    // it.
    const bool deferred = ok && batch && batch->Defer(fd, host);
    ok = ok && (deferred || ::fsync(fd) == 0);
    // Close runs even after a failure, and its own error is counted too.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), host.c_str()) == 0;
    // Removing the temporary file leaves the old file as it was, since no rename took place.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // A deferred write leaves the parent directory to the batch's Flush, which recorded it in
    // Defer.
    return deferred || SyncParentDirectory(host);
}

} // namespace kestrova
