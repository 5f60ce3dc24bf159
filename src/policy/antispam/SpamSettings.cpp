/*
 * Holds the antispam engine's settings as a fixed table of typed keys plus any unknown keys, and
 * reads and writes them as key=value text. Load parses the text into normalised values through
 * Take and records the text and each key's value right afterwards. Set and the typed setters
 * change values later. Save compares each Get with that record and rewrites only the differing
 * lines of the loaded text, while Format writes everything anew. Free helpers convert the update
 * days, the update time and the stop list between window form and value form.
 */
#include "policy/antispam/SpamSettings.h"

#include "policy/schedule/ScheduleListText.h"
#include "store/settings/CommentRule.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova::policy {

std::string SpamSettingsPath(std::string_view programDir) {
    // The path is built with backslashes, the stored form, not with the host's separator.
    return IncludeBackslash(programDir) + std::string(kSpamDirectoryName) + "\\" +
           std::string(kSpamSettingsFileName);
}

const std::array<SpamKey, kSpamKeyCount>& SpamKeys() {
    using T = SpamKeyType;
    // The order of this table fixes the order in which Format writes keys and Save appends them.
    static const std::array<SpamKey, kSpamKeyCount> keys = {{
        {"AutoIndex", T::Flag, "0"},
        {"IndexGenuinePercentage", T::Integer, "50"},
        {"IndexSpamPercentage", T::Integer, "99"},
        {"IgnoreFilesLarger", T::Integer, "512"},
        {"MessageBalance", T::Integer, "100"},
        {"MaxIndexMessagesPerDay", T::Integer, "1000"},
        {"IndexUsers", T::List, ""},
        {"WordStopList", T::List, ""},
        {"Logging", T::Byte, "0"},
        {"DeleteSpamMailOlder", T::Integer, "3"},
        {"UseSpamFolder", T::Flag, "0"},
        {"ArchiveIndexedMessages", T::Flag, "0"},
        {"SkipIndexingForCharsets", T::Charsets, "gb2312;big5"},
        {"CharsetSpam", T::Flag, "1"},
        {"MissingCharset", T::Flag, "1"},
        {"AddSubject", T::Flag, "1"},
        {"AddSubjectString", T::Text, "[Spam]"},
        {"SpamUpdate", T::Flag, "0"},
        {"SpamUpdateDays", T::Byte, "0"},
        {"SpamUpdateTime", T::Time, "0:00"},
        {"OutgoingRules", T::Byte, "0"},
        {"SpamUseCustomDB", T::Flag, "1"},
        {"SpamUpdateURL", T::Url, kSpamUpdateUrl},
    }};
    return keys;
}

SpamSettings::SpamSettings() {
    for (std::size_t i = 0; i < kSpamKeyCount; ++i)
        values_[i] = std::string(SpamKeys()[i].defaultValue);
    // loaded_ starts as the defaults' values. Save before any Load therefore treats every
    // non-default value as a change and, with no text loaded, appends it.
    for (std::size_t i = 0; i < kSpamKeyCount; ++i)
        loaded_[i] = Get(SpamKeys()[i].name);
}

std::size_t SpamSettings::IndexOf(std::string_view key) const {
    for (std::size_t i = 0; i < kSpamKeyCount; ++i)
        if (SameText(SpamKeys()[i].name, key))
            return i;
    // kSpamKeyCount is the "not found" answer, and callers test for index < kSpamKeyCount.
    return kSpamKeyCount;
}

namespace {

std::string WithoutSpaces(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ')
            out += c;
    return out;
}

std::string Unframed(std::string_view list) {
    std::size_t start = 0;
    std::size_t end = list.size();
    // Only the outer semicolons go: ";foo;bar;" gives "foo;bar", while inner empty entries such as
    // ";;" stay.
    while (start < end && list[start] == ';')
        ++start;
    while (end > start && list[end - 1] == ';')
        --end;
    return std::string(list.substr(start, end - start));
}

} // namespace

