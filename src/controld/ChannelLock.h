#pragma once
// The lock that makes one Control service the owner of an installation's
// channel. Two services started in the same instant could otherwise both find
// nobody answering on the channel; the second would then unlink and rebind
// the first one's socket, and the first would go on running deaf. The lock
// is an exclusive flock on a file beside the socket ("<socket>.lock" in the
// run directory), taken before anything looks at the socket and held for the
// service's life; the kernel lets it go when the process ends, however it
// ends, so a lock file left behind by a service that died blocks nobody.
//
// The holder writes its process id into the file, so a service that finds
// the lock taken can say which process holds it. The file itself is never
// removed: a process that removed it could leave a newcomer locking a new
// file while an old holder still locks the unlinked one.

#include <string>
#include <sys/types.h>

namespace kestrova::controld {

class ChannelLock {
public:
    ChannelLock() = default;
    ~ChannelLock();
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    enum class Outcome {
        Held,    // this process holds the lock now
        Busy,    // another process holds it; `message` names it when it can
        Refused, // the lock file cannot be used; `message` says why
    };
    // Takes the lock on `path` without waiting (creating the file, mode
    // 0600, when missing; a symbolic link or anything but a regular file in
    // its place is refused).
    [[nodiscard]] Outcome Take(const std::string& path, std::string& message);
    bool Held() const { return fd_ >= 0; }

    // The process id written in a lock file, or 0 when it holds none (yet).
    static pid_t HolderIn(const std::string& path);

private:
    int fd_ = -1;
};

} // namespace kestrova::controld
