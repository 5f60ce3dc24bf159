#pragma once
// Two kinds of path meet in this program. Host paths are what this machine
// opens ("/srv/kestrova/config/settings.cfg"). Stored paths are what the suite
// keeps in its files and records and sends over the link: "\" between the
// parts, absolute when they hold a drive ("C:\...") or start with "\\". A path
// of this machine keeps its leading "/" in stored form ("/srv\kestrova\config\"),
// and a stored path that starts with "/" is absolute as well. Every conversion
// between the two goes through these functions.

#include <string>
#include <string_view>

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

} // namespace kestrova
