/*
 * Converts IMAP rights letters between text and a bitmask, checks users, rights and fields before
 * they go into the access list text, and edits or reads that text one folder at a time.
 * EditFolderAclText splits the text into lines, keeping blank ones. It strips the folder's entries
 * from every line whose user field matches the normalised user, then puts the new entry into the
 * first such line. AclRowsFor reads the same text back for one folder. Both treat "/" in a name as
 * "\". The edit escapes nothing, so the Check functions are what refuse text that would read back
 * differently.
 */
#include "policy/imap/FolderAcl.h"

#include "policy/schedule/ScheduleListText.h"
#include "support/Strings.h"

#include <algorithm>

namespace kestrova::policy {

const std::array<AclRight, kAclRightCount>& AclRights() {
    // A function-local static built once. A letter's position in this table is its bit in
    // AclRightsMask and AclRightsText, so reordering the table changes what every mask means.
    static const std::array<AclRight, kAclRightCount> rights = {{
        {'l', "Lookup"},
        {'r', "Read"},
        {'s', "Keep Seen Flag"},
        {'w', "Write"},
        {'i', "Insert"},
        {'p', "Post"},
        {'c', "Create"},
        {'d', "Delete"},
        {'a', "Administer"},
    }};
    return rights;
}

uint16_t AclRightsMask(std::string_view rights) {
    uint16_t mask = 0;
    const std::string lower = LowerCase(rights);
    // Each table letter is searched for once, so repeated and unknown letters drop out. For
    // example, "RwX" lowers to "rwx"; r is index 1 and w is index 3, giving 2|8 = 10.
    for (std::size_t i = 0; i < kAclRightCount; ++i)
        if (lower.find(AclRights()[i].letter) != std::string::npos)
            mask = static_cast<uint16_t>(mask | (1u << i));
    return mask;
}

std::string AclRightsText(uint16_t mask) {
    std::string text;
    // Letters come out in table order whatever order built the mask, so
    // AclRightsText(AclRightsMask("wr")) is "rw".
    for (std::size_t i = 0; i < kAclRightCount; ++i)
        if (mask & (1u << i))
            text += AclRights()[i].letter;
    return text;
}

Status CheckAclRights(std::string_view rights) {
    // Empty text passes. The first character not in the table, a space included, is the one the
    // message names.
    for (const char c : LowerCase(rights)) {
        const bool known = std::any_of(AclRights().begin(), AclRights().end(),
                                       [c](const AclRight& r) { return r.letter == c; });
        if (!known)
            return Status::Failure(std::string("\"") + c +
                                   "\" is not an access right; the rights are the letters "
                                   "lrswipcda.");
    }
    return Status::Ok();
}

std::string NormaliseAclUser(std::string_view user, std::string_view primaryDomain) {
    std::string result = Trim(user);
    if (SameText(result, "anyone"))
        return result;
    if (result.find('@') == std::string::npos)
        result += "@" + std::string(primaryDomain);
    return Trim(result);
}

Status CheckAclUser(std::string_view user, std::string_view primaryDomain) {
    const std::string trimmed = Trim(user);
    if (trimmed.empty())
        return Status::Failure("The account must not be empty.");
    // Fails only when NormaliseAclUser would have nothing to add. A domain made only of blanks
    // counts as none.
    if (!SameText(trimmed, "anyone") && trimmed.find('@') == std::string::npos &&
        Trim(primaryDomain).empty())
        return Status::Failure("\"" + trimmed +
                               "\" has no domain, and there is no primary domain to complete it "
                               "with; type the whole address.");
    return Status::Ok();
}

Status CheckAclField(std::string_view what, std::string_view text) {
    for (const char c : text) {
        // These three are the line's separators (EditFolderAclText reads ";" as ","), so any of
        // them inside a field would split it.
        if (c == ',' || c == ';' || c == '=')
            return Status::Failure(std::string(what) + " must not hold the character \"" +
                                   std::string(1, c) + "\": the access list cannot store it.");
    }
    if (HoldsLineBreak(text))
        return Status::Failure(std::string(what) + " must be one line.");
    return Status::Ok();
}

namespace {

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// CR, LF and CRLF each end a line, and blank lines stay so the edit writes them back: "a\r\n\r\nb"
// gives "a", "", "b". A last line with no line end is kept only if it is not empty.
std::vector<std::string> SplitLinesKeepingBlank(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

std::string EditFolderAclText(std::string_view text, std::string_view name, std::string_view user,
                              bool remove, std::string_view rights,
                              std::string_view primaryDomain) {
    std::string whole(text);
    // This runs on the whole text, so every line of the result uses ",", the lines of other users
    // included.
    std::replace(whole.begin(), whole.end(), ';', ',');
    const std::string lowerRights = LowerCase(rights);
    const std::string who = NormaliseAclUser(user, primaryDomain);
    std::string folder(name);
    std::replace(folder.begin(), folder.end(), '/', '\\');

    std::vector<std::string> lines = SplitLinesKeepingBlank(whole);
    // The user's lines as a reader finds them: the name before the first
    // separator, blanks around it not counting. Every entry of the folder in
    // any of them goes (one left behind would be read before the new rights);
    // the new entry goes into the first.
    const std::string nameKey = folder + "=";
    const auto joined = [&](const std::vector<std::string>& entries) {
        std::string line = who + ",";
        for (std::size_t i = 0; i < entries.size(); ++i)
            line += (i ? "," : "") + entries[i];
        return line;
    };
    // lines.size() stands for "no line of this user found yet".
    std::size_t found = lines.size();
    std::vector<std::string> firstEntries;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string line = Trim(lines[i]);
        const std::size_t comma = line.find(',');
        // Lines without a comma, and lines of other users, are left exactly as they are.
        if (comma == std::string::npos || !SameText(Trim(line.substr(0, comma)), who)) {
            ++i;
            continue;
        }
        std::vector<std::string> entries = SplitList(Trim(line.substr(comma + 1)), ',');
        const std::size_t erased = std::erase_if(
            entries, [&](const std::string& e) { return StartsWithText(e, nameKey); });
        // The user's first line is rewritten below even when nothing was erased from it, so its
        // user field takes the normalised form.
        if (found == lines.size()) {
            found = i;
            firstEntries = std::move(entries);
        } else if (erased != 0) {
            if (entries.empty()) {
                // There is no ++i here because the erase moves the next line to i. found lies
                // before i, so it stays valid.
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            lines[i] = joined(entries);
        }
        ++i;
    }
    // Example: "bob@x,Inbox=lr,Sales=r" edited for Sales with rights "LRW" keeps Inbox=lr and
    // appends Sales=lrw, giving "bob@x,Inbox=lr,Sales=lrw".
    if (found < lines.size()) {
        if (!remove)
            firstEntries.push_back(folder + "=" + lowerRights);
        if (firstEntries.empty())
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(found));
        else
            lines[found] = joined(firstEntries);
    } else if (!remove) {
        // A removal for a user with no line changes nothing but the separators and the line ends.
        lines.push_back(who + "," + folder + "=" + lowerRights);
    }
    std::string out;
    // Every line, the last one included, ends with CRLF whatever line ends the input used.
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

std::vector<AclRow> AclRowsFor(std::string_view text, std::string_view name) {
    std::vector<AclRow> rows;
    std::string folder(name);
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // The leading ";" matches only at the start of an entry. The line's "," become ";" below, so
    // the entry right after the user field matches too.
    const std::string key = LowerCase(";" + folder + "=");
    for (std::string line : SplitLinesKeepingBlank(text)) {
        line = Trim(line);
        std::replace(line.begin(), line.end(), ',', ';');
        std::replace(line.begin(), line.end(), '/', '\\');
        // Only the first entry for the name in a line counts, and the user is taken as written,
        // not normalised. Example: "bob@x,Sales=lr;Inbox=r" for "sales" finds ";sales=" at 5 and
        // reads the rights from 12 up to the ";" at 14, which is "lr".
        const std::size_t at = LowerCase(line).find(key);
        if (at == std::string::npos)
            continue;
        AclRow row;
        row.user = Trim(line.substr(0, line.find(';')));
        const std::size_t start = at + key.size();
        const std::size_t end = line.find(';', start);
        row.rights =
            Trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kestrova::policy
