#include "support/FileSystem.h"

#include "support/ConfinedFs.h"
#include "support/PathForm.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

std::string HostWithoutTrailingSeparator(std::string_view path) {
    std::string host = ToHostPath(path);
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return host;
}

bool StatPath(std::string_view path, struct stat& st) {
    const std::string host = HostWithoutTrailingSeparator(path);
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

bool ForceDirectories(std::string_view path) {
    std::string host = HostWithoutTrailingSeparator(path);
    if (host.size() <= 2)
        return DirectoryExists(host);
    std::error_code ec;
    fs::create_directories(host, ec);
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
    if (year < 1980)
        return 0;
    const uint32_t date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const uint32_t time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | time);
}

int32_t FileSizeOf(std::string_view path) {
    struct stat st {};
    if (!StatPath(path, st) || !S_ISREG(st.st_mode))
        return 0;
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

std::optional<std::string> ReadFileBytes(std::string_view path, std::size_t maxBytes) {
    const std::string host = ToHostPath(path);
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buffer[65536];
    while (data.size() < maxBytes) {
        const std::size_t want = std::min(sizeof buffer, maxBytes - data.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return data;
}

bool WriteFileReplacing(std::string_view path, std::string_view data) {
    const std::string host = ToHostPath(path);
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
        if (put <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(put);
    }
    // Keep the permissions an existing file had; new files get the usual ones.
    struct stat old {};
    const mode_t mode = ::stat(host.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    ok = ok && ::fchmod(fd, mode) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), host.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace kestrova
