/*
 * Wraps read, pread, write and pwrite in loops that retry calls interrupted by a signal (EINTR)
 * and continue after short transfers until the whole length is moved. The public functions differ
 * only in the step lambda they pass: the positioned forms add the bytes already done to `at`, the
 * others let the file position advance by itself.
 */
#include "support/ReadAt.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace kestrova {

namespace {

// `step(buffer, count, offset)` is pread/read; stops at the end of the file.
template <typename Step> int64_t ReadLoop(void* out, std::size_t length, Step step) {
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < length) {
        // `done` is the offset within the range, so after a short pread the next call asks for the
        // bytes right after those already received.
        const ssize_t n = step(bytes + done, length - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A read of 0 bytes means end of file; the count so far is returned, and ReadAt turns any
        // count below `length` into false.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(done);
}

template <typename Step> bool WriteLoop(const void* data, std::size_t length, Step step) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = step(bytes + done, length - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Without this a write that takes nothing would loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool ReadAt(int fd, uint64_t at, std::size_t length, std::string& out) {
    // `out` holds `length` bytes even when the read fails or ends short.
    out.resize(length);
    return ReadAt(fd, at, out.data(), length);
}

bool ReadAt(int fd, uint64_t at, void* out, std::size_t length) {
    const int64_t got = ReadUpToAt(fd, at, out, length);
    return got >= 0 && static_cast<std::size_t>(got) == length;
}

int64_t ReadUpToAt(int fd, uint64_t at, void* out, std::size_t length) {
    return ReadLoop(out, length, [&](char* to, std::size_t count, std::size_t done) {
        return ::pread(fd, to, count, static_cast<off_t>(at + done));
    });
}

int64_t ReadUpTo(int fd, void* out, std::size_t length) {
    return ReadLoop(out, length, [&](char* to, std::size_t count, std::size_t) {
        return ::read(fd, to, count);
    });
}

bool WriteAt(int fd, uint64_t at, const void* data, std::size_t length) {
    return WriteLoop(data, length, [&](const char* from, std::size_t count, std::size_t done) {
        return ::pwrite(fd, from, count, static_cast<off_t>(at + done));
    });
}

bool WriteAll(int fd, const void* data, std::size_t length) {
    return WriteLoop(data, length, [&](const char* from, std::size_t count, std::size_t) {
        return ::write(fd, from, count);
    });
}

} // namespace kestrova
