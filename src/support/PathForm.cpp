/*
 * Converts paths between host form ("/" separators) and stored form ("\" separators, leading "/"
 * of a host path kept), tells absolute stored paths from relative ones, and maps paths of another
 * machine onto host directories. DriveMap::Add and DriveMap::Map both cut a path with Components
 * and measure its root with RootLength, so entries and paths are compared whole component by whole
 * component, lower-cased. Map takes the longest entry that covers the path, appends the remaining
 * components in host form and hands the result back in stored form.
 */
#include "support/PathForm.h"

#include <algorithm>
#include <cctype>

namespace kestrova {

std::string ToHostPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string ToStoredPath(std::string_view path) {
    std::string out(path);
    auto from = out.begin();
    // Skipping the first character turns "/srv/kestrova" into "/srv\kestrova", so the result still
    // starts with "/" and IsAbsoluteStoredPath still treats it as absolute.
    if (!out.empty() && out.front() == '/')
        ++from;
    std::replace(from, out.end(), '/', '\\');
    return out;
}

bool IsAbsoluteStoredPath(std::string_view path) {
    return path.find(':') != std::string_view::npos || path.starts_with("\\\\") ||
           path.starts_with('/');
}

std::string IncludeBackslash(std::string_view path, bool keep, bool convert) {
    std::string out = convert ? ToStoredPath(path) : std::string(path);
    const bool has = !out.empty() && out.back() == '\\';
    if (keep && !has)
        out.push_back('\\');
    else if (!keep && has)
        out.pop_back();
    return out;
}

std::string ResolveStoredPath(std::string_view base, std::string_view path) {
    if (IsAbsoluteStoredPath(path))
        return std::string(path);
    // Plain concatenation, so base must already end with its separator: "C:\data\" + "f.dat" gives
    // "C:\data\f.dat".
    return std::string(base) + std::string(path);
}

namespace {

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The components of a stored path of another machine, either separator:
// a drive path gives "c:" first, a share path "", "" then the server.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs once past the last separator, so "C:\a\" gives "C:", "a", "" and an empty path
    // gives one empty component; Add strips such trailing empties, while Map carries them into its
    // result.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The root of a path of another machine: 1 component for "C:", 4 for
// "\\server\share"; 0 when the path has neither.
std::size_t RootLength(const std::vector<std::string>& parts) {
    if (!parts.empty() && parts[0].size() == 2 && IsDriveLetter(parts[0][0]) && parts[0][1] == ':')
        return 1;
    if (parts.size() >= 4 && parts[0].empty() && parts[1].empty() && !parts[2].empty() &&
        !parts[3].empty())
        return 4;
    return 0;
}

bool OnlyDots(std::string_view part) {
    // True for parts such as ".", ".." or ". ." (dots and spaces, at least one dot); Add and Map
    // refuse paths holding them.
    return !part.empty() && part.find_first_not_of(". ") == std::string_view::npos &&
           part.find('.') != std::string_view::npos;
}

} // namespace

bool NamesAnotherMachine(std::string_view path) {
    if (path.starts_with("\\\\") || path.starts_with("//"))
        return true;
    // A path of this machine may hold ":" in a name.
    return !path.starts_with('/') && path.find(':') != std::string_view::npos;
}

bool DriveMap::Add(std::string_view from, std::string_view hostDirectory) {
    std::vector<std::string> parts = Components(from);
    while (parts.size() > 1 && parts.back().empty())
        parts.pop_back(); // "C:\" and "C:" are one entry
    const std::size_t root = RootLength(parts);
    // The leading "/" is checked before ToHostPath, so a host directory that starts with "\" is
    // refused.
    if (root == 0 || hostDirectory.empty() || hostDirectory.front() != '/')
        return false;
    for (std::size_t i = root; i < parts.size(); ++i) {
        // Empty components are refused only here: an entry may not hold a doubled separator,
        // although Map accepts a path that does.
        if (parts[i].empty() || OnlyDots(parts[i]) || parts[i].find(':') != std::string::npos)
            return false;
    }
    Entry entry;
    for (const std::string& part : parts)
        entry.from.push_back(Lower(part));
    entry.hostDirectory = ToHostPath(hostDirectory);
    while (entry.hostDirectory.size() > 1 && entry.hostDirectory.back() == '/')
        entry.hostDirectory.pop_back();
    entries_.push_back(std::move(entry));
    return true;
}

std::optional<std::string> DriveMap::Map(std::string_view path) const {
    const std::vector<std::string> parts = Components(path);
    const std::size_t root = RootLength(parts);
    if (root == 0)
        return std::nullopt;
    for (std::size_t i = root; i < parts.size(); ++i) {
        if (OnlyDots(parts[i]) || parts[i].find(':') != std::string::npos)
            return std::nullopt;
    }
    const Entry* best = nullptr;
    for (const Entry& entry : entries_) {
        // An entry longer than the path cannot cover it, and one no longer than the current best
        // is skipped, so among covering entries of equal length the first added wins.
        if (entry.from.size() > parts.size() || (best && best->from.size() >= entry.from.size()))
            continue;
        bool covers = true;
        for (std::size_t i = 0; covers && i < entry.from.size(); ++i)
            covers = Lower(parts[i]) == entry.from[i];
        if (covers)
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    // A host directory of "/" would give "//x" once components are appended. Example: entry
    // "C:\Kestrova" → "/srv/k" and path "c:\KESTROVA\data\f.dat" give "/srv/k/data/f.dat",
    // returned as "/srv\k\data\f.dat"; the appended components keep their case.
    std::string host = best->hostDirectory == "/" ? std::string() : best->hostDirectory;
    for (std::size_t i = best->from.size(); i < parts.size(); ++i)
        host += "/" + parts[i];
    if (host.empty())
        host = "/";
    return ToStoredPath(host);
}

} // namespace kestrova
