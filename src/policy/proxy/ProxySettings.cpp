/*
 * Holds the proxy settings and their proxy.cfg form, one Key=value line per key. The kKeys table
 * drives reading, formatting, checking, diffing and merging. FlagOf, NumberOf and TextOf map a key
 * name to its member, and a null pointer from one is how the others tell a key's kind. Read takes
 * values leniently through Take. SetProxyValue refuses any value that would not read back the
 * same, and both Check and the file writers go through it. MergeProxyText writes chosen keys into
 * existing text and keeps every other byte.
 */
#include "policy/proxy/ProxySettings.h"

#include "policy/schedule/ScheduleListText.h"
#include "store/settings/CommentRule.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <limits>

namespace kestrova {

namespace {

using K = ProxyValueKind;

// This order is the order Format writes and the order MergeProxyText appends keys the file lacks.
const std::vector<ProxyKey> kKeys{
    {"Active", K::Flag},
    {"Logging", K::Flag},
    {"Logging_Path", K::Path},
    {"Parent_Proxy", K::Text},
    {"Filter_File", K::Path},
    {"Tunnel_Filter_File", K::Path},
    {"Authenticate", K::Flag},
    {"Users", K::Users},
    {"DayLogging", K::Flag},
    {"DeleteLogs", K::Number},
    {"CommonLog", K::Flag},
    {"Antivirus", K::Flag},
    {"AntivirusSize", K::Number},
    {"AntivirusPercentage", K::Number},
    {"AntivirusBypass", K::Bypass},
};

// The members behind the keys, in the order of kKeys.
template <class S> auto FlagOf(S& s, std::string_view key) -> decltype(&s.active) {
    // Given a const S, decltype yields a const pointer, so the same lookup serves readers and
    // writers. nullptr means the key is not a flag.
    if (key == "Active")
        return &s.active;
    if (key == "Logging")
        return &s.logging;
    if (key == "Authenticate")
        return &s.authenticate;
    if (key == "DayLogging")
        return &s.dayLogging;
    if (key == "CommonLog")
        return &s.commonLog;
    if (key == "Antivirus")
        return &s.antivirus;
    return nullptr;
}

template <class S> auto NumberOf(S& s, std::string_view key) -> decltype(&s.deleteLogs) {
    if (key == "DeleteLogs")
        return &s.deleteLogs;
    if (key == "AntivirusSize")
        return &s.antivirusSize;
    if (key == "AntivirusPercentage")
        return &s.antivirusPercentage;
    return nullptr;
}

template <class S> auto TextOf(S& s, std::string_view key) -> decltype(&s.users) {
    if (key == "Logging_Path")
        return &s.loggingPath;
    if (key == "Parent_Proxy")
        return &s.parentProxy;
    if (key == "Filter_File")
        return &s.filterFile;
    if (key == "Tunnel_Filter_File")
        return &s.tunnelFilterFile;
    if (key == "Users")
        return &s.users;
    if (key == "AntivirusBypass")
        return &s.antivirusBypass;
    return nullptr;
}

int32_t MaximumOf(std::string_view key) {
    // Only AntivirusPercentage is capped, at 100; every other number goes up to the int32 maximum.
    return key == "AntivirusPercentage" ? 100 : std::numeric_limits<int32_t>::max();
}

// The value of one line as the reader takes it into the settings.
void Take(TProxySettings& s, const ProxyKey& key, std::string_view value) {
    // The reading rules are lenient. A flag is true only for exactly "1", so "Active= 1" reads as
    // false. A number is not range-checked, so a negative value is taken as written.
    const std::string name(key.name);
    if (bool* flag = FlagOf(s, name)) {
        *flag = value == "1";
    } else if (int32_t* number = NumberOf(s, name)) {
        // A value that is not a number leaves the setting as it was.
        if (const auto parsed = ParseInt(value))
            *number = *parsed;
    } else if (key.kind == K::Bypass) {
        s.antivirusBypass = NormaliseProxyBypass(value);
    } else if (std::string* text = TextOf(s, name)) {
        *text = Trim(value);
    }
}

// What the comment rule or the line format would read back differently.
Status CheckStorable(std::string_view key, std::string_view value) {
    const auto refuse = [&](std::string_view what) {
        return Status::Failure(std::string(key) + " must not hold " + std::string(what) +
                               ": proxy.cfg would read the rest of the line as a comment or as "
                               "another line.");
    };
    if (HoldsLineBreak(value))
        return refuse("a line break");
    if (value.find('#') != std::string_view::npos)
        return refuse("\"#\"");
    if (value.find("//") != std::string_view::npos)
        return refuse("\"//\"");
    if (value.find("/*") != std::string_view::npos)
        return refuse("\"/*\"");
    return Status::Ok();
}

} // namespace

std::string NormaliseProxyBypass(std::string_view text) {
    // Example: " Foo.com; ;BAR " compacts to "foo.com;;bar" and comes out as ";foo.com;bar;".
    // Empty text stays empty.
    std::string compact;
    for (const char c : LowerCase(text)) {
        if (c != ' ' && c != '\t')
            compact += c;
    }
    // Empty items (";;") are dropped, so the list reads back as it is written.
    std::string out;
    for (const std::string& item : SplitList(compact, ';'))
        out += ";" + item;
    if (!out.empty())
        out += ';';
    return out;
}

namespace {

// The key a line of the file sets (after the comment rule), if any.
const ProxyKey* KeyOfLine(std::string_view line) {
    // The name must start the line and be followed at once by "=", ignoring case. "Logging_Path=x"
    // does not match "Logging" because position 7 holds "_".
    for (const ProxyKey& key : kKeys) {
        if (line.size() > key.name.size() && line[key.name.size()] == '=' &&
            SameText(line.substr(0, key.name.size()), key.name))
            return &key;
    }
    return nullptr;
}

// Copies one key's member as it is held.
void CopyValue(TProxySettings& to, const TProxySettings& from, const ProxyKey& key) {
    // The bypass key falls through to TextOf, so antivirusBypass is copied as held, not normalised
    // again.
    const std::string name(key.name);
    if (bool* flag = FlagOf(to, name))
        *flag = *FlagOf(from, name);
    else if (int32_t* number = NumberOf(to, name))
        *number = *NumberOf(from, name);
    else if (std::string* text = TextOf(to, name))
        *text = *TextOf(from, name);
}

} // namespace

void TProxySettings::Read(std::string_view text) {
    // Each line overwrites what an earlier one set, so the last line naming a key wins.
    for (const std::string& raw : SplitTextLines(text)) {
        const std::string line = ApplyCommentRule(raw);
        if (const ProxyKey* key = KeyOfLine(line))
            Take(*this, *key, std::string_view(line).substr(key->name.size() + 1));
    }
    // Defaults are applied after reading, so a filter path that is empty or missing from the file
    // never stays empty.
    if (filterFile.empty())
        filterFile = std::string(ProxyFilterDefault);
    if (tunnelFilterFile.empty())
        tunnelFilterFile = std::string(ProxyTunnelFilterDefault);
}

std::string TProxySettings::Format() const {
    std::string out;
    // Every key is written, in table order, each line ending in CRLF.
    for (const ProxyKey& key : kKeys)
        out += std::string(key.name) + "=" + ProxyValue(*this, key) + "\r\n";
    return out;
}

Status TProxySettings::Check() const {
    // Each value goes through SetProxyValue on a fresh object, so nothing here changes. The first
    // refusal is returned.
    TProxySettings checked;
    for (const ProxyKey& key : kKeys) {
        if (Status set = SetProxyValue(checked, key, ProxyValue(*this, key)); !set)
            return set;
    }
    return Status::Ok();
}

std::string TProxySettings::LoggingPathShown() const {
    return loggingPath.empty() ? std::string() : IncludeBackslash(loggingPath);
}

Status TProxySettings::SetLoggingPathShown(std::string_view shown) {
    // An untouched path skips the checks, so a held value the setter would refuse stays as it is.
    if (shown == LoggingPathShown())
        return Status::Ok();
    return SetProxyValue(*this, *FindProxyKey("Logging_Path"), shown);
}

std::string TProxySettings::UsersShown() const {
    std::string out = users;
    std::replace(out.begin(), out.end(), ';', '\n');
    return out;
}

// Entries are trimmed and blank lines dropped, and users changes only after every entry passes.
// "ann\n\n bob \n" stores "ann;bob".
Status TProxySettings::SetUsersShown(std::string_view lines) {
    std::string joined;
    for (const std::string& raw : SplitTextLines(lines)) {
        const std::string entry = Trim(raw);
        if (entry.empty())
            continue;
        if (entry.find(';') != std::string::npos)
            return Status::Failure("A user entry must not hold \";\": the proxy's user list "
                                   "separates its entries with it.");
        if (Status storable = CheckStorable("A user entry", entry); !storable)
            return storable;
        joined += (joined.empty() ? "" : ";") + entry;
    }
    users = joined;
    return Status::Ok();
}

std::string TProxySettings::BypassShown() const {
    // Strips one ";" at each end: ";foo.com;bar;" shows as "foo.com;bar".
    std::string_view shown = antivirusBypass;
    if (!shown.empty() && shown.front() == ';')
        shown.remove_prefix(1);
    if (!shown.empty() && shown.back() == ';')
        shown.remove_suffix(1);
    return std::string(shown);
}

void TProxySettings::SetBypassShown(std::string_view text) {
    antivirusBypass = NormaliseProxyBypass(text);
}

const std::vector<ProxyKey>& ProxyKeys() {
    return kKeys;
}

std::optional<ProxyKey> FindProxyKey(std::string_view name) {
    // A trailing "=" is allowed, so "Active=" finds Active. Names match ignoring case.
    if (!name.empty() && name.back() == '=')
        name.remove_suffix(1);
    for (const ProxyKey& key : kKeys) {
        if (SameText(key.name, name))
            return key;
    }
    return std::nullopt;
}

std::vector<ProxyKey> ChangedProxyKeys(const TProxySettings& from, const TProxySettings& to) {
    std::vector<ProxyKey> changed;
    for (const ProxyKey& key : kKeys) {
        // Keys are compared by the text that would be written for them.
        if (ProxyValue(from, key) != ProxyValue(to, key))
            changed.push_back(key);
    }
    return changed;
}

std::string MergeProxyText(std::string_view text, const TProxySettings& settings,
                           const std::vector<ProxyKey>& keys) {
    // With no file text, the result is a full file of defaults in which only the given keys come
    // from settings.
    if (text.empty()) {
        TProxySettings fresh;
        for (const ProxyKey& key : keys)
            CopyValue(fresh, settings, key);
        return fresh.Format();
    }
    // The lines as the reader splits them (at LF, a CR before it or at the
    // very end belonging to the line's end), each with its own end.
    struct Line {
        std::string_view body;
        std::string_view end;
    };
    std::vector<Line> lines;
    // Example: "a\r\nb\r" splits into body "a" with end "\r\n" and body "b" with end "\r".
    for (std::size_t start = 0; start < text.size();) {
        std::size_t stop = text.find('\n', start);
        stop = stop == std::string_view::npos ? text.size() : stop + 1;
        std::string_view whole = text.substr(start, stop - start);
        std::size_t body = whole.size();
        if (body > 0 && whole[body - 1] == '\n')
            --body;
        if (body > 0 && whole[body - 1] == '\r')
            --body;
        lines.push_back({whole.substr(0, body), whole.substr(body)});
        start = stop;
    }
    // The last line naming each key is the one the reader keeps.
    std::vector<std::size_t> lineOf(keys.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The comment rule is applied only to find the key; lines that are not replaced are copied
        // byte for byte.
        const ProxyKey* named = KeyOfLine(ApplyCommentRule(lines[i].body));
        for (std::size_t k = 0; named && k < keys.size(); ++k) {
            if (keys[k].name == named->name)
                lineOf[k] = i;
        }
    }
    std::vector<std::string> replaced(lines.size());
    std::vector<bool> isReplaced(lines.size(), false);
    std::string added;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::string line = std::string(keys[k].name) + "=" + ProxyValue(settings, keys[k]);
        // A replaced line keeps its own line end but loses everything else on it, a trailing
        // comment included.
        if (lineOf[k] < lines.size()) {
            replaced[lineOf[k]] = std::move(line);
            isReplaced[lineOf[k]] = true;
        } else {
            added += line + "\r\n";
        }
    }
    std::string out;
    out.reserve(text.size() + added.size() + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += isReplaced[i] ? std::string_view(replaced[i]) : lines[i].body;
        out += lines[i].end;
    }
    // A last line without its LF gets one before the lines added, or the
    // reader would join them to it.
    if (!added.empty() && lines.back().end.find('\n') == std::string_view::npos)
        out += lines.back().end.empty() ? "\r\n" : "\n";
    return out + added;
}

