/*
 * Loads the task allow-list and answers whether a program may be started. Load resolves the list's
 * real path and refuses it when it lies in any served tree, is not a regular file or fails the
 * owner and permission walk of UntrustedBecause. It then reads at most 64 KiB and keeps the real
 * path of each absolute line that resolves. Any refusal leaves its reason in problem_ and no
 * entries, so Allows answers false for every program; otherwise Allows compares an already
 * resolved program path with the kept entries exactly.
 */
#include "controld/TaskAllowList.h"

#include "support/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::controld {

namespace {

// The list is a few lines; a larger file is not one.
constexpr std::size_t kMaxListBytes = 64 * 1024;

// Strips spaces, tabs, CR and LF from both ends, so a CRLF line or an indented path still starts
// with '/': "  /bin/ls\r" gives "/bin/ls", and an all-blank line gives an empty string.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Root is an accepted owner in every case; the effective user of this process is accepted only
// when root ownership is not demanded.
bool OwnerTrusted(uid_t owner, bool rootOwned) {
    return owner == 0 || (!rootOwned && owner == ::geteuid());
}

} // namespace

// On failure realpath's errno is left as it was, and Load reads it right after to word its
// problem.
std::string RealPath(const std::string& path) {
    if (path.empty())
        return {};
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool IsWithin(const std::string& path, const std::string& tree) {
    if (tree.empty() || path.empty())
        return false;
    if (tree == "/")
        return true;
    // The character after the prefix must be '/', so "/opt/kx" is not within "/opt/k" while
    // "/opt/k" itself and "/opt/k/etc" are.
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                            path[tree.size()] == '/');
}

std::string UntrustedBecause(const std::string& path, bool rootOwned) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (!OwnerTrusted(st.st_uid, rootOwned))
        return path + " belongs to user " + std::to_string(st.st_uid) +
               (rootOwned ? ", not to root" : ", neither root nor this service's user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " is writable by group or others";
    // Every directory above it: whoever may change one could put another
    // file in its place.
    std::string directory = path;
    // Walks up one component at a time: "/etc/kestrova/a.allow" checks "/etc/kestrova", then
    // "/etc", then "/", and the one-character string ends the loop.
    while (directory.size() > 1) {
        const auto slash = directory.rfind('/');
        directory = slash == 0 ? std::string("/") : directory.substr(0, slash);
        if (::stat(directory.c_str(), &st) != 0)
            return directory + ": " + std::strerror(errno);
        if (!OwnerTrusted(st.st_uid, false))
            return "the directory " + directory + " belongs to user " + std::to_string(st.st_uid);
        // A group- or world-writable directory passes only with the sticky bit, which keeps others
        // from renaming or removing files they do not own.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
            return "the directory " + directory + " is writable by group or others";
    }
    return {};
}

TaskAllowList TaskAllowList::Load(const std::string& path,
                                  const std::vector<std::string>& servedTrees, bool rootOwned) {
    TaskAllowList list;
    const std::string real = RealPath(path);
    if (real.empty()) {
        list.problem_ = path + ": " + std::strerror(errno);
        return list;
    }
    for (const std::string& tree : servedTrees) {
        const std::string served = RealPath(tree);
        // A served tree that does not resolve gives an empty path, which IsWithin never matches,
        // so it cannot refuse the list.
        if (IsWithin(real, served)) {
            list.problem_ = path + " lies in " + served + ", which the file commands can write";
            return list;
        }
    }
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        list.problem_ = path + " is not a regular file";
        return list;
    }
    if (std::string why = UntrustedBecause(real, rootOwned); !why.empty()) {
        list.problem_ = std::move(why);
        return list;
    }
    const auto bytes = ReadFileBytes(real, kMaxListBytes);
    if (!bytes) {
        list.problem_ = path + " cannot be read (or holds more than 64 KiB)";
        return list;
    }
    std::size_t at = 0;
    while (at < bytes->size()) {
        auto end = bytes->find('\n', at);
        if (end == std::string::npos)
            end = bytes->size();
        const std::string line = Trimmed(std::string_view(*bytes).substr(at, end - at));
        // Steps past the newline; on a final line without one, at becomes size() + 1 and the loop
        // ends.
        at = end + 1;
        // Only absolute paths: a relative one would depend on where the
        // service happens to run.
        if (line.empty() || line.front() != '/')
            continue;
        // A line whose path does not resolve is dropped without setting a problem, so the rest of
        // the list still counts.
        if (std::string entry = RealPath(line); !entry.empty())
            list.entries_.push_back(std::move(entry));
    }
    return list;
}

bool TaskAllowList::Allows(const std::string& resolvedProgram) const {
    if (!problem_.empty() || resolvedProgram.empty())
        return false;
    for (const std::string& entry : entries_)
        if (entry == resolvedProgram)
            return true;
    return false;
}

} // namespace kestrova::controld
