#pragma once
// spam.dat, the antispam engine's settings in the installation's Spam
// directory: key=value lines, keys without regard to case, spaces around the
// "=" allowed, the comment rule applied. A save edits the text it was loaded
// from: the line of each value that changed is rewritten, a changed value the
// file did not hold is appended, and every other byte (order, spelling,
// comments, keys this console does not know, line ends) stays as it was.

#include "support/Status.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::policy {

inline constexpr std::string_view kSpamDirectoryName = "Spam";
inline constexpr std::string_view kSpamSettingsFileName = "spam.dat";
// The address of the update description that Save writes; the file never
// changes it.
inline constexpr std::string_view kSpamUpdateUrl = "http://update.kestrova.com/antispam/update.xml";

// ProgramDir + "Spam\" + spam.dat (stored form), the file the window and
// kestrova-admin edit.
std::string SpamSettingsPath(std::string_view programDir);

enum class SpamKeyType { Flag, Integer, Byte, List, Charsets, Text, Time, Url };

struct SpamKey {
    std::string_view name;
    SpamKeyType type;
    std::string_view defaultValue; // as written
};
inline constexpr std::size_t kSpamKeyCount = 23;
const std::array<SpamKey, kSpamKeyCount>& SpamKeys();

class SpamSettings {
public:
    // The built-in defaults.
    SpamSettings();

    // Reads the lines of a spam.dat text over the current values; the text
    // is what Save edits, and the values now are what it compares with.
    void Load(std::string_view text);
    // The loaded text with only the changed values' lines changed: the line
    // the reader takes a changed key from (its last) becomes "Key=value"
    // with its own line end, and a changed key without such a line is
    // appended (in the order of SpamKeys(), with the file's line end, CR LF
    // for a file without one). Nothing changed: the text as loaded.
    std::string Save() const;
    // Every key in its order, then the unknown ones, each line ended by CR
    // LF: the whole file as the settings would be written anew.
    std::string Format() const;

    // The value of a known key as Save writes it (lists without their
    // framing ";"); empty for an unknown key.
    std::string Get(std::string_view key) const;
    // Sets a known key from the text an administrator typed (as a line of
    // the file would); refuses an unknown key, a value that is not of the
    // key's type, and a line break.
    [[nodiscard]] Status Set(std::string_view key, std::string_view value);

    // Lines of keys this console does not know, in file order.
    const std::vector<std::pair<std::string, std::string>>& UnknownKeys() const { return unknown_; }

    // Typed access for the window.
    bool Flag(std::string_view key) const { return Get(key) == "1"; }
    void SetFlag(std::string_view key, bool on);
    int32_t Number(std::string_view key) const;
    void SetNumber(std::string_view key, int32_t value);
    void SetText(std::string_view key, std::string_view value); // as it is
    int Hours() const { return hours_; }
    int Minutes() const { return minutes_; }
    void SetTime(int hours, int minutes);

private:
    std::size_t IndexOf(std::string_view key) const;
    void Take(std::size_t index, std::string_view value);

    std::array<std::string, kSpamKeyCount> values_;
    // The text of the last Load and every key's value (as Get gives it)
    // right after it.
    std::string source_;
    std::array<std::string, kSpamKeyCount> loaded_;
    int hours_ = 0;
    int minutes_ = 0;
    std::vector<std::pair<std::string, std::string>> unknown_;
};

// The "Su".."Sa" boxes and SpamUpdateDays: a set bit means no update that day.
uint8_t SpamUpdateDaysFromBoxes(const std::array<bool, 7>& ticked);
std::array<bool, 7> SpamUpdateBoxes(uint8_t days);

// The "At:" text as hours and minutes: ":" or "." between them, a part that
// is not a number counts as 0, no separator means 0:00. Hours above 23 or
// minutes above 59 fail with "Invalid argument to time encode".
[[nodiscard]] Status ParseSpamUpdateTime(std::string_view text, int& hours, int& minutes);
// 7:05
std::string FormatSpamUpdateTime(int hours, int minutes);

// The word stop list between the window (one word per line) and the value.
std::string StopListShown(std::string_view value);
std::string StopListValue(std::string_view shown);

} // namespace kestrova::policy
