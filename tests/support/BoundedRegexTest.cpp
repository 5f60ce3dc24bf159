// Regular expressions on outside data: a pattern built to backtrack gives up
// within its limits instead of running for ages, a spent budget stops a
// series of searches, and ordinary patterns find what they should.

#include "support/BoundedRegex.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace kestrova {
namespace {

TEST(BoundedRegex, FindsWhatOrdinaryPatternsDescribe) {
    struct Case {
        const char* pattern;
        bool caseless;
        const char* subject;
        RegexOutcome outcome;
    };
    const Case cases[] = {
        {"^\\+OK .*fine", false, "+OK pong, all fine\r\n", RegexOutcome::Found},
        {"^250", false, "500 something else\r\n", RegexOutcome::NotFound},
        {"ready", true, "220 mail.example.test READY", RegexOutcome::Found},
        {"ready", false, "220 mail.example.test READY", RegexOutcome::NotFound},
        {"Gr\xfc\xdf", false, "Viele Gr\xfc\xdf" "e", RegexOutcome::Found}, // Latin-1 bytes
        {"a\\d{3}b", false, "xa123b", RegexOutcome::Found},
    };
    for (const Case& c : cases) {
        const BoundedRegex regex(c.pattern, c.caseless);
        ASSERT_TRUE(regex.Valid()) << c.pattern << ": " << regex.Problem();
        EXPECT_EQ(regex.Match(c.subject), c.outcome) << c.pattern << " in " << c.subject;
    }
    const BoundedRegex broken("(unclosed");
    EXPECT_FALSE(broken.Valid());
    EXPECT_FALSE(broken.Problem().empty());
    EXPECT_EQ(broken.Match("(unclosed"), RegexOutcome::Undecided);
}

TEST(BoundedRegex, ACatastrophicPatternGivesUpAndASpentBudgetStopsTheSeries) {
    // "(a|aa)*b" tries every way to split each run of "a" before it gives up
    // at the "!"; without limits this runs for longer than the universe.
    const std::string hostile = std::string(4000, 'a') + "!b";
    const BoundedRegex regex("(a|aa)*b");
    ASSERT_TRUE(regex.Valid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(regex.Match(hostile), RegexOutcome::Undecided);
    EXPECT_FALSE(regex.Search(hostile));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)); // a ceiling
    // The same pattern on an ordinary text is found.
    EXPECT_EQ(regex.Match("xaab"), RegexOutcome::Found);

    // A budget: once spent, nothing more is tried, even what would match.
    RegexBudget budget(std::chrono::milliseconds(1));
    while (!budget.Spent())
        (void)regex.Match(hostile, &budget);
    EXPECT_EQ(regex.Match("xaab", &budget), RegexOutcome::Undecided);
    RegexBudget fresh(std::chrono::seconds(10));
    EXPECT_EQ(regex.Match("xaab", &fresh), RegexOutcome::Found);
    EXPECT_FALSE(fresh.Spent());
}

} // namespace
} // namespace kestrova
