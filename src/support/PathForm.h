#pragma once
// Two kinds of path meet in this program. Host paths are what this machine
// opens ("/srv/kestrova/config/settings.cfg"). Stored paths are what the suite
// keeps in its files and records and sends over the link: "\" between the
// parts, absolute when they hold a drive ("C:\...") or start with "\\". A path
// of this machine keeps its leading "/" in stored form ("/srv\kestrova\config\"),
// and a stored path that starts with "/" is absolute as well. Every conversion
// between the two goes through these functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova {

// Stored form → host form: every "\" becomes "/". Host paths pass unchanged.
std::string ToHostPath(std::string_view path);

// Host form → stored form: every "/" becomes "\", except a leading "/" that
// marks an absolute path of this machine.
std::string ToStoredPath(std::string_view path);

// True when a stored path names its own root: it holds ":" (a drive), or it
// starts with "\\" (a share) or with "/" (this machine).
bool IsAbsoluteStoredPath(std::string_view path);

// Appends "\" when the path does not end with one. With `convert` set the path
// is first brought to stored form ("/" → "\", the leading "/" of a host path
// kept). With `keep` false a trailing "\" is removed instead.
std::string IncludeBackslash(std::string_view path, bool keep = true, bool convert = false);

// Resolves a stored path against a base directory (stored form, with its
// trailing "\"): absolute paths are returned as they are.
std::string ResolveStoredPath(std::string_view base, std::string_view path);

// True when a stored path names a disk of another machine: it starts with a
// drive ("C:"), or with "\\" (a share), or holds ":" elsewhere and does not
// start with "/" (a path of this machine may hold ":"). Such a path
// is never taken relative to this process's current directory.
bool NamesAnotherMachine(std::string_view path);

// Where the disks of the machine an installation came from are found here:
// each entry maps a drive ("C:") or a share ("\\server\share"), optionally
// followed by directories ("C:\Kestrova"), to a directory of this machine.
// Matching ignores case and follows whole path components; the longest entry
// that covers a path wins.
class DriveMap {
public:
    // Adds an entry; false when `from` is not a drive or share (with its
    // optional directories) or `hostDirectory` is not an absolute host path.
    [[nodiscard]] bool Add(std::string_view from, std::string_view hostDirectory);

    // The path of this machine (stored form, starting with "/") for a stored
    // path of another machine that an entry covers. Nothing when no entry
    // covers it, when it is relative to a drive's current directory ("C:x"),
    // or when a part of it is made only of dots (it could climb above the
    // mapped directory).
    std::optional<std::string> Map(std::string_view path) const;

    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::vector<std::string>
            from;                  // lower-cased components ("c:"; or "", "", "server", "share")
        std::string hostDirectory; // host form, no trailing "/"
    };
    std::vector<Entry> entries_;
};

} // namespace kestrova
