#pragma once
// The installations the console opened last, most recent first, kept as one
// text value of the console's key (one host path a line) beside the fixed
// preferences block, whose short strings cannot hold a path. File > Open
// Installation offers them, and a start without --install opens the most
// recent one that is still an installation instead of guessing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::size_t RecentInstallationLimit = 8;
// The name of the value in the console's key.
constexpr const char* RecentInstallationsValue = "RecentInstallations";

// The value as stored, back to the list: empty lines and repeats dropped,
// at most RecentInstallationLimit entries.
std::vector<std::string> ParseRecentInstallations(std::string_view stored);
std::string StoredRecentInstallations(const std::vector<std::string>& list);
// `directory` first, once (a trailing "/" does not make another entry),
// the rest in their order, cut to the limit.
std::vector<std::string> WithRecentInstallation(const std::vector<std::string>& list,
                                                std::string_view directory);
// A program directory holds an installation when its settings file is there
// (config/settings.cfg).
bool HoldsInstallation(std::string_view directory);
// The first entry that still holds an installation; empty when none does.
std::string MostRecentInstallation(const std::vector<std::string>& list);

} // namespace kestrova
