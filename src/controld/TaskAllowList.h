#pragma once
// The programs a task may start: a list the machine's owner keeps outside
// everything the link can write. One absolute path a line; blank lines and
// lines starting with "#" are left out. A task's program is allowed when the
// file it resolves to (links followed, "." and ".." worked out) is the file
// one of the lines resolves to.
//
// The list is trusted only while nobody but its owner can change it: it must
// be a regular file owned by root or by the user this service runs as, not
// writable by group or others, in directories that only root or that user
// can change (a directory with the sticky bit, such as /tmp, may be writable
// by all), and outside the configuration, mail and program directories that
// the file commands serve. With --allow-any-path the file commands reach the
// whole machine, so the list must then belong to root.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::controld {

// Where the service looks for the list unless --task-allow names one.
inline constexpr std::string_view kDefaultTaskAllowList = "/etc/kestrova/controld-tasks.allow";

class TaskAllowList {
public:
    // Reads and checks the list at `path`. `servedTrees` are the host paths of
    // the directories the file commands reach; `rootOwned` asks for a list
    // owned by root. Problem() is empty when the list can be used.
    static TaskAllowList Load(const std::string& path, const std::vector<std::string>& servedTrees,
                              bool rootOwned);

    // Why the list cannot be used (nothing is allowed then); empty when it can.
    const std::string& Problem() const { return problem_; }
    // Whether the file `resolvedProgram` (a real path) is listed.
    bool Allows(const std::string& resolvedProgram) const;
    const std::vector<std::string>& Entries() const { return entries_; }

private:
    std::string problem_;
    std::vector<std::string> entries_; // real paths of the lines that resolve
};

// The real path of `path` (links followed), or empty when it does not resolve.
std::string RealPath(const std::string& path);

// Why the file at `path` may not be trusted as something only its owner
// changes (owner, group/other write on it or on a directory above it); empty
// when it may. `rootOwned` allows root as owner only.
std::string UntrustedBecause(const std::string& path, bool rootOwned);

// Whether the real path `path` is `tree` or lies below it (both real paths).
bool IsWithin(const std::string& path, const std::string& tree);

} // namespace kestrova::controld
