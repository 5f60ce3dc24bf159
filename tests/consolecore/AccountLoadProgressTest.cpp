// A page of accounts arriving over a slow link: the first row is shown at
// once, then rows go into the tree in batches by count or by time.

#include "consolecore/AccountLoadProgress.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Clock = AccountLoadProgress::Clock;
using std::chrono::milliseconds;

TEST(AccountLoadProgress, ShowsTheFirstRowAtOnceThenBatchesByCountOrTime) {
    const Clock::time_point t0{};
    AccountLoadProgress progress(1000, t0);
    EXPECT_TRUE(progress.Arrived(t0));
    progress.Shown(t0);
    // Fast rows: held back until a batch is full.
    int32_t held = 0;
    while (!progress.Arrived(t0 + milliseconds(1)))
        ++held;
    EXPECT_EQ(held + 1, AccountLoadProgress::BatchRows);
    EXPECT_EQ(progress.Pending(), AccountLoadProgress::BatchRows);
    progress.Shown(t0 + milliseconds(1));
    EXPECT_EQ(progress.Pending(), 0);
    // Slow rows (a wide-area link without pipelining): shown by time.
    EXPECT_FALSE(progress.Arrived(t0 + milliseconds(50)));
    EXPECT_TRUE(progress.Arrived(t0 + milliseconds(101)));
    progress.Shown(t0 + milliseconds(101));
    EXPECT_EQ(progress.Read(), 1 + AccountLoadProgress::BatchRows + 2);

    EXPECT_FALSE(progress.Cancelled());
    progress.Cancel();
    EXPECT_TRUE(progress.Cancelled());
}

TEST(AccountLoadProgress, TextCountsTheRowsRead) {
    AccountLoadProgress progress(1000, Clock::time_point{});
    EXPECT_EQ(progress.Text(), "listing accounts: 0 of 1000");
    for (int i = 0; i < 250; ++i)
        (void)progress.Arrived(Clock::time_point{});
    EXPECT_EQ(progress.Text(), "listing accounts: 250 of 1000");
    // A search reads past the rows it rejects.
    AccountLoadProgress search(5, Clock::time_point{});
    for (int i = 0; i < 12000; ++i)
        (void)search.Arrived(Clock::time_point{});
    EXPECT_EQ(search.Text(), "listing accounts: 12\xC2\xA0"
                             "000 read");
}

} // namespace
} // namespace kestrova