void SpamSettings::Take(std::size_t index, std::string_view value) {
    const SpamKey& key = SpamKeys()[index];
    switch (key.type) {
    case SpamKeyType::Flag:
        // Any value that is not exactly the number 1 reads as off: "2", "yes" and "" all give "0".
        values_[index] = ParseInt(value) == 1 ? "1" : "0";
        break;
    case SpamKeyType::Integer:
        // A value that is not a number leaves the one in effect.
        if (const auto n = ParseInt(value))
            values_[index] = std::to_string(*n);
        break;
    case SpamKeyType::Byte:
        // A number outside 0..255, or a value that is not a number, keeps the value in effect.
        if (const auto n = ParseInt(value); n && *n >= 0 && *n <= 255)
            values_[index] = std::to_string(*n);
        break;
    case SpamKeyType::List:
        // Spaces are removed, letters are lowercased and the list is framed by ";": "Ann; Bob"
        // becomes ";ann;bob;".
        values_[index] = ";" + LowerCase(WithoutSpaces(value)) + ";";
        break;
    case SpamKeyType::Charsets:
        values_[index] = WithoutSpaces(value);
        break;
    case SpamKeyType::Text:
        values_[index] = std::string(value);
        break;
    case SpamKeyType::Time: {
        // The time is kept in hours_ and minutes_, which Get reads, not in values_. "7:05" gives 7
        // and 5, and an out-of-range part leaves the time as it was.
        const std::string h = GetField(value, 0, ':');
        const std::string m = GetField(value, 1, ':');
        const int32_t hours = ParseIntOr(h, 0);
        const int32_t minutes = ParseIntOr(m, 0);
        if (hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59)
            SetTime(hours, minutes);
        break;
    }
    case SpamKeyType::Url:
        break; // the built-in address stays
    }
}

void SpamSettings::Load(std::string_view text) {
    for (const std::string& raw : SplitTextLines(text)) {
        // Each line is cut by the comment rule and trimmed, then split at its first "=", so "Key =
        // a=b" gives the value "a=b".
        std::string line = Trim(ApplyCommentRule(raw));
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        // A line with an empty value is ignored, so "AddSubjectString=" does not clear the current
        // subject text.
        if (value.empty() || key.empty())
            continue;
        const std::size_t index = IndexOf(key);
        if (index < kSpamKeyCount) {
            Take(index, value);
            continue;
        }
        // An unknown key met twice keeps its first position with the later value; keys are
        // compared without regard to case.
        const auto known = std::find_if(unknown_.begin(), unknown_.end(),
                                        [&](const auto& kv) { return SameText(kv.first, key); });
        if (known != unknown_.end())
            known->second = value;
        else
            unknown_.emplace_back(key, value);
    }
    // Load reads over the current values, so keys absent from the text keep what they had. The
    // snapshot in loaded_ is taken after all lines are read, which makes this state the baseline
    // Save compares with.
    source_ = std::string(text);
    for (std::size_t i = 0; i < kSpamKeyCount; ++i)
        loaded_[i] = Get(SpamKeys()[i].name);
}

std::string SpamSettings::Get(std::string_view key) const {
    const std::size_t index = IndexOf(key);
    if (index == kSpamKeyCount)
        return {};
    switch (SpamKeys()[index].type) {
    case SpamKeyType::List:
        return Unframed(values_[index]);
    case SpamKeyType::Time:
        // The time always comes from hours_ and minutes_ in the form "H:MM", never from values_.
        return FormatSpamUpdateTime(hours_, minutes_);
    default:
        return values_[index];
    }
}