std::string ProxyValue(const TProxySettings& settings, const ProxyKey& key) {
    const std::string name(key.name);
    if (const bool* flag = FlagOf(settings, name))
        return *flag ? "1" : "0";
    if (const int32_t* number = NumberOf(settings, name))
        return std::to_string(*number);
    if (key.kind == K::Bypass)
        return settings.BypassShown();
    return *TextOf(settings, name);
}

Status SetProxyValue(TProxySettings& settings, const ProxyKey& key, std::string_view value) {
    const std::string name(key.name);
    if (bool* flag = FlagOf(settings, name)) {
        // Flags take exactly "0" or "1", with no spaces.
        if (value != "0" && value != "1")
            return Status::Failure(name + " takes 0 or 1.");
        *flag = value == "1";
        return Status::Ok();
    }
    if (int32_t* number = NumberOf(settings, name)) {
        const auto parsed = ParseInt(value);
        const int32_t maximum = MaximumOf(name);
        // Example: AntivirusPercentage "150" fails with "from 0 to 100".
        if (!parsed || *parsed < 0 || *parsed > maximum)
            return Status::Failure(name + " takes a whole number from 0 to " +
                                   std::to_string(maximum) + ".");
        *number = *parsed;
        return Status::Ok();
    }
    // Only text kinds reach this check; flags and numbers cannot hold these characters once they
    // pass above.
    if (Status storable = CheckStorable(name, value); !storable)
        return storable;
    if (key.kind == K::Users) {
        // The file's form: entries joined by ";".
        std::string lines(value);
        // Each ";" becomes a line break so SetUsersShown splits the entries. That is why its own
        // ";" refusal never fires from here.
        std::replace(lines.begin(), lines.end(), ';', '\n');
        return settings.SetUsersShown(lines);
    }
    if (key.kind == K::Bypass) {
        settings.SetBypassShown(value);
        return Status::Ok();
    }
    std::string trimmed = Trim(value);
    // Logging_Path gets a trailing backslash, and an empty filter path becomes its default, the
    // same as Read does.
    if (name == "Logging_Path" && !trimmed.empty())
        trimmed = IncludeBackslash(trimmed);
    if (name == "Filter_File" && trimmed.empty())
        trimmed = std::string(ProxyFilterDefault);
    if (name == "Tunnel_Filter_File" && trimmed.empty())
        trimmed = std::string(ProxyTunnelFilterDefault);
    *TextOf(settings, name) = trimmed;
    return Status::Ok();
}

} // namespace kestrova
