/*
 * Supplies the values the account editor fills in by itself: a new account's kind defaults (handed
 * on to ApplyAccountKindDefaults), the mailbox path and display name taken from the first alias,
 * and the title line. It also converts stored expiry day counts to "yyyy/mm/dd" text and back. The
 * conversion shifts a day count by kEpochOffset onto the civil day count that DaysFromCivil and
 * its inverse in DateText share.
 */
#include "store/accounts/AccountEditorRules.h"

#include "store/accounts/AccountKinds.h"
#include "support/Strings.h"

#include <cmath>
#include <cstdio>

namespace kestrova {

void SetNewAccountDefaults(TAccountRecord& record, AccountKind kind) {
    ApplyAccountKindDefaults(record, kind);
}

std::string DefaultMailboxPath(std::string_view domain, std::string_view alias) {
    // Backslashes pass the filter below, the two added here included: domain "ex.com" with alias
    // "jo:e" gives "ex.com\joe\".
    const std::string path = std::string(domain) + "\\" + std::string(alias) + "\\";
    std::string out;
    for (const char c : path) {
        if (static_cast<unsigned char>(c) >= 128 ||
            std::string_view("\"*/:<>?|").find(c) != std::string_view::npos)
            continue;
        out.push_back(c);
    }
    return out;
}

std::string DefaultDisplayName(std::string_view alias) {
    if (alias.empty())
        return {};
    // Only the first byte goes through UpperCase, so "jo" becomes "Jo".
    return UpperCase(alias.substr(0, 1)) + std::string(alias.substr(1));
}

namespace {

// Days since 1899-12-30 of a calendar date and back (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counting years from March puts the leap day last, so January and February count toward the
    // previous year; DaysFromCivil(1970, 1, 1) traces to 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

} // namespace

std::string DateText(double days) {
    if (days == 0 || !std::isfinite(days) || std::fabs(days) > 3e6)
        return {};
    // floor drops the time of day and rounds negative counts down, so -0.5 shows as 1899/12/29;
    // days = 1 traces through the steps below to 1899/12/31.
    int64_t z = static_cast<int64_t>(std::floor(days)) + kEpochOffset + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    if (y < 1 || y > 9999)
        return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", static_cast<int>(y), static_cast<int>(m),
                  static_cast<int>(d));
    return text;
}

std::optional<double> DateFromText(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return 0.0;
    // Any "-" in the text makes "-" the separator, otherwise "/" is used; a fourth field, as in
    // "2024/1/2/3", makes the text invalid.
    const char separator = trimmed.find('-') != std::string::npos ? '-' : '/';
    const auto y = ParseInt(GetField(trimmed, 0, separator));
    const auto m = ParseInt(GetField(trimmed, 1, separator));
    const auto d = ParseInt(GetField(trimmed, 2, separator));
    if (!y || !m || !d || !GetField(trimmed, 3, separator).empty())
        return std::nullopt;
    return DateFromCalendar(*y, *m, *d);
}

std::string AccountTitle(std::string_view displayName, std::string_view firstAlias,
                         std::string_view domain) {
    std::string title;
    if (!displayName.empty())
        title = std::string(displayName) + ", ";
    return title + "<" + std::string(firstAlias) + "@" + std::string(domain) + ">";
}

} // namespace kestrova
