/*
 * Finds the parts of the configuration tree that group or other users can reach, and narrows their
 * modes. FindOpenModes walks the configuration directory with lstat, so links are never followed,
 * and collects open directories and open private files. A private file is one named by
 * IsPrivateFileName, or any file below the history directory. FixOpenModes later reopens each
 * finding by path, checks that it is still the same kind of object, and only clears bits.
 * FirstReadablePrivateFile is the shallow variant: it looks one level deep and stops at the first
 * readable password file.
 */
#include "store/install/InstallationModes.h"

#include "store/history/ChangeJournal.h"
#include "store/install/InstallPaths.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

// The group and other permission bits, read, write and execute.
constexpr unsigned kOthers = 077;
// The configuration tree is a few levels deep (domains, the history); the
// walk stops well below anything a link loop or a hostile tree could build.
constexpr int kMaxDepth = 8;

// A lone "/" is kept, so the root stays a path. For example "/etc/kestrova//" becomes
// "/etc/kestrova".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An unopenable directory yields no names. "." and ".." are dropped so the walk never re-enters
// itself or its parent.
std::vector<std::string> Names(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

void AddDirectory(const std::string& path, const struct stat& info,
                  std::vector<OpenModeFinding>& findings) {
    // A directory is a finding only for group or other bits. Its fix also drops setuid, setgid and
    // sticky. For example 02775 is found and fixed to 0700.
    const unsigned mode = info.st_mode & 07777;
    if (mode & kOthers)
        findings.push_back({path, true, mode, mode & ~(kOthers | 07000u)});
}

void AddPrivateFile(const std::string& path, const struct stat& info,
                    std::vector<OpenModeFinding>& findings) {
    // A private file is a finding for a special bit as well. Its fix keeps only owner read and
    // write, so 0755 becomes 0600 and 04600 becomes 0600.
    const unsigned mode = info.st_mode & 07777;
    if (mode & (kOthers | 07000u))
        findings.push_back({path, false, mode, mode & 0600u});
}

void Walk(const std::string& directory, bool inHistory, int depth,
          std::vector<OpenModeFinding>& findings) {
    // The configuration directory is depth 0. Subdirectories met at depth 8 are still reported but
    // are not entered.
    if (depth > kMaxDepth)
        return;
    for (const std::string& name : Names(directory)) {
        const std::string path = directory + "/" + name;
        struct stat info {};
        // A vanished entry is skipped. So is a symbolic link, since lstat reports it as neither a
        // directory nor a regular file.
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            AddDirectory(path, info, findings);
            // Only a JournalDirectoryName directly inside the configuration directory starts the
            // history. Everything below it inherits the flag.
            Walk(path, inHistory || (depth == 0 && name == JournalDirectoryName), depth + 1,
                 findings);
        } else if (S_ISREG(info.st_mode) && (inHistory || IsPrivateFileName(name))) {
            AddPrivateFile(path, info, findings);
        }
    }
}

} // namespace

std::string OctalMode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

std::vector<OpenModeFinding> FindOpenModes(const InstallPaths& paths,
                                           const std::vector<std::string>& moreDirectories) {
    std::vector<OpenModeFinding> findings;
    // The root itself is checked before its contents are walked.
    const std::string config = WithoutTrailingSlash(ToHostPath(paths.ConfigDir));
    struct stat info {};
    if (!config.empty() && ::lstat(config.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        AddDirectory(config, info, findings);
        Walk(config, false, 0, findings);
    }
    for (const std::string& more : moreDirectories) {
        const std::string path = WithoutTrailingSlash(more);
        // Extra directories are checked themselves but not walked. A duplicate of the
        // configuration directory is skipped so it is not reported twice.
        if (path.empty() || path == config)
            continue;
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            AddDirectory(path, info, findings);
    }
    return findings;
}

std::optional<OpenModeFinding> FirstReadablePrivateFile(const InstallPaths& paths) {
    const std::string config = WithoutTrailingSlash(ToHostPath(paths.ConfigDir));
    if (config.empty())
        return std::nullopt;
    // Only read bits for group or others (044) count here. A file that is merely group-writable is
    // not reported by this check.
    const auto check = [](const std::string& path) -> std::optional<OpenModeFinding> {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            !(info.st_mode & 044))
            return std::nullopt;
        const unsigned mode = info.st_mode & 07777;
        return OpenModeFinding{path, false, mode, mode & 0600u};
    };
    for (const std::string& name : Names(config)) {
        const std::string path = config + "/" + name;
        if (IsPrivateFileName(name)) {
            if (auto found = check(path))
                return found;
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        // Inside each directory of the configuration directory, only these two files are looked
        // at. The order of the search follows readdir.
        for (const std::string& inner : {std::string("users.cfg"), std::string("remote.cfg")}) {
            if (auto found = check(path + "/" + inner))
                return found;
        }
    }
    return std::nullopt;
}

std::string ReadablePrivateFileWarning(const OpenModeFinding& finding) {
    return "warning: " + finding.path + " holds passwords and other users can read it (mode " +
           OctalMode(finding.mode) + "); run kestrova-admin doctor --fix";
}

Status FixOpenModes(const std::vector<OpenModeFinding>& findings) {
    std::string first;
    for (const OpenModeFinding& finding : findings) {
        // O_NOFOLLOW makes the open fail on a link put there since the finding was made.
        // O_NONBLOCK keeps the open from waiting on a FIFO.
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                          (finding.directory ? O_DIRECTORY : 0);
        UniqueFd fd(::open(finding.path.c_str(), flags));
        struct stat info {};
        std::string problem;
        // The kind check and the chmod both use the opened descriptor, so they act on the same
        // object.
        if (!fd.ok() || ::fstat(fd.get(), &info) != 0)
            problem = "cannot open " + finding.path + ": " + std::strerror(errno);
        else if (finding.directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
            problem = finding.path + " changed while it was checked; run doctor again";
        // Only bits are taken away: what another program narrowed meanwhile stays.
        else if (::fchmod(fd.get(), info.st_mode & finding.fixed & 07777) != 0)
            problem = "cannot change the mode of " + finding.path + ": " + std::strerror(errno);
        // Later findings are still tried; only the first problem is reported.
        if (!problem.empty() && first.empty())
            first = problem;
    }
    return first.empty() ? Status::Ok() : Status::Failure(first);
}

} // namespace kestrova