Status SpamSettings::Set(std::string_view key, std::string_view value) {
    const std::size_t index = IndexOf(key);
    if (index == kSpamKeyCount)
        return Status::Failure("\"" + std::string(key) + "\" is not an antispam setting.");
    if (HoldsLineBreak(value))
        return Status::Failure("The value of " + std::string(SpamKeys()[index].name) +
                               " must be one line.");
    const SpamKey& k = SpamKeys()[index];
    const std::string v = Trim(value);
    switch (k.type) {
    case SpamKeyType::Flag:
        if (v != "0" && v != "1")
            return Status::Failure(std::string(k.name) + " takes 0 or 1.");
        break;
    case SpamKeyType::Integer:
        if (!ParseInt(v))
            return Status::Failure(std::string(k.name) + " takes a whole number.");
        break;
    case SpamKeyType::Byte:
        if (const auto n = ParseInt(v); !n || *n < 0 || *n > 255)
            return Status::Failure(std::string(k.name) + " takes a number from 0 to 255.");
        break;
    case SpamKeyType::Time: {
        int h = 0;
        int m = 0;
        if (Status s = ParseSpamUpdateTime(v, h, m); !s)
            return s;
        SetTime(h, m);
        return Status::Ok();
    }
    case SpamKeyType::Url:
        return Status::Failure(std::string(k.name) + " is the server's own and is not changed.");
    default:
        break;
    }
    // A Text value is stored as typed, surrounding spaces included. Every other type goes through
    // Take with the trimmed text, the same normalising Load applies.
    if (k.type == SpamKeyType::Text)
        values_[index] = std::string(value);
    else
        Take(index, v);
    return Status::Ok();
}

void SpamSettings::SetFlag(std::string_view key, bool on) {
    // The typed setters store the raw value without Take's checks, and an unknown key is ignored.
    if (const std::size_t i = IndexOf(key); i < kSpamKeyCount)
        values_[i] = on ? "1" : "0";
}

int32_t SpamSettings::Number(std::string_view key) const {
    // A value that is not a number, or an unknown key, gives 0.
    return ParseIntOr(Get(key), 0);
}

void SpamSettings::SetNumber(std::string_view key, int32_t value) {
    if (const std::size_t i = IndexOf(key); i < kSpamKeyCount)
        values_[i] = std::to_string(value);
}

void SpamSettings::SetText(std::string_view key, std::string_view value) {
    if (const std::size_t i = IndexOf(key); i < kSpamKeyCount)
        values_[i] = std::string(value);
}

void SpamSettings::SetTime(int hours, int minutes) {
    hours_ = hours;
    minutes_ = minutes;
}

namespace {

// A "#" that a key or value holds is written doubled, as the comment rule
// reads it back, instead of being taken for a comment that cuts the line.
// ("//" stays as it is: the update address is written as a plain URL.)
std::string EscapeCommentMarkers(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '#')
            out += '#';
        out += c;
    }
    return out;
}

} // namespace

std::string SpamSettings::Save() const {
    // The lines of the loaded text, each with its own line end, and the
    // known key the reader takes from each (kSpamKeyCount for none).
    struct Line {
        std::string_view body;
        std::string_view end;
        std::size_t key = kSpamKeyCount;
    };
    std::vector<Line> lines;
    std::string_view rest = source_;
    while (!rest.empty()) {
        // Lines are split at LF, and a CR right before the LF goes with the line end: "A=1\r\nB=2"
        // gives the bodies "A=1" and "B=2" with the ends "\r\n" and "".
        const std::size_t lf = rest.find('\n');
        Line line;
        if (lf == std::string_view::npos) {
            line.body = rest;
            rest = {};
        } else {
            const std::size_t cut = lf > 0 && rest[lf - 1] == '\r' ? lf - 1 : lf;
            line.body = rest.substr(0, cut);
            line.end = rest.substr(cut, lf + 1 - cut);
            rest.remove_prefix(lf + 1);
        }
        // The key as Load reads it from this line.
        const std::string cleaned = Trim(ApplyCommentRule(line.body));
        const std::size_t eq = cleaned.find('=');
        if (eq != std::string::npos && !Trim(cleaned.substr(0, eq)).empty() &&
            !Trim(cleaned.substr(eq + 1)).empty())
            line.key = IndexOf(Trim(cleaned.substr(0, eq)));
        lines.push_back(line);
    }
    // The first line end met is the one used for appended lines; a text with no line end, or an
    // empty text, gets CR LF.
    std::string_view newline = "\r\n";
    for (const Line& line : lines)
        if (!line.end.empty()) {
            newline = line.end;
            break;
        }
    std::vector<std::string> replaced(lines.size());
    std::vector<bool> isReplaced(lines.size(), false);
    std::string appended;
    for (std::size_t i = 0; i < kSpamKeyCount; ++i) {
        const std::string_view name = SpamKeys()[i].name;
        const std::string value = Get(name);
        // Unchanged values are left alone, so loading and then saving without edits returns the
        // text byte for byte.
        if (value == loaded_[i])
            continue;
        const std::string written = std::string(name) + "=" + EscapeCommentMarkers(value);
        // The reader takes a key's last line: that one carries the change.
        std::size_t at = lines.size();
        // Scanning backwards finds the last line of a key that appears twice; the earlier
        // duplicates are copied through unchanged.
        for (std::size_t n = lines.size(); n-- > 0;)
            if (lines[n].key == i) {
                at = n;
                break;
            }
        if (at < lines.size()) {
            replaced[at] = written;
            isReplaced[at] = true;
        } else {
            // A changed key that the text lacks is appended, in SpamKeys() order.
            appended += written + std::string(newline);
        }
    }
    std::string out;
    out.reserve(source_.size() + appended.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // A rewritten line keeps its original line end.
        out += isReplaced[n] ? std::string_view(replaced[n]) : lines[n].body;
        out += lines[n].end;
    }
    if (!appended.empty() && !lines.empty() && lines.back().end.empty())
        out += newline; // the last line had no line end: the new lines start their own
    return out + appended;
}

