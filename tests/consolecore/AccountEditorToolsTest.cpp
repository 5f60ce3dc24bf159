// The message variables of executables and the expiry date spinner.

#include "consolecore/AccountEditorTools.h"

#include "store/accounts/AccountRecord.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// AppendMessageVariable wraps the variable in double quotes and joins it to non-empty text with
// one space. The nested call shows MessageVariables[5] followed by MessageVariables[0].
TEST(AccountEditorTools, MessageVariables) {
    EXPECT_EQ(AppendMessageVariable("", "%%From%%"), "\"%%From%%\"");
    EXPECT_EQ(AppendMessageVariable("-x", "%%To%%"), "-x \"%%To%%\"");
    EXPECT_EQ(
        AppendMessageVariable(AppendMessageVariable("", MessageVariables[5]), MessageVariables[0]),
        "\"%%MessageFile%%\" \"%%From%%\"");
}

TEST(AccountEditorTools, DateSpinner) {
    // A fixed today keeps the cases off the clock. Empty or unparsable text spins from today, so 1
    // gives 2026/12/14 and -13 gives 2026/11/30. 1899/12/31 minus one day gives no date.
    const double today = *DateFromCalendar(2026, 12, 13);
    struct Case {
        const char* text;
        int days;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", 1, "2026/12/14"},
        {"", -13, "2026/11/30"},
        {"2024/02/28", 1, "2024/02/29"},
        {"2024/02/29", 1, "2024/03/01"},
        {"2026/12/31", 1, "2027/01/01"},
        {"not a date", 0, "2026/12/13"},
        {"1899/12/31", -1, std::nullopt},
        {"2026/01/10", -10, "2025/12/31"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpinDate(c.text, c.days, today), c.want) << c.text << " " << c.days;
    // TodayAsDays is only checked to be later than 3650 days before the fixed date.
    EXPECT_GT(TodayAsDays(), today - 3650);
}

} // namespace
} // namespace kestrova
