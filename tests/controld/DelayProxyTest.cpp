// The delay proxy of the wide-area benchmark, in front of a real
// kestrova-controld: a session through it sees the same answers as one
// without it, each exchange waits at least the round trip it adds, and the
// service's end reaches the client instead of leaving it hanging.

#include "DelayProxy.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteStore.h"
#include "store/database/AccountCursor.h"
#include "store/install/Installation.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;

std::vector<std::string> Aliases(RemoteStore& store) {
    std::vector<std::string> aliases;
    AccountListing listing;
    if (!store.OpenAccounts("kestrova-demo.test", listing))
        return {"(cannot open)"};
    while (listing.Next())
        aliases.push_back(listing.Cursor().Record().FirstAlias());
    if (listing.Failed())
        aliases.push_back("(failed)");
    listing.Close();
    return aliases;
}

TEST(DelayProxy, ForwardsASessionInOrderWithItsDelayAndPassesTheEndOn) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, {"--failed-login-delay", "0"}));
    bench::DelayProxy proxy;
    ASSERT_TRUE(proxy.Start(daemon.Port(), std::chrono::milliseconds(5))) << proxy.Error();

    Installation directLocal(scratch.Path() + "direct/");
    TCommUnit directLink;
    ASSERT_TRUE(ConnectAndLogIn(directLink, daemon.Port()));
    RemoteStore direct(directLocal, directLink);
    const std::vector<std::string> expected = Aliases(direct);
    ASSERT_GE(expected.size(), 2u);

    Installation delayedLocal(scratch.Path() + "delayed/");
    TCommUnit delayedLink;
    ASSERT_TRUE(ConnectAndLogIn(delayedLink, proxy.Port()));
    RemoteStore delayed(delayedLocal, delayedLink);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Aliases(delayed), expected);
    // However many requests the client sends ahead, no reply comes before
    // its request and the reply have each waited out the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, proxy.RoundTrip());
    EXPECT_EQ(proxy.Connections(), 1);

    // The service ends: the client through the proxy learns it.
    daemon.Stop();
    EXPECT_FALSE(delayedLink.Exchange(LinkBuffer::Request(LinkCommand::ReadSettings)));
    EXPECT_FALSE(delayedLink.LinkIsUp());
    proxy.Stop();
}

} // namespace
} // namespace kestrova::test
