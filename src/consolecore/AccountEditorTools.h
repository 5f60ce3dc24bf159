#pragma once
// The rules of the account editor's small tools that need no window: the
// message variables an executable's parameters can hold, and the expiry date
// spinner.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The variables the server replaces in an executable's parameters, in the
// order of the menu.
inline constexpr std::array<std::string_view, 6> MessageVariables = {
    "%%From%%", "%%To%%", "%%Subject%%", "%%Date%%", "%%Message-Id%%", "%%MessageFile%%"};

// The parameters with `variable` appended in double quotes, after a blank
// when there is text already.
std::string AppendMessageVariable(std::string_view parameters, std::string_view variable);

// The expiry date `days` days after the one in `text` ("yyyy/mm/dd"; today
// when empty or not a date), as "yyyy/mm/dd". Nothing when the result is not
// a date the record can hold (before 1899-12-31).
std::optional<std::string> SpinDate(std::string_view text, int days, double today);

// Today's local date as the record counts days (since 1899-12-30).
double TodayAsDays();

} // namespace kestrova
