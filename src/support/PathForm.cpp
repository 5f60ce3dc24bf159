#include "support/PathForm.h"

#include <algorithm>

namespace kestrova {

std::string ToHostPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string ToStoredPath(std::string_view path) {
    std::string out(path);
    auto from = out.begin();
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
    return std::string(base) + std::string(path);
}

} // namespace kestrova
