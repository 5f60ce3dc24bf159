#include "support/ReadAt.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace kestrova {

bool ReadAt(int fd, uint64_t at, std::size_t length, std::string& out) {
    out.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace kestrova
