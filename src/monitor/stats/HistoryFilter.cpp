/*
 * Turns a filter's texts into prepared tests once and then checks sessions against them. The
 * result, protocol and direction flags come first, then the IP and value texts, then the duration
 * and kilobyte conditions. The constructor trims the IP and value texts, compiles a bounded
 * expression only for a text starting with "^", and parses the two number conditions. All
 * expression searches of one test object draw on one shared budget, and a session passes only when
 * every active condition holds.
 */
#include "monitor/stats/HistoryFilter.h"

#include "store/settings/IpPatterns.h"
#include "support/Strings.h"

namespace kestrova::monitor {

namespace {

// The work one search may cost: a pattern such as "(a+)+$" on a long value
// stops here and counts as not matching.
constexpr RegexLimits kRegexLimits{200'000, 5'000, 1024};

// Reads an optional sign and decimal digits after trimming. Any other character, a lone sign or
// too many digits gives 0: "12a" and "-" give 0, and "+42" gives 42.
int64_t NumberOrZero(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return 0;
    std::size_t at = 0;
    bool negative = false;
    if (trimmed[0] == '-' || trimmed[0] == '+') {
        negative = trimmed[0] == '-';
        at = 1;
    }
    if (at >= trimmed.size())
        return 0;
    int64_t value = 0;
    for (; at < trimmed.size(); ++at) {
        const char c = trimmed[at];
        if (c < '0' || c > '9')
            return 0;
        // Stops before value * 10 + 9 could pass INT64_MAX, so some values just below the maximum
        // also read as 0.
        if (value > (INT64_MAX - 9) / 10)
            return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

} // namespace

bool HistoryFilter::ShowsAll() const {
    // Blank texts count as no condition, as they do in the constructor and in
    // ParseNumberCondition.
    return success && warning && error && smtp && pop3 && imap && server && client &&
           Trim(ip).empty() && Trim(value).empty() && Trim(length).empty() && Trim(amount).empty();
}

bool NumberCondition::Holds(int64_t value) const {
    switch (relation) {
    case NumberRelation::Less:
        return value < number;
    case NumberRelation::LessOrEqual:
        return value <= number;
    case NumberRelation::Greater:
        return value > number;
    case NumberRelation::GreaterOrEqual:
        return value >= number;
    case NumberRelation::Equal:
        return value == number;
    }
    return false;
}

std::unique_ptr<NumberCondition> ParseNumberCondition(std::string_view text) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return nullptr;
    auto condition = std::make_unique<NumberCondition>();
    // Two-character operators are tested before their one-character prefixes, so "<=5" is not read
    // as "<" followed by "=5", which would read as 0.
    std::string_view rest = trimmed;
    if (rest.starts_with("<=")) {
        condition->relation = NumberRelation::LessOrEqual;
        rest.remove_prefix(2);
    } else if (rest.starts_with(">=")) {
        condition->relation = NumberRelation::GreaterOrEqual;
        rest.remove_prefix(2);
    } else if (rest.starts_with("<")) {
        condition->relation = NumberRelation::Less;
        rest.remove_prefix(1);
    } else if (rest.starts_with(">")) {
        condition->relation = NumberRelation::Greater;
        rest.remove_prefix(1);
    } else if (rest.starts_with("=")) {
        condition->relation = NumberRelation::Equal;
        rest.remove_prefix(1);
    }
    // With no operator the relation stays Greater, so "10" means more than 10, and "<abc" means
    // less than 0.
    condition->number = NumberOrZero(rest);
    return condition;
}

HistoryFilterTest::HistoryFilterTest(const HistoryFilter& filter) : filter_(filter) {
    // Trimmed copies are kept so Passes need not trim. The length and amount texts stay as given
    // because ParseNumberCondition trims them itself.
    filter_.ip = Trim(filter.ip);
    filter_.value = Trim(filter.value);
    if (filter_.ip.starts_with('^'))
        ipRegex_ = std::make_unique<BoundedRegex>(filter_.ip, false, kRegexLimits);
    if (filter_.value.starts_with('^'))
        valueRegex_ = std::make_unique<BoundedRegex>(filter_.value, false, kRegexLimits);
    length_ = ParseNumberCondition(filter.length);
    amount_ = ParseNumberCondition(filter.amount);
}

HistoryFilterTest::~HistoryFilterTest() = default;

bool HistoryFilterTest::Passes(const TSessionRecord& session) const {
    switch (session.Result()) {
    // Result code 1 is success and 0 is a warning.
    case 1:
        if (!filter_.success)
            return false;
        break;
    case 0:
        if (!filter_.warning)
            return false;
        break;
    default: // 2, and anything a service should not send, counts as an error
        if (!filter_.error)
            return false;
        break;
    }
    switch (session.Protocol()) {
    case 0:
        if (!filter_.smtp)
            return false;
        break;
    case 1:
        if (!filter_.pop3)
            return false;
        break;
    case 2:
        if (!filter_.imap)
            return false;
        break;
    default: // an unknown protocol is shown only while every protocol is
        if (!filter_.smtp || !filter_.pop3 || !filter_.imap)
            return false;
        break;
    }
    if (!(session.IsServer() ? filter_.server : filter_.client))
        return false;
    // An IP text without "^" goes to the address-list matcher as the trimmed pattern list.
    if (!filter_.ip.empty()) {
        const std::string ip = session.Ip();
        const bool matches =
            ipRegex_ ? ipRegex_->Search(ip, &budget_) : MatchesAddressList(ip, filter_.ip, {});
        if (!matches)
            return false;
    }
    if (!filter_.value.empty()) {
        // The value is lower-cased before both the expression search and the list test.
        const std::string value = LowerCase(session.Value());
        const bool matches =
            valueRegex_ ? valueRegex_->Search(value, &budget_) : ContainsAny(filter_.value, value, false);
        if (!matches)
            return false;
    }
    if (length_ && !length_->Holds(SessionDurationSeconds(session)))
        return false;
    // Kilobytes are the byte count divided by 1024 and truncated, so 2047 bytes count as 1 and
    // ">1" does not hold.
    if (amount_ && !amount_->Holds(static_cast<int64_t>(session.ByteCount() / 1024)))
        return false;
    return true;
}

} // namespace kestrova::monitor
