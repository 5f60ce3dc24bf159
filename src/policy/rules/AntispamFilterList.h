#pragma once
// filter.dat, the antispam filter: one entry per line. A line of a single
// action digit sets the default action of the entries below it (Reject before
// the first such line); an entry is an optional action prefix ("2:", written
// only when it differs from that default), then a message test or, for a
// standard entry, just the string.

#include "policy/rules/MessageTest.h"
#include "support/Status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

enum SpamAction : int {
    ActionReject = 0,
    ActionAccept = 1,
    ActionDelete = 2,
    ActionMarkAsSpam = 3
};
inline constexpr int kSpamActionCount = 4;

// The "Item:" entry of a standard entry (after the eight subjects).
inline constexpr std::size_t kStandardItem = kTestSubjectCount;

struct FilterEntry {
    enum class Kind { DefaultAction, Standard, Function };
    Kind kind = Kind::Standard;
    // A default-action line: the new default. An entry: its effective action
    // (its prefix, or the default in effect at its position).
    int action = ActionReject;
    MessageTest test; // a function entry
    std::string text; // a standard entry's string

    bool operator==(const FilterEntry&) const = default;
};

// One trimmed line, read under the default in effect at its position. A line
// that matches no form is a standard entry.
FilterEntry ReadFilterLine(std::string_view line, int defaultAction);

// The lines (row n = n-th non-blank line) as entries with their effective
// actions.
std::vector<FilterEntry> ReadFilterEntries(const std::vector<std::string>& rows);

// The default in effect just above row `row` (row == rows.size(): at the end).
int DefaultActionAt(const std::vector<std::string>& rows, std::size_t row);

// The line of an entry placed where `defaultAction` is in effect. Text that
// holds a line break is refused: it would split the line in two.
[[nodiscard]] Status WriteFilterLine(const FilterEntry& entry, int defaultAction,
                                     std::string& line);

// What a row of the "Filters:" list shows.
struct FilterRowText {
    int icon = -1; // the action's icon; -1 for Mark As Spam, which has none
    std::string function;
    std::string string;
};
FilterRowText DescribeFilterEntry(const FilterEntry& entry);

// The names of the actions ("Reject", "Accept", "Delete", "Mark As Spam").
std::string_view SpamActionName(int action);

} // namespace kestrova::policy
