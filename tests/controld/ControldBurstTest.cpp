// A burst of requests sent at once to a real kestrova-controld: the replies
// it holds back while it answers the burst all reach the client, in order,
// also when the burst ends in a frame that reads as no request and the
// service closes the connection.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

TEST(ControldBurst, EveryRequestOfABurstIsAnsweredEvenWhenItsLastFrameIsBroken) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, {"--failed-login-delay", "0"}));

    auto cipher = CreateLinkCipher();
    // The settings record and the count of a domain's accounts, by turns:
    // replies of two sizes, so an order mixed up would show.
    const std::string settings =
        SealFrame(*cipher, LinkBuffer::Request(LinkCommand::ReadSettings).View(), false);
    LinkBuffer count = LinkBuffer::Request(LinkCommand::CountUserAccounts);
    count.Resize(SentSize(LinkCommand::CountUserAccounts));
    count.SetText(layout::CountUserAccounts::Domain, "kestrova-demo.test");
    const std::string counting = SealFrame(*cipher, count.View(), false);
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "ending in a broken frame" : "whole");
        RawLink raw;
        ASSERT_TRUE(raw.Open(daemon.Port(), false));
        ASSERT_EQ(raw.LogIn(kDemoAdmin, kDemoAdminPassword), 0);
        std::string burst;
        constexpr int kRequests = 40;
        for (int i = 0; i < kRequests; ++i)
            burst += i % 2 == 0 ? settings : counting;
        if (broken)
            // A whole frame too short to hold a request code.
            burst += std::string("\x07\x00\x00\x00", 4) + "abc";
        ASSERT_TRUE(raw.Send(burst));
        std::size_t settingsSize = 0, countSize = 0;
        for (int i = 0; i < kRequests; ++i) {
            std::string frame;
            ASSERT_EQ(raw.Read(frame), FrameRead::Complete) << "reply " << i;
            const auto plain = OpenFrame(*cipher, frame, false);
            ASSERT_TRUE(plain) << "reply " << i;
            EXPECT_EQ(LinkBuffer(*plain).I32(0), 0) << "reply " << i;
            std::size_t& size = i % 2 == 0 ? settingsSize : countSize;
            if (size == 0)
                size = plain->size();
            EXPECT_EQ(plain->size(), size) << "reply " << i;
        }
        EXPECT_NE(settingsSize, countSize);
        std::string frame;
        if (broken) {
            EXPECT_EQ(raw.Read(frame), FrameRead::Closed);
        }
    }
}

} // namespace
} // namespace kestrova::test
