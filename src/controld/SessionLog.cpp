#include "controld/SessionLog.h"

#include "support/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::controld {

SessionLog::~SessionLog() {
    Close();
}

void SessionLog::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool SessionLog::EnsureOpen() {
    struct stat named {};
    if (fd_ >= 0 && ::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ &&
        named.st_ino == inode_)
        return true;
    // Rotated, removed or never opened: the path as it is now. Only a
    // regular file is written (a FIFO put there would otherwise stall the
    // service; O_NONBLOCK changes nothing for a regular file).
    Close();
    const auto open = [this] {
        return ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT) {
        (void)ForceDirectories(std::filesystem::path(path_).parent_path().string());
        fd = open();
    }
    struct stat opened {};
    if (fd < 0)
        return false;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    return true;
}

void SessionLog::Write(std::string_view peer, std::string_view text) {
    if (path_.empty())
        return;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " " + std::string(peer) + " " + std::string(text);
    // Texts from the client (a log-in name) never start a line of their own.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    line += '\n';
    std::lock_guard guard(mutex_);
    if (!EnsureOpen())
        return;
    // One write per line: with O_APPEND the line lands whole at the end even
    // when another service appends to the same file meanwhile. A short write
    // (a full disk) sends the rest at once; a failed one drops the line and
    // the next line opens the file again.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            Close();
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace kestrova::controld