std::string SpamSettings::Format() const {
    std::string out;
    for (std::size_t i = 0; i < kSpamKeyCount; ++i)
        out += std::string(SpamKeys()[i].name) + "=" +
               EscapeCommentMarkers(Get(SpamKeys()[i].name)) + "\r\n";
    // Unknown keys follow the known ones, in the order in which Load first met them.
    for (const auto& [key, value] : unknown_)
        out += EscapeCommentMarkers(key) + "=" + EscapeCommentMarkers(value) + "\r\n";
    return out;
}

uint8_t SpamUpdateDaysFromBoxes(const std::array<bool, 7>& ticked) {
    uint8_t days = 0;
    for (std::size_t i = 0; i < 7; ++i)
        if (!ticked[i])
            days = static_cast<uint8_t>(days | (1u << i));
    return days;
}

std::array<bool, 7> SpamUpdateBoxes(uint8_t days) {
    std::array<bool, 7> ticked{};
    for (std::size_t i = 0; i < 7; ++i)
        ticked[i] = (days & (1u << i)) == 0;
    return ticked;
}

Status ParseSpamUpdateTime(std::string_view text, int& hours, int& minutes) {
    std::string t(text);
    // "." counts as ":", so "7.30" reads as 7:30.
    std::replace(t.begin(), t.end(), '.', ':');
    hours = 0;
    minutes = 0;
    // With no separator at all, the time stays 0:00 whatever the text holds, so "7" gives 0:00.
    if (t.find(':') != std::string::npos) {
        hours = ParseIntOr(GetField(t, 0, ':'), 0);
        minutes = ParseIntOr(GetField(t, 1, ':'), 0);
    }
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return Status::Failure("Invalid argument to time encode");
    return Status::Ok();
}

std::string FormatSpamUpdateTime(int hours, int minutes) {
    // Minutes are padded to two digits but hours are not: 7 and 5 give "7:05".
    return std::to_string(hours) + ":" + (minutes < 10 ? "0" : "") + std::to_string(minutes);
}

std::string StopListShown(std::string_view value) {
    std::string shown;
    // ";foo;bar;" is shown as "foo" and "bar" on two lines.
    for (const char c : Unframed(value)) {
        if (c == ';')
            shown += "\r\n";
        else
            shown += c;
    }
    return Trim(shown);
}

std::string StopListValue(std::string_view shown) {
    const std::string trimmed = Trim(shown);
    std::string value;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // CR LF, a lone LF and a lone CR each become one ";", so "a\r\nb\nc" gives "a;b;c". The
        // result carries no framing ";", which Take adds when the value is passed to Set.
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') {
            value += ';';
            ++i;
        } else if (trimmed[i] == '\n' || trimmed[i] == '\r') {
            value += ';';
        } else {
            value += trimmed[i];
        }
    }
    return value;
}

} // namespace kestrova::policy
