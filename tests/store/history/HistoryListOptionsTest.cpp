// The options of a history listing, as the local and the remote command read
// them: what each line of options gives, and the exact message of a mistake.

#include "store/history/HistoryListOptions.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {
namespace {

// 2026-12-13 12:00:00 UTC.
constexpr int64_t kNow = 1797163200;

// Starts from default options and applies `set`, so a case names only the fields it changes and
// all other fields keep the defaults the parser must leave.
HistoryListOptions With(const std::function<void(HistoryListOptions&)>& set) {
    HistoryListOptions options;
    set(options);
    return options;
}

TEST(HistoryListOptions, EachLineOfOptionsGivesItsFilter) {
    struct Case {
        std::vector<std::string> args;
        HistoryListOptions expected;
    };
    // An empty line must give default options. A bare date means the start of that day in UTC, and
    // a time adds its seconds: 10:30 adds 37800 and 10:30:15 adds 37815.
    const Case cases[] = {
        {{}, {}},
        {{"--json", "--oldest-first"}, With([](auto& o) { o.json = o.oldestFirst = true; })},
        {{"--since", "24h", "--until", "90m"}, With([](auto& o) {
             // An age counts back from now: 24h is 86400 seconds and 90m is 5400.
             o.filter.since = kNow - 86400;
             o.filter.until = kNow - 5400;
         })},
        {{"--since", "today"}, With([](auto& o) { o.filter.since = kNow - 43200; })},
        {{"--since", "yesterday", "--until", "today"}, With([](auto& o) {
             // With kNow at noon UTC, today starts 43200 seconds earlier, and yesterday starts a
             // further 86400 before that.
             o.filter.since = kNow - 43200 - 86400;
             o.filter.until = kNow - 43200;
         })},
        {{"--since", "2026-12-01"}, With([](auto& o) { o.filter.since = 1796083200; })},
        {{"--until", "2026-12-01 10:30"},
         With([](auto& o) { o.filter.until = 1796083200 + 37800; })},
        {{"--until", "2026-12-01T10:30:15Z"},
         With([](auto& o) { o.filter.until = 1796083200 + 37815; })},
        {{"--who", "alice", "--object", "account alice@*", "--limit", "20"}, With([](auto& o) {
             o.filter.who = "alice";
             o.filter.objectPattern = "account alice@*";
             o.limit = 20;
         })},
        // UTF-8 on the command line, Latin-1 in the store.
        {{"--who", "J\xc3\xbcrgen"}, With([](auto& o) { o.filter.who = "J\xfcrgen"; })},
    };
    for (const Case& c : cases) {
        // The arguments joined by spaces label each failure with its command line.
        std::string line;
        for (const std::string& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        // Passing kNow instead of the clock keeps every relative time reproducible.
        const auto options = ParseHistoryListOptions(c.args, kNow);
        // Stops the case on a failed parse and prints the parser's message, so no field is read
        // from an error.
        ASSERT_TRUE(options) << options.message();
        EXPECT_EQ(options->filter.since, c.expected.filter.since);
        EXPECT_EQ(options->filter.until, c.expected.filter.until);
        EXPECT_EQ(options->filter.who, c.expected.filter.who);
        EXPECT_EQ(options->filter.objectPattern, c.expected.filter.objectPattern);
        // No option listed sets the id cursors, so they stay empty in every case.
        EXPECT_FALSE(options->filter.afterId);
        EXPECT_FALSE(options->filter.beforeId);
        EXPECT_EQ(options->limit, c.expected.limit);
        EXPECT_EQ(options->oldestFirst, c.expected.oldestFirst);
        EXPECT_EQ(options->json, c.expected.json);
    }
}

TEST(HistoryListOptions, EachMistakeHasItsExactMessage) {
    // A time error is the option name, then this shared text, then the rejected value and a
    // closing quote.
    const std::string timeHelp =
        " takes YYYY-MM-DD[ HH:MM[:SS]], today, yesterday or an age such as 24h, not \"";
    // A repeated flag counts as an argument not taken. Any limit that is not a whole number of 1
    // or more gets one message, including a number too large to hold.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--since"}, "an option of history list lacks its value"},
        {{"--json", "--limit"}, "an option of history list lacks its value"},
        {{"--who", "a", "extra"}, "history list does not take \"extra\""},
        {{"--json", "--json"}, "history list does not take \"--json\""},
        {{"--since", "last week"}, "--since" + timeHelp + "last week\""},
        {{"--until", "2026-13-01"}, "--until" + timeHelp + "2026-13-01\""},
        {{"--since", "-5d"}, "--since" + timeHelp + "-5d\""},
        {{"--who", "\xe2\x82\xac"}, "--who takes Latin-1 characters only"},
        {{"--object", "\xff"}, "--object takes Latin-1 characters only"},
        {{"--limit", "0"}, "--limit takes a number of 1 or more"},
        {{"--limit", "-3"}, "--limit takes a number of 1 or more"},
        {{"--limit", "12x"}, "--limit takes a number of 1 or more"},
        {{"--limit", "99999999999999999999"}, "--limit takes a number of 1 or more"},
        // The first mistake is the one reported.
        {{"--since", "bad", "--limit", "0"}, "--since" + timeHelp + "bad\""},
    };
    for (const auto& [args, message] : cases) {
        const auto options = ParseHistoryListOptions(args, kNow);
        // Ends the case if the line is accepted, so message() is read only from a failed parse.
        ASSERT_FALSE(options) << message;
        EXPECT_EQ(options.message(), message);
    }
}

} // namespace
} // namespace kestrova
