#pragma once
// The history filter: which results, protocols and directions are shown,
// and four text conditions (IP, value, duration, amount).
//
// IP: an IP pattern list (as the relay lists read it) or, starting with
// "^", a regular expression searched in the address. Value: a ";"-separated
// list of texts one of which the value contains (any case) or, starting with
// "^", a regular expression searched in the lower-cased value. Duration and
// amount: a number condition ("<N", "<=N", ">N", ">=N", "=N", or a bare N
// meaning more than N) on the seconds and on the kilobytes.
//
// The texts come from the administrator or from preferences that anyone may
// have edited: a regular expression that does not compile, or that would cost
// unbounded work on a value, counts as not matching.

#include "monitor/stats/SessionRecord.h"
#include "support/BoundedRegex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrova::monitor {

struct HistoryFilter {
    bool success = true, warning = true, error = true;
    bool smtp = true, pop3 = true, imap = true;
    bool server = true, client = true;
    std::string ip;     // up to 127 characters
    std::string value;  // up to 127 characters
    std::string length; // up to 63 characters: duration in seconds
    std::string amount; // up to 63 characters: kilobytes

    // Everything shown, no text condition.
    bool ShowsAll() const;
    friend bool operator==(const HistoryFilter&, const HistoryFilter&) = default;
};

enum class NumberRelation { Less, LessOrEqual, Greater, GreaterOrEqual, Equal };
struct NumberCondition {
    NumberRelation relation = NumberRelation::Greater;
    int64_t number = 0;
    bool Holds(int64_t value) const;
};
// An empty (or blank) text is no condition. A number that cannot be read
// counts as 0.
std::unique_ptr<NumberCondition> ParseNumberCondition(std::string_view text);

// The filter with its conditions prepared, for testing many sessions.
class HistoryFilterTest {
public:
    explicit HistoryFilterTest(const HistoryFilter& filter);
    ~HistoryFilterTest();
    HistoryFilterTest(const HistoryFilterTest&) = delete;
    HistoryFilterTest& operator=(const HistoryFilterTest&) = delete;
    bool Passes(const TSessionRecord& session) const;

private:
    HistoryFilter filter_;
    std::unique_ptr<BoundedRegex> ipRegex_, valueRegex_;
    // What the expressions may cost over all the sessions one filter tests.
    mutable RegexBudget budget_{std::chrono::seconds(5)};
    std::unique_ptr<NumberCondition> length_, amount_;
};

} // namespace kestrova::monitor
