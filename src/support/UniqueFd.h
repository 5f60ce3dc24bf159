#pragma once
// An open file descriptor owned by one object: closed when the object ends,
// handed on by a move, given up by release().

#include <utility>

namespace kestrova {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes `fd` over (a negative value: none).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and takes `fd` over.
    void reset(int fd = -1) noexcept;
    // Closes now and says whether the close succeeded: a file system may
    // report a delayed write error only there. True when none was held.
    [[nodiscard]] bool close() noexcept;

private:
    int fd_ = -1;
};

} // namespace kestrova
