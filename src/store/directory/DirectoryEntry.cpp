/*
 * Builds the directory entries that mirror User accounts and decides which accounts the bypass
 * list exempts. MakeDirectoryEntry takes a record's alias and name fields, converts them from
 * Latin-1 to UTF-8 and names the entry cn=<first address> below DirectoryBase, with EscapeDnValue
 * keeping every inserted value literal inside the distinguished name. DirectoryBypassLists walks a
 * list text line by line, strips comments and a leading "@", skips lines shaped like address
 * ranges, and matches the rest against the account's address or its domain with BypassMatches.
 */
#include "store/directory/DirectoryEntry.h"

#include "store/accounts/AccountRecord.h"
#include "store/directory/DirectoryConfig.h"
#include "store/settings/CommentRule.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova {

namespace {

// "prefix*suffix": the prefix compared exactly, the suffix ignoring case; a
// line without "*" is compared ignoring case. A line with more than one "*"
// matches only its own text.
bool BypassMatches(std::string_view line, std::string_view text) {
    const std::size_t star = line.find('*');
    if (star == std::string_view::npos || line.find('*', star + 1) != std::string_view::npos)
        return SameText(line, text);
    const std::string_view prefix = line.substr(0, star);
    const std::string_view suffix = line.substr(star + 1);
    // Keeps prefix and suffix from overlapping: "ab*ba" against "aba" is 3 characters against 4
    // needed, so it is false.
    if (text.size() < prefix.size() + suffix.size())
        return false;
    return text.substr(0, prefix.size()) == prefix &&
           SameText(text.substr(text.size() - suffix.size()), suffix);
}

// A line meant for connecting addresses: longer than five characters, digits
// or "*" at both ends, and nothing but digits, "*", "-", "." and "/".
bool LooksLikeIPPattern(std::string_view line) {
    auto edge = [](char c) {
        return (c >= '0' && c <= '9') || c == '*';
    };
    // Five characters or fewer never count, so "12345" is matched as a domain. "10.0.*" (6
    // characters, digit and star at the ends) is an address pattern and is skipped.
    if (line.size() <= 5 || !edge(line.front()) || !edge(line.back()))
        return false;
    return std::all_of(line.begin(), line.end(),
                       [&](char c) { return edge(c) || c == '-' || c == '.' || c == '/'; });
}

} // namespace

std::string EscapeDnValue(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 8);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case ',':
        case '+':
        case '"':
        case '\\':
        case '<':
        case '>':
        case ';':
        case '=':
            out += '\\';
            out += c;
            break;
        case '\0':
            out += "\\00";
            break;
        case '#':
            // "#" is special only as the first character of a value; elsewhere it is kept as it
            // is.
            if (i == 0)
                out += '\\';
            out += c;
            break;
        case ' ':
            // Only a leading or trailing blank is escaped; inner blanks stay as they are.
            if (i == 0 || i + 1 == utf8.size())
                out += '\\';
            out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string DirectoryBase(const DirectoryConfig& config, std::string_view domain) {
    std::string base =
        config.DirectoryUserSuffix.empty() ? config.DirectorySuffix : config.DirectoryUserSuffix;
    // The domain lands inside a name: escaped like any other value there.
    const std::string value = EscapeDnValue(Latin1ToUtf8(domain));
    // Every "%s" is replaced. The next search starts after the inserted value, so a "%s" inside
    // the domain is not replaced again. Example: "ou=%s,o=mail" with the domain "a,b.com" gives
    // "ou=a\,b.com,o=mail". A base without "%s" is used for every domain alike.
    for (std::size_t at = base.find("%s"); at != std::string::npos;
         at = base.find("%s", at + value.size()))
        base.replace(at, 2, value);
    return base;
}

std::string DirectoryAccountAddress(const TAccountRecord& record, std::string_view domain) {
    // The alias's first item is trimmed here, while the Mail values built in MakeDirectoryEntry
    // use the alias items as they stand.
    return Trim(FirstPart(record.Alias())) + "@" + std::string(domain);
}

DirectoryEntry MakeDirectoryEntry(const TAccountRecord& record, std::string_view domain,
                                  const DirectoryConfig& config) {
    // Example: "Ann Lee" gives given "Ann" and sn "Lee". "Ann" alone gives sn "Ann" and no
    // givenName. An empty name with the alias "ann;a2" gives sn "ann", and "ann" also becomes the
    // display name.
    std::string name = FirstPart(record.NameComment());
    std::string given = GetField(name, 0, ' ');
    if (given.empty())
        given = FirstPart(record.Alias());
    std::string surname = GetField(name, 1, ' ', false, true);
    // sn must have a value, so a single word moves there and givenName is left out.
    if (surname.empty()) {
        surname = given;
        given.clear();
    }
    if (Trim(name).empty())
        name = surname;

    DirectoryEntry entry;
    entry.Address = Latin1ToUtf8(DirectoryAccountAddress(record, domain));
    entry.Name = "cn=" + EscapeDnValue(entry.Address) + "," + DirectoryBase(config, domain);
    entry.ObjectClass = {"inetOrgPerson"};
    entry.Cn = {Latin1ToUtf8(name)};
    // The naming value is added as a second cn only when it differs byte for byte from the display
    // name, so no value is listed twice.
    if (entry.Cn.front() != entry.Address)
        entry.Cn.push_back(entry.Address);
    if (!given.empty())
        entry.GivenName = {Latin1ToUtf8(given)};
    entry.Sn = {Latin1ToUtf8(surname)};
    const std::string aliases = record.Alias();
    // Stops at the first empty item, so "a;;b" yields only a@domain.
    for (int i = 0;; ++i) {
        const std::string item = GetField(aliases, i, ';');
        if (item.empty())
            break;
        entry.Mail.push_back(Latin1ToUtf8(item + "@" + std::string(domain)));
    }
    return entry;
}

bool DirectoryBypassLists(std::string_view listText, std::string_view address,
                          std::string_view domain) {
    for (const std::string& raw : SplitTextLines(listText)) {
        // ApplyCommentRule takes the comment part off each line before it is trimmed.
        std::string line = Trim(ApplyCommentRule(raw));
        // "@example.com" is treated as the domain line "example.com".
        if (!line.empty() && line.front() == '@')
            line.erase(0, 1);
        if (line.empty() || LooksLikeIPPattern(line))
            continue;
        // A line with "@" is compared with the full address, any other line with the domain alone.
        // For example, "*.example.com" lists every account of "mail.example.com".
        const bool listed = line.find('@') != std::string::npos ? BypassMatches(line, address)
                                                                : BypassMatches(line, domain);
        if (listed)
            return true;
    }
    return false;
}

} // namespace kestrova
