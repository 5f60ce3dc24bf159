#include "support/UniqueFd.h"

#include <unistd.h>

namespace kestrova {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

void UniqueFd::reset(int fd) noexcept {
    // Taking over the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails: never again.
    return fd < 0 || ::close(fd) == 0;
}

} // namespace kestrova
