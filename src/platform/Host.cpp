/*
 * Reads host facts through POSIX and Linux calls: the executable's directory, file-system space,
 * the temporary directory named by the environment, and the processor affinity.
 */
#include "platform/Host.h"

#include <climits>
#include <cstdlib>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kestrova::platform {

std::string ExecutableDirectory() {
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    // readlink does not terminate the text, so only `len` bytes are used. When it fails, the name
    // is empty and the working directory is used instead, or "./" when that also fails.
    const ssize_t len = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    std::string exe = len > 0 ? std::string(buffer.data(), static_cast<std::size_t>(len)) : "";
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) {
        char* cwd = ::getcwd(buffer.data(), buffer.size());
        std::string dir = cwd ? std::string(cwd) : std::string(".");
        if (dir.empty() || dir.back() != '/')
            dir.push_back('/');
        return dir;
    }
    return exe.substr(0, slash + 1);
}

int64_t DiskFreeBytes(const std::string& hostPath) {
    struct statvfs st {};
    // A failed query reads as unlimited space, and a product that would pass INT64_MAX is clamped
    // to it.
    if (::statvfs(hostPath.c_str(), &st) != 0)
        return INT64_MAX;
    const uint64_t blocks = st.f_bavail;
    const uint64_t size = st.f_frsize;
    if (size != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / size)
        return INT64_MAX;
    return static_cast<int64_t>(blocks * size);
}

bool DiskSpace(const std::string& hostPath, int64_t& freeBytes, int64_t& sizeBytes) {
    struct statvfs st {};
    // A zero fragment size is refused here, which also keeps the division below from dividing by
    // zero.
    if (::statvfs(hostPath.c_str(), &st) != 0 || st.f_frsize == 0)
        return false;
    const auto bytes = [&st](uint64_t blocks) {
        return blocks > static_cast<uint64_t>(INT64_MAX) / st.f_frsize
                   ? INT64_MAX
                   : static_cast<int64_t>(blocks * st.f_frsize);
    };
    freeBytes = bytes(st.f_bavail);
    sizeBytes = bytes(st.f_blocks);
    return true;
}

std::string TemporaryDirectoryFromEnvironment() {
    // TEMP wins over TMPDIR, and an empty value counts as unset.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

bool SetProcessorAffinity(bool all) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (all) {
        const long count = ::sysconf(_SC_NPROCESSORS_CONF);
        // The loop stops at CPU_SETSIZE, because a cpu_set_t cannot hold more processors than
        // that.
        for (long i = 0; i < count && i < CPU_SETSIZE; ++i)
            CPU_SET(static_cast<int>(i), &set);
    } else {
        CPU_SET(0, &set);
    }
    // Process id 0 names the caller.
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace kestrova::platform
