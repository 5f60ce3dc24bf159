#include "controld/ChannelLock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

namespace {

bool Alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

ChannelLock::~ChannelLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

pid_t ChannelLock::HolderIn(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (got <= 0)
        return 0;
    long pid = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > 0x3fffffff)
            return 0;
    }
    return static_cast<pid_t>(pid);
}

ChannelLock::Outcome ChannelLock::Take(const std::string& path, std::string& message) {
    if (fd_ >= 0)
        return Outcome::Held;
    // O_NONBLOCK: a FIFO planted in its place must not hang the start.
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        message = errno == ELOOP ? path + " is a symbolic link; the service's lock cannot be there"
                                 : "cannot open " + path + ": " + std::strerror(errno);
        return Outcome::Refused;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        message = path + " is not a regular file; the service's lock cannot be there";
        return Outcome::Refused;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) {
            message = "cannot lock " + path + ": " + std::strerror(error);
            return Outcome::Refused;
        }
        // The holder writes its id right after it takes the lock: give it a
        // moment, and never name a process that is gone (the id of the
        // holder before it, not yet overwritten).
        pid_t holder = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const pid_t pid = HolderIn(path);
            if (Alive(pid)) {
                holder = pid;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        message = holder > 0 ? "another Control service (process " + std::to_string(holder) +
                                   ") holds " + path
                             : "another Control service holds " + path;
        return Outcome::Busy;
    }
    const std::string id = std::to_string(::getpid()) + "\n";
    // Without the id the lock holds all the same; only the holder's name
    // is missing.
    const bool named = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, id.data(), id.size(), 0) == static_cast<ssize_t>(id.size());
    (void)named;
    fd_ = fd;
    return Outcome::Held;
}

} // namespace kestrova::controld
