#pragma once
// The readable description of a content filter: one line per condition in
// rule order, then one line per selected action. The editable parts of a line
// are links; the window opens the dialog of the link that is clicked.

#include "policy/content/ContentActionData.h"
#include "policy/content/ContentCondition.h"
#include "policy/content/ContentFilterRecord.h"
#include "policy/content/ContentFilterTables.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::policy {

struct ContentLink {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const ContentLink&, const ContentLink&) = default;
};

struct ContentLine {
    std::string text;               // Latin-1, link marks removed
    std::vector<ContentLink> links; // at most two, in the order of the text
};

struct ContentDescription {
    std::vector<ContentLine> lines;
    // Per condition (rule order): its row of the condition check list.
    std::vector<int> conditionRows;
    std::array<bool, kConditionRowCount> conditionTicked{};
    std::array<bool, kActionRowCount> actionTicked{};
    // Per action row: the line that shows it, or -1.
    std::array<int, kActionRowCount> actionLine{};
};

// Whether an action row is selected in the filter (rows 3, 4, 5, 7, 8, 10 and
// 11 also need the filter's action data flag).
bool ActionSelected(const TContentFilterRecord& record, const TContentActionData& actions, int row);

// The value shown in a link: at most 32 characters (more while the last kept
// byte is not plain ASCII) followed by " ..." when it was cut.
std::string ShortenValue(std::string_view value);

// Renders the filter. In conditions-only mode the action lines are left out.
ContentDescription Describe(const TContentFilterRecord& record, const TContentActionData& actions,
                            const std::vector<TContentCondition>& conditions, bool conditionsOnly);

// The line with its links drawn as "[text]", for the command line.
std::string PlainLine(const ContentLine& line);

} // namespace kestrova::policy
