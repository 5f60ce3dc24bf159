/*
 * Wraps getrandom, both to fill buffers and to draw unbiased numbers below a bound. It retries
 * short reads and signal interruptions.
 */
#include "platform/SecureRandom.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace kestrova::platform {

bool SecureRandomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom may return fewer bytes than asked for, so the loop advances past what it got
        // and asks for the rest.
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            // A signal that interrupts the call is not a failure; the call is simply retried.
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

uint32_t SecureRandomBelow(uint32_t bound) {
    // A bound of 0 or 1 leaves only 0 as an answer, and returning early also avoids computing
    // UINT32_MAX % 0.
    if (bound <= 1)
        return 0;
    // Values at or above the largest multiple of `bound` are drawn again.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    for (;;) {
        uint32_t value = 0;
        if (!SecureRandomBytes(&value, sizeof value)) {
            std::fputs("the system random source failed\n", stderr);
            std::abort();
        }
        if (value < limit)
            return value % bound;
    }
}

} // namespace kestrova::platform
