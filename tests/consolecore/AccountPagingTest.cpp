// The pages of a domain's accounts: what a listing covered, the range text,
// and that a search's start position stays with the domain it was made in.

#include "consolecore/AccountPaging.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrova {
namespace {

const std::string Nb = "\xC2\xA0";
const std::string Dash = "\xE2\x80\x93";

TEST(AccountPaging, ListedPagesAndTheirText) {
    struct Case {
        const char* what;
        AccountPage page;
        int32_t next;
        bool partial;
        std::string text;
    };
    const Case cases[] = {
        {"first of many", ListedPage(0, 1000, 100000, 1000, false, -1), 1000, true,
         "1" + Dash + "1000 of 100" + Nb + "000"},
        {"last, short", ListedPage(99500, 500, 100000, 1000, false, -1), -1, true,
         "99" + Nb + "501" + Dash + "100" + Nb + "000 of 100" + Nb + "000"},
        {"all on one page", ListedPage(0, 3, 3, 1000, false, -1), -1, false, "1" + Dash + "3 of 3"},
        {"empty domain", ListedPage(0, 0, 0, 1000, false, -1), -1, false, "none of 0"},
        {"start beyond the end", ListedPage(5000, 0, 1500, 1000, false, -1), -1, true,
         "none from 5001 of 1500"},
        // A filter applied while reading: the next page goes on after the
        // last account read, and only a full page can have one.
        {"filtered, full page", ListedPage(0, 5, 1500, 5, true, 212), 213, true,
         "5 found in 1" + Dash + "213 of 1500"},
        {"filtered, reached the end", ListedPage(213, 2, 1500, 5, true, 1499), -1, true,
         "2 found in 214" + Dash + "1500 of 1500"},
        {"filtered, full page at the very end", ListedPage(0, 5, 10, 5, true, 9), -1, true,
         "5 found in 1" + Dash + "10 of 10"},
        // A cancelled listing never reads as complete, even when the rows it
        // got are all the domain has so far; the next page goes on after the
        // last account read.
        {"stopped early", ListedPage(0, 250, 1000, 1000, false, -1, true), 250, true,
         "1" + Dash + "250 of 1000, stopped"},
        {"stopped before the first row", ListedPage(0, 0, 3, 1000, false, -1, true), 0, true,
         "none of 3, stopped"},
        {"stopped on the last row", ListedPage(0, 3, 3, 1000, false, -1, true), -1, true,
         "1" + Dash + "3 of 3, stopped"},
        {"filtered, stopped", ListedPage(0, 2, 1500, 5, true, 99, true), 100, true,
         "2 found in 1" + Dash + "100 of 1500, stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.page.next, c.next);
        EXPECT_EQ(c.page.Partial(), c.partial);
        EXPECT_EQ(AccountPageText(c.page), c.text);
    }
    EXPECT_EQ(GroupedNumber(1234567), "1" + Nb + "234" + Nb + "567");
    EXPECT_EQ(GroupedNumber(2500), "2500");
    EXPECT_EQ(GroupedNumber(10000), "10" + Nb + "000");
}

TEST(AccountPaging, ASearchStartBelongsToItsDomainAndPagesGoBackWhereTheyCame) {
    AccountPaging paging;
    paging.StartSearch("Big.test", 1400);
    EXPECT_EQ(paging.StartOf("big.TEST"), 1400);
    // Another domain lists from its first account.
    EXPECT_EQ(paging.StartOf("small.test"), 0);
    // Back from a search start: one page size before it.
    EXPECT_TRUE(paging.Previous("big.test", ListedPage(1400, 100, 1500, 1000, false, -1), 1000));
    EXPECT_EQ(paging.StartOf("big.test"), 400);
    // From beyond the end: the last page.
    paging.StartSearch("big.test", 5000);
    EXPECT_TRUE(paging.Previous("big.test", ListedPage(5000, 0, 1500, 1000, false, -1), 1000));
    EXPECT_EQ(paging.StartOf("big.test"), 500);
    paging.StartSearch("big.test", 400);
    // Forward and back through filtered pages of uneven length.
    EXPECT_TRUE(paging.Next("big.test", ListedPage(400, 1000, 1500, 1000, false, -1)));
    EXPECT_EQ(paging.StartOf("big.test"), 1400);
    EXPECT_FALSE(paging.Next("big.test", ListedPage(1400, 100, 1500, 1000, false, -1)));
    paging.Reset();
    EXPECT_TRUE(paging.Next("f.test", ListedPage(0, 5, 1500, 5, true, 212)));
    EXPECT_TRUE(paging.Next("f.test", ListedPage(213, 5, 1500, 5, true, 700)));
    EXPECT_EQ(paging.StartOf("f.test"), 701);
    EXPECT_TRUE(paging.Previous("f.test", ListedPage(701, 5, 1500, 5, true, 900), 5));
    EXPECT_EQ(paging.StartOf("f.test"), 213);
    EXPECT_TRUE(paging.Previous("f.test", ListedPage(213, 5, 1500, 5, true, 700), 5));
    EXPECT_EQ(paging.StartOf("f.test"), 0);
    EXPECT_FALSE(paging.Previous("f.test", ListedPage(0, 5, 1500, 5, true, 212), 5));
    // A new search forgets every page that was turned.
    EXPECT_TRUE(paging.Next("g.test", ListedPage(0, 5, 1500, 5, false, -1)));
    paging.StartSearch("h.test", 0);
    EXPECT_EQ(paging.StartOf("g.test"), 0);
}

// What a search found in a domain, for its node.
TEST(AccountPaging, SearchCountTexts) {
    struct Case {
        AccountPage page;
        std::string text;
    };
    const auto page = [](int32_t shown, int32_t next, bool stopped) {
        AccountPage p;
        p.shown = shown;
        p.total = 200000;
        p.next = next;
        p.filtered = true;
        p.stopped = stopped;
        return p;
    };
    const Case cases[] = {
        {page(0, -1, false), "none found"},
        {page(5, -1, false), "5 found"},
        {page(1000, 4000, false), "1000+ found"},
        {page(12000, 90000, false), "12" + Nb + "000+ found"},
        {page(0, 500, true), "0+ found, stopped"},
        {page(3, -1, true), "3 found, stopped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchCountText(c.page), c.text);
}

} // namespace
} // namespace kestrova
