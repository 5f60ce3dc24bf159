/*
 * Switches the process's identity between root and the service user. ActAs and ActAsRoot change
 * only the effective ids, so root can return. DropPrivileges sets the real, effective and saved
 * ids and then checks that root is gone. FirstNotWritable tests access with the effective ids, so
 * it answers for whichever user the process is acting as.
 */
#include "controld/ServiceUser.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::controld {

namespace {

std::string Failed(const char* what) {
    // Reads errno, so it must be called right after the call that failed.
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether the effective user (not the real one, which stays root until the
// final drop) may use `path` as `mode` asks.
bool Allowed(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

} // namespace

bool FindServiceUser(const std::string& name, ServiceUser& user, std::string& error) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwnam_r reports a missing user as 0 with `found` null; that case and an error give the
    // same message.
    const int rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || !found) {
        error = "no such user: " + name +
                " (create it, e.g. useradd --system --no-create-home " + name +
                ", and give it the installation, or name another with --user)";
        return false;
    }
    user.name = name;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    return true;
}

bool ActAs(const ServiceUser& user, std::string& error) {
    if (::setgroups(0, nullptr) != 0) {
        error = Failed("setgroups");
        return false;
    }
    // The group goes before the user: once the effective uid is no longer 0, setegid to the
    // service group could be refused.
    if (::setegid(user.gid) != 0) {
        error = Failed("setegid");
        return false;
    }
    if (::seteuid(user.uid) != 0) {
        error = Failed("seteuid");
        return false;
    }
    return true;
}

bool ActAsRoot(std::string& error) {
    if (::seteuid(0) != 0 || ::setegid(0) != 0) {
        error = Failed("seteuid");
        return false;
    }
    return true;
}

bool DropPrivileges(const ServiceUser& user, std::string& error) {
    // The saved ids follow only when the process is root again first.
    if (::geteuid() != 0 && ::seteuid(0) != 0) {
        error = Failed("seteuid");
        return false;
    }
    if (::setgroups(0, nullptr) != 0) {
        error = Failed("setgroups");
        return false;
    }
    if (::setgid(user.gid) != 0) {
        error = Failed("setgid");
        return false;
    }
    // As root, setuid sets the real, effective and saved uid together, which makes the drop
    // permanent.
    if (::setuid(user.uid) != 0) {
        error = Failed("setuid");
        return false;
    }
    // Success of either call to regain uid 0, or any real or effective id other than the service
    // user's, counts as failure.
    if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::getuid() != user.uid ||
        ::geteuid() != user.uid || ::getgid() != user.gid || ::getegid() != user.gid) {
        error = "root could be taken back after the switch to " + user.name;
        return false;
    }
    gid_t groups[1];
    // getgroups returns the number of groups, or -1 on error; anything but 0 is treated as groups
    // remaining.
    if (::getgroups(1, groups) != 0) {
        error = "supplementary groups remain after the switch to " + user.name;
        return false;
    }
    return true;
}

std::string FirstNotWritable(const std::vector<std::string>& directories,
                             const std::vector<std::string>& filesIn) {
    struct stat info {};
    for (const std::string& directory : directories) {
        // Empty names and paths that stat cannot reach are skipped, not reported.
        if (directory.empty() || ::stat(directory.c_str(), &info) != 0)
            continue;
        if (!Allowed(directory, R_OK | W_OK | X_OK))
            return directory;
    }
    for (const std::string& directory : filesIn) {
        DIR* listing = ::opendir(directory.c_str());
        if (!listing)
            continue;
        std::string found;
        while (const dirent* entry = ::readdir(listing)) {
            std::string path = directory;
            if (!path.empty() && path.back() != '/')
                path += '/';
            path += entry->d_name;
            // lstat does not follow links, so symbolic links, subdirectories and other non-regular
            // entries are skipped.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (!Allowed(path, R_OK | W_OK)) {
                found = path;
                break;
            }
        }
        ::closedir(listing);
        if (!found.empty())
            return found;
    }
    return {};
}

} // namespace kestrova::controld
