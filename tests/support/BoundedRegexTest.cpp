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

// Latin-1 text: a caseless search folds the accented letters too, and the
// rest means what it means on bytes (one character per "." or class, ASCII
// "\w", "\d" and "\b", escapes of Latin-1 characters).
TEST(BoundedRegex, Latin1TextFoldsAccentedLettersAndKeepsTheRest) {
    struct Case {
        const char* pattern;
        bool caseless;
        const char* subject;
        RegexOutcome outcome;
    };
    const Case cases[] = {
        {"GR\xDC\xDF"
         "E",
         true,
         "gr\xfc\xdf"
         "e aus K\xf6ln",
         RegexOutcome::Found},
        {"\xdc"
         "BER",
         true,
         "\xfc"
         "ber",
         RegexOutcome::Found},
        {"k\xd6ln", true, "K\xf6LN", RegexOutcome::Found},
        {"\xe9t\xe9", true, "\xc9T\xc9", RegexOutcome::Found},
        {"\xdc", false, "\xfc", RegexOutcome::NotFound},
        {"^gr.\xdf", true, "Gr\xfc\xdf", RegexOutcome::Found},        // "." is one character
        {"^[\xe0-\xff]{2}$", false, "\xfc\xe9", RegexOutcome::Found}, // a range of characters
        {"\\xFC", true, "\xdc", RegexOutcome::Found},            // an escape names the character
        {"^\\w+$", false, "gr\xfc\xdf", RegexOutcome::NotFound}, // \w stays ASCII
        {"\\bber", false,
         "\xfc"
         "ber",
         RegexOutcome::Found}, // "\xfc" is no word letter
        {"a\\d{3}b", true, "XA123B", RegexOutcome::Found},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const BoundedRegex regex(c.pattern, c.caseless, {}, RegexText::Latin1);
        ASSERT_TRUE(regex.Valid()) << regex.Problem();
        EXPECT_EQ(regex.Match(c.subject), c.outcome) << c.subject;
    }
    // On bytes, as before: the ASCII letters only.
    EXPECT_EQ(BoundedRegex("\xdc", true).Match("\xfc"), RegexOutcome::NotFound);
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
