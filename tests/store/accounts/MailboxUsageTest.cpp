// The size of a mailbox for the over-quota mark: the regular files below the
// mailbox directory, through its folders and never through a link, walked
// again only when a folder changed.

#include "store/accounts/MailboxUsage.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

TEST(MailboxUsage, CountsTheFilesBelowTheMailboxAndWalksAgainOnlyAfterAChange) {
    test::ScratchDir scratch;
    scratch.Write("box/1.tmp", std::string(1000, 'a'));
    scratch.Write("box/inbox/2-0000.imap", std::string(2500, 'b'));
    scratch.Write("box/Sent/deep/3.imap", std::string(500, 'c'));
    // Outside the mailbox, reached only through links: not counted.
    scratch.Write("elsewhere/big", std::string(100000, 'x'));
    ASSERT_EQ(::symlink((scratch.Path() + "elsewhere").c_str(),
                        (scratch.Path() + "box/linked-dir").c_str()),
              0);
    ASSERT_EQ(::symlink((scratch.Path() + "elsewhere/big").c_str(),
                        (scratch.Path() + "box/linked-file").c_str()),
              0);

    MailboxUsageCache cache;
    const std::string box = scratch.Path() + "box/";
    auto usage = cache.Measure(box);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->bytes, 4000u);
    EXPECT_EQ(usage->files, 3u);
    EXPECT_EQ(cache.Walks(), 1u);

    // Nothing changed: the cache answers.
    usage = cache.Measure(box);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->bytes, 4000u);
    EXPECT_EQ(cache.Walks(), 1u);

    // A message delivered into a folder deep down changes that folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    scratch.Write("box/Sent/deep/4.imap", std::string(96, 'd'));
    usage = cache.Measure(box);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->bytes, 4096u);
    EXPECT_EQ(cache.Walks(), 2u);

    // A mailbox that is gone, or is itself a link, has no size.
    EXPECT_FALSE(cache.Measure(scratch.Path() + "missing/").has_value());
    ASSERT_EQ(::symlink(box.c_str(), (scratch.Path() + "box-link").c_str()), 0);
    EXPECT_FALSE(cache.Measure(scratch.Path() + "box-link/").has_value());
}

// A walk that runs past its deadline gives no size and keeps none: the
// same mailbox is walked whole by the next request with time for it.
TEST(MailboxUsage, AWalkPastItsDeadlineGivesNoSize) {
    test::ScratchDir scratch;
    scratch.Write("box/a/1.tmp", std::string(10, 'a'));
    scratch.Write("box/b/2.tmp", std::string(20, 'b'));
    MailboxUsageCache cache;
    const std::string box = scratch.Path() + "box/";
    EXPECT_FALSE(cache.Measure(box, MailboxUsageCache::Clock::now() - std::chrono::milliseconds(1))
                     .has_value());
    const auto usage =
        cache.Measure(box, MailboxUsageCache::Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->bytes, 30u);
    EXPECT_EQ(cache.Walks(), 2u);
}

TEST(MailboxUsage, OverQuotaOnlyForALimitedUserAboveItsLimit) {
    struct Case {
        bool limited;
        int32_t limitKb;
        uint64_t bytes;
        const char* mark;
    };
    const Case cases[] = {
        {true, 100, 102400, ""},
        {true, 100, 102401, "Over quota: 100.0 kB of 100.0 kB"}, // one byte over
        {true, 100, 110000, "Over quota: 107.4 kB of 100.0 kB"},
        {true, 2048, 3 * 1024 * 1024, "Over quota: 3.0 MB of 2.0 MB"},
        {false, 100, 999999, ""},
        {true, 0, 999999, ""},
    };
    for (const Case& c : cases) {
        TAccountRecord record;
        record.SetKind(AccountKindCode::User);
        record.User().SetLimitMailbox(c.limited);
        record.User().SetMailboxLimit(c.limitKb);
        EXPECT_EQ(OverQuotaMark(record, {c.bytes, 1}), c.mark) << c.bytes;
    }
    TAccountRecord list;
    list.SetKind(AccountKindCode::MailingList);
    EXPECT_EQ(OverQuotaMark(list, {1u << 30, 1}), "");
}

} // namespace
} // namespace kestrova
