/*
 * Converts the recent-installations list to newline-joined text and back, comparing paths after
 * trailing slashes are stripped so that each directory appears once. Both parsing and adding cap
 * the list at RecentInstallationLimit. The first entry is the most recent, so
 * MostRecentInstallation walks the list in order and returns the first entry that still has a
 * settings file.
 */
#include "consolecore/RecentInstallations.h"

#include "support/FileSystem.h"

#include <algorithm>

namespace kestrova {

namespace {

// "/srv/mail/" and "/srv/mail" name one directory.
std::string Normal(std::string_view directory) {
    std::string text(directory);
    // The size() > 1 test keeps a lone "/" as the root instead of emptying it.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::vector<std::string> ParseRecentInstallations(std::string_view stored) {
    std::vector<std::string> list;
    std::size_t at = 0;
    // Allowing at == size() visits the empty segment after a trailing newline; it is then dropped
    // as empty.
    while (at <= stored.size() && list.size() < RecentInstallationLimit) {
        const std::size_t end = std::min(stored.find('\n', at), stored.size());
        std::string entry = Normal(stored.substr(at, end - at));
        // Entries holding '\r' are dropped whole, so text with CRLF line ends keeps only its last
        // line: "a\r\nb" gives just "b".
        if (!entry.empty() && entry.find('\r') == std::string::npos &&
            std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(std::move(entry));
        at = end + 1;
    }
    return list;
}

std::string StoredRecentInstallations(const std::vector<std::string>& list) {
    std::string stored;
    for (const std::string& entry : list) {
        if (!stored.empty())
            stored += '\n';
        stored += entry;
    }
    return stored;
}

std::vector<std::string> WithRecentInstallation(const std::vector<std::string>& list,
                                                std::string_view directory) {
    std::vector<std::string> result;
    const std::string first = Normal(directory);
    // A path holding a newline would become two entries once stored, so it is not added, though
    // the old entries are still kept.
    if (!first.empty() && first.find('\n') == std::string::npos)
        result.push_back(first);
    for (const std::string& entry : list) {
        // Checked before each append, so with a new first entry at most 7 old ones follow.
        if (result.size() >= RecentInstallationLimit)
            break;
        const std::string normal = Normal(entry);
        if (!normal.empty() && std::find(result.begin(), result.end(), normal) == result.end())
            result.push_back(normal);
    }
    return result;
}

bool HoldsInstallation(std::string_view directory) {
    if (directory.empty())
        return false;
    return FileExists(Normal(directory) + "/config/settings.cfg");
}

std::string MostRecentInstallation(const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
        if (HoldsInstallation(entry))
            return entry;
    }
    return {};
}

} // namespace kestrova
