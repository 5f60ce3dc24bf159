/*
 * Provides helpers for the editor's small tools: appending a quoted message variable to
 * parameters, stepping an expiry date by days, and reading today's local date as a day count.
 */
#include "consolecore/AccountEditorTools.h"

#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountRecord.h"

#include <cmath>
#include <ctime>

namespace kestrova {

std::string AppendMessageVariable(std::string_view parameters, std::string_view variable) {
    std::string out(parameters);
    if (!out.empty())
        out += ' ';
    out += '"';
    out += variable;
    out += '"';
    return out;
}

std::optional<std::string> SpinDate(std::string_view text, int days, double today) {
    const std::optional<double> parsed = DateFromText(text);
    // Unparsable text or zero starts from today. The floor drops any time of day: 45000.6 stepped
    // by 7 gives 45007.
    const double start = parsed && *parsed != 0 ? std::floor(*parsed) : std::floor(today);
    const double result = start + days;
    if (result < 1)
        return std::nullopt;
    return DateText(result);
}

double TodayAsDays() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be read, the result is 0.
    if (!localtime_r(&now, &local))
        return 0;
    return DateFromCalendar(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).value_or(0);
}

} // namespace kestrova
