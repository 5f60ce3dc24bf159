// The options of a history listing, as the local and the remote command read
// them: what each line of options gives, and the exact message of a mistake.

#include "store/history/HistoryListOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// 2026-12-13 12:00:00 UTC.
constexpr int64_t kNow = 1797163200;

TEST(HistoryListOptions, EachLineOfOptionsGivesItsFilterOrItsMessage) {
    struct Case {
        std::vector<std::string> args;
        // Either the message of the mistake, or what the options give.
        std::string error;
        std::optional<int64_t> since, until;
        std::string who, object;
        std::optional<uint64_t> limit;
        bool oldestFirst = false, json = false;
    };
    const std::string timeHelp =
        " takes YYYY-MM-DD[ HH:MM[:SS]], today, yesterday or an age such as 24h, not \"";
    const Case cases[] = {
        {{}, ""},
        {{"--json", "--oldest-first"}, "", {}, {}, "", "", {}, true, true},
        {{"--since", "24h", "--until", "90m"}, "", kNow - 86400, kNow - 5400},
        {{"--since", "today"}, "", kNow - 43200},
        {{"--since", "yesterday", "--until", "today"}, "", kNow - 43200 - 86400, kNow - 43200},
        {{"--since", "2026-12-01"}, "", 1796083200},
        {{"--until", "2026-12-01 10:30"}, "", {}, 1796083200 + 37800},
        {{"--until", "2026-12-01T10:30:15Z"}, "", {}, 1796083200 + 37815},
        {{"--who", "alice", "--object", "account alice@*", "--limit", "20"},
         "",
         {},
         {},
         "alice",
         "account alice@*",
         20},
        // UTF-8 on the command line, Latin-1 in the store.
        {{"--who", "J\xc3\xbcrgen"}, "", {}, {}, "J\xfcrgen"},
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
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const auto options = ParseHistoryListOptions(c.args, kNow);
        if (!c.error.empty()) {
            ASSERT_FALSE(options);
            EXPECT_EQ(options.message(), c.error);
            continue;
        }
        ASSERT_TRUE(options) << options.message();
        EXPECT_EQ(options->filter.since, c.since);
        EXPECT_EQ(options->filter.until, c.until);
        EXPECT_EQ(options->filter.who, c.who);
        EXPECT_EQ(options->filter.objectPattern, c.object);
        EXPECT_FALSE(options->filter.afterId);
        EXPECT_FALSE(options->filter.beforeId);
        EXPECT_EQ(options->limit, c.limit);
        EXPECT_EQ(options->oldestFirst, c.oldestFirst);
        EXPECT_EQ(options->json, c.json);
    }
}

} // namespace
} // namespace kestrova
