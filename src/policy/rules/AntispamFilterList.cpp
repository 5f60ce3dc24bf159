/*
 * Reads and writes the antispam filter's lines and gives each list row its text. ReadFilterEntries
 * walks the rows top down, handing ReadFilterLine the default set by the last lone-digit line
 * above it. DefaultActionAt recomputes that default at a row, so that WriteFilterLine can leave
 * out a prefix equal to it. Function entries use the MessageTest prefix format for their test.
 */
#include "policy/rules/AntispamFilterList.h"

#include "policy/schedule/ScheduleListText.h"
#include "support/Strings.h"

namespace kestrova::policy {

namespace {

// Only '0' to '3' count, one digit per action, so "4:" is no prefix and a lone "4" is a standard
// entry.
bool IsActionDigit(char c) {
    return c >= '0' && c < '0' + kSpamActionCount;
}

} // namespace

FilterEntry ReadFilterLine(std::string_view line, int defaultAction) {
    FilterEntry entry;
    // This is checked before the prefix, so "1" is a default-action line and never a standard
    // entry with an empty string.
    if (line.size() == 1 && IsActionDigit(line[0])) {
        entry.kind = FilterEntry::Kind::DefaultAction;
        entry.action = line[0] - '0';
        return entry;
    }
    entry.action = defaultAction;
    if (line.size() >= 2 && IsActionDigit(line[0]) && line[1] == ':') {
        entry.action = line[0] - '0';
        line.remove_prefix(2);
    }
    // Only the first four characters count. "2:S~x" takes action 2 and has '~' in "S~x", so it is
    // a function entry; "hello" is a standard entry under the default.
    bool function = false;
    for (std::size_t i = 0; i < line.size() && i < 4; ++i)
        function = function || IsTestPrefixCharacter(line[i]);
    if (function) {
        entry.kind = FilterEntry::Kind::Function;
        entry.test = ReadMessageTest(line);
    } else {
        entry.kind = FilterEntry::Kind::Standard;
        entry.text = std::string(line);
    }
    return entry;
}

std::vector<FilterEntry> ReadFilterEntries(const std::vector<std::string>& rows) {
    std::vector<FilterEntry> entries;
    int defaultAction = ActionReject;
    for (const std::string& row : rows) {
        // A default-action line changes the default only for the rows after it.
        entries.push_back(ReadFilterLine(Trim(row), defaultAction));
        if (entries.back().kind == FilterEntry::Kind::DefaultAction)
            defaultAction = entries.back().action;
    }
    return entries;
}

int DefaultActionAt(const std::vector<std::string>& rows, std::size_t row) {
    int defaultAction = ActionReject;
    // A row past the end gives the default in effect after the last line.
    for (std::size_t i = 0; i < rows.size() && i < row; ++i) {
        const std::string line = Trim(rows[i]);
        if (line.size() == 1 && IsActionDigit(line[0]))
            defaultAction = line[0] - '0';
    }
    return defaultAction;
}

Status WriteFilterLine(const FilterEntry& entry, int defaultAction, std::string& line) {
    // Each refusal returns before `line` is touched.
    if (entry.action < 0 || entry.action >= kSpamActionCount)
        return Status::Failure("The action must be Reject, Accept, Delete or Mark As Spam.");
    if (entry.kind == FilterEntry::Kind::DefaultAction) {
        line = std::string(1, static_cast<char>('0' + entry.action));
        return Status::Ok();
    }
    const std::string& text =
        entry.kind == FilterEntry::Kind::Standard ? entry.text : entry.test.text;
    if (HoldsLineBreak(text))
        return Status::Failure("The string must be one line: it holds a line break.");
    line.clear();
    // A string that itself starts like an action prefix ("1:...") or is a
    // lone action digit would be read back as one: it keeps its own prefix.
    const bool looksLikeAction = entry.kind == FilterEntry::Kind::Standard && !text.empty() &&
                                 IsActionDigit(text[0]) && (text.size() == 1 || text[1] == ':');
    // Example: a standard "3:abc" with action 3 under default 3 becomes "3:3:abc". Reading strips
    // one "3:" and gets "3:abc" back. Action 1 under default 0 gets "1:".
    if (entry.action != defaultAction || looksLikeAction) {
        line += static_cast<char>('0' + entry.action);
        line += ':';
    }
    line += entry.kind == FilterEntry::Kind::Standard ? entry.text : WriteMessageTest(entry.test);
    return Status::Ok();
}

std::string_view SpamActionName(int action) {
    switch (action) {
    case ActionReject:
        return "Reject";
    case ActionAccept:
        return "Accept";
    case ActionDelete:
        return "Delete";
    case ActionMarkAsSpam:
        return "Mark As Spam";
    }
    // An action outside the four gives an empty name.
    return "";
}

FilterRowText DescribeFilterEntry(const FilterEntry& entry) {
    FilterRowText row;
    row.icon = entry.action == ActionMarkAsSpam ? -1 : entry.action;
    switch (entry.kind) {
    case FilterEntry::Kind::DefaultAction:
        row.function = "Default Action For Items Below";
        break;
    case FilterEntry::Kind::Standard:
        row.function = "Standard";
        row.string = entry.text;
        break;
    case FilterEntry::Kind::Function:
        row.function = DescribeMessageTest(entry.test);
        row.string = entry.test.text;
        break;
    }
    return row;
}

} // namespace kestrova::policy
