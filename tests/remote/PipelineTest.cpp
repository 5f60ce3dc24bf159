// Pipelined runs on the link, against a real kestrova-controld through a
// proxy on loopback that counts the frames going each way and the round trips
// the client waited for; the same proxy can end the connection or hold the
// replies back in the middle of a run.

#include "AccountBuilders.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <thread>

namespace kestrova::test {
namespace {

using remote::LinkBuffer;
using remote::LinkCommand;
using remote::TCommUnit;

// Forwards one connection at a time between a client and `target`, reading
// the length words of the frames each way. A round trip is counted when a
// request starts while every request before it has its reply: the client
// could not have sent it before the server answered.
class CountingProxy {
public:
    explicit CountingProxy(int target) : target_(target) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 4);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CountingProxy() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int Port() const { return port_; }

    // From the next connection on: after this many replies, end both sides
    // of the connection, or stop passing the server's bytes on.
    void CloseAfterReplies(int replies) { closeAfter_ = replies; }
    void HoldAfterReplies(int replies) { holdAfter_ = replies; }

    void ResetCounts() {
        requests_ = 0;
        replies_ = 0;
        turns_ = 0;
    }
    int Requests() const { return requests_; }
    int Replies() const { return replies_; }
    int Turns() const { return turns_; }

private:
    // The frames of one direction; `onEnd` gets the offset just past each
    // frame's last byte in the chunk and returns false to stop there.
    struct Frames {
        std::string header;
        uint32_t left = 0;

        template <class Start, class End>
        std::size_t Walk(const char* data, std::size_t size, Start onStart, End onEnd) {
            std::size_t at = 0;
            while (at < size) {
                if (left == 0 && header.size() < 4) {
                    if (header.empty())
                        onStart();
                    header += data[at++];
                    if (header.size() == 4) {
                        left = remote::FrameLength(header) - 4;
                        if (left == 0)
                            header.clear();
                    }
                    continue;
                }
                const std::size_t n = std::min<std::size_t>(left, size - at);
                at += n;
                left -= static_cast<uint32_t>(n);
                if (left == 0) {
                    header.clear();
                    if (!onEnd(at))
                        return at;
                }
            }
            return at;
        }
    };

    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0)
                continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                Relay(client, server);
            close(server);
            close(client);
        }
    }

    void Relay(int client, int server) {
        Frames up;
        Frames down;
        int connectionReplies = 0;
        bool holding = false;
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            pollfd fds[2] = {{client, POLLIN, 0},
                             {server, static_cast<short>(holding ? 0 : POLLIN), 0}};
            if (poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents) {
                const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                up.Walk(
                    buffer.data(), static_cast<std::size_t>(n),
                    [&] {
                        if (requests_ == replies_)
                            ++turns_;
                    },
                    [&](std::size_t) {
                        ++requests_;
                        return true;
                    });
                if (!SendAll(server, buffer.data(), static_cast<std::size_t>(n)))
                    return;
            }
            if (!holding && fds[1].revents) {
                const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                bool cut = false;
                const std::size_t pass = down.Walk(
                    buffer.data(), static_cast<std::size_t>(n), [] {},
                    [&](std::size_t) {
                        ++replies_;
                        ++connectionReplies;
                        if (connectionReplies == closeAfter_)
                            cut = true;
                        if (connectionReplies == holdAfter_)
                            holding = true;
                        return !cut && !holding;
                    });
                if (!SendAll(client, buffer.data(), pass))
                    return;
                if (cut) {
                    shutdown(client, SHUT_RDWR);
                    shutdown(server, SHUT_RDWR);
                    return;
                }
            }
        }
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> closeAfter_{-1};
    std::atomic<int> holdAfter_{-1};
    std::atomic<int> requests_{0};
    std::atomic<int> replies_{0};
    std::atomic<int> turns_{0};
    std::thread thread_;
};

constexpr const char* kBigDomain = "big.test";
constexpr int kBigAccounts = 5000;
constexpr int kDomains = 20;

std::string BigAlias(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "u%04d", i);
    return text;
}

// One served installation for the whole suite: the demo, grown to 20
// domains, one of them with 5000 accounts written straight into its file.
class Pipeline : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir;
        served_ = MakeDemoInstallation(*scratch_, "served");
        ASSERT_FALSE(served_.empty());
        ASSERT_EQ(RunAdmin(*scratch_, {"--install", served_, "domain", "add", kBigDomain}).exitCode,
                  0);
        // The demo's two domains and big.test, then the rest.
        for (int i = 3; i < kDomains; ++i) {
            ASSERT_EQ(RunAdmin(*scratch_, {"--install", served_, "domain", "add",
                                           "d" + std::to_string(i) + ".test"})
                          .exitCode,
                      0);
        }
        const std::string users = served_ + "config/" + kBigDomain + "/users.cfg";
        std::filesystem::create_directories(std::filesystem::path(users).parent_path());
        std::string bytes;
        for (int i = 0; i < kBigAccounts; ++i) {
            TAccountRecord record = User(BigAlias(i), BigAlias(i), "pw" + std::to_string(i));
            ScrambleRecord(record.Data(), AccountRecordSize, 0);
            bytes.append(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
        }
        std::ofstream(users, std::ios::binary) << bytes;
        daemon_ = new ControldProcess;
        ASSERT_TRUE(daemon_->Start(served_));
        password_ = scratch_->Write("password.txt", std::string(kDemoAdminPassword) + "\n");
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete scratch_;
    }

    RunResult Admin(int port, std::vector<std::string> args) {
        std::vector<std::string> all = {"--remote",        "127.0.0.1:" + std::to_string(port),
                                        "--user",          kDemoAdmin,
                                        "--password-file", password_};
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(*scratch_, all);
    }

    static ScratchDir* scratch_;
    static std::string served_;
    static std::string password_;
    static ControldProcess* daemon_;
};

ScratchDir* Pipeline::scratch_ = nullptr;
std::string Pipeline::served_;
std::string Pipeline::password_;
ControldProcess* Pipeline::daemon_ = nullptr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_F(Pipeline, TheCommandLineWaitsForAFewRoundTripsNotOnePerRecord) {
    CountingProxy proxy(daemon_->Port());
    struct Case {
        std::vector<std::string> args;
        int maxTurns;
        int maxRequests;
    };
    // Compression and log-in, then the settings with the domain table; then
    // the listing's open and one run of the page with its close; the lookup;
    // or every domain's bindings and settings in one run.
    const Case cases[] = {
        {{"account", "list", kBigDomain, "--count", "1000"}, 5, 2 + 2 + 1 + 1000 + 1},
        {{"account", "show", BigAlias(kBigAccounts - 1) + "@" + kBigDomain}, 4, 2 + 2 + 1},
        {{"account", "show", BigAlias(1) + "@" + kBigDomain}, 4, 2 + 2 + 1},
        {{"domain", "list"}, 4, 2 + 2 + 2 * kDomains},
    };
    for (const Case& c : cases) {
        proxy.ResetCounts();
        const RunResult run = Admin(proxy.Port(), c.args);
        std::string command;
        for (const std::string& arg : c.args)
            command += arg + " ";
        SCOPED_TRACE(command);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::cout << "[ figures  ] " << command << ": " << proxy.Turns() << " round trips, "
                  << proxy.Requests() << " requests\n";
        EXPECT_LE(proxy.Turns(), c.maxTurns);
        EXPECT_LE(proxy.Requests(), c.maxRequests);
        EXPECT_EQ(proxy.Requests(), proxy.Replies()); // nothing left unanswered
        if (c.args[1] == "list" && c.args[0] == "account") {
            const auto lines = Lines(run.out);
            ASSERT_EQ(lines.size(), 1000u);
            EXPECT_EQ(lines.front().substr(0, 8), "0\tuser\tu");
            EXPECT_NE(lines.back().find(BigAlias(999)), std::string::npos) << lines.back();
        } else if (c.args[1] == "show") {
            const std::string alias = c.args[2].substr(0, c.args[2].find('@'));
            const std::string position = std::to_string(std::stoi(alias.substr(1)));
            EXPECT_NE(run.out.find("Position\t" + position + "\n"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(Lines(run.out).size(), static_cast<std::size_t>(kDomains));
        }
    }
}

// The records of a whole listing (or of a page of `limit`), as "position
// alias" lines.
std::string ListAll(remote::RemoteStore& store, const std::string& domain, int32_t skip = 0,
                    int32_t limit = 0) {
    AccountListing listing;
    AccountListingOptions options = AccountListingOptions::Skipping(skip);
    options.limit = limit;
    if (!store.OpenAccounts(domain, listing, options))
        return "open failed";
    std::string text = "total " + std::to_string(listing.Total()) + "\n";
    int32_t read = 0;
    while ((limit == 0 || read++ < limit) && listing.Next())
        text += std::to_string(listing.Position()) + " " + listing.Record().Alias() + "\n";
    if (listing.Failed())
        text += "failed: " + listing.FailureMessage() + "\n";
    return text;
}

TEST_F(Pipeline, OneAtATimeAndPipelinedReadTheSameRecords) {
    CountingProxy proxy(daemon_->Port());
    std::string seen[2];
    int turns[2] = {0, 0};
    const std::size_t windows[2] = {1, TCommUnit::kDefaultWindow};
    for (int w = 0; w < 2; ++w) {
        TCommUnit link;
        link.SetWindow(windows[w]);
        ASSERT_TRUE(ConnectAndLogIn(link, proxy.Port(), w == 0));
        Installation client(scratch_->Path() + "client/");
        remote::RemoteStore store(client, link);
        ASSERT_TRUE(store.LoadSettingsRecord());
        proxy.ResetCounts();
        seen[w] = ListAll(store, kBigDomain, 3000) + ListAll(store, kBigDomain, 4990) +
                  ListAll(store, kBigDomain, 5000) + ListAll(store, "nowhere.test") +
                  ListAll(store, kBigDomain, 1000, 1000) + ListAll(store, kBigDomain, 4990, 100);
        turns[w] = proxy.Turns();
        std::vector<remote::DomainDetails> details(static_cast<std::size_t>(kDomains));
        ASSERT_TRUE(remote::ReadDomainDetails(store, details));
        for (std::size_t i = 0; i < details.size(); ++i) {
            seen[w] += std::to_string(i) + " " + details[i].bindings + " " +
                       (details[i].configRead ? "read" : "refused") + "\n";
        }
        EXPECT_TRUE(link.LinkIsUp());
        EXPECT_EQ(link.RequestsSent(), link.RepliesRead());
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0].find("4999 u4999\n"), std::string::npos);
    // One record per round trip against a few windows of them.
    EXPECT_GE(turns[0], 2000);
    EXPECT_LE(turns[1], 30);
}

TEST_F(Pipeline, AStopInTheMiddleReadsWhatIsOwedBeforeTheNextExchange) {
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_->Port(), false)); // whole 2864-byte requests
    LinkBuffer open = LinkBuffer::Request(LinkCommand::OpenAccounts);
    open.SetText(remote::layout::OpenAccounts::Domain, kBigDomain, 95);
    // A window far larger than socket buffers: requests and replies must
    // flow at the same time.
    link.SetWindow(2048);
    std::vector<LinkBuffer> requests{open};
    requests.resize(2049, LinkBuffer::Request(LinkCommand::NextAccount));
    int handed = 0;
    ASSERT_TRUE(link.ExchangeMany(requests, [&](std::size_t index, LinkBuffer& reply) {
        ++handed;
        if (index > 0) {
            EXPECT_EQ(reply.I32(remote::layout::NextAccount::Position),
                      static_cast<int32_t>(index - 1));
        }
        return index < 1500;
    }));
    EXPECT_EQ(handed, 1501);
    EXPECT_EQ(link.RequestsSent(), link.RepliesRead());
    // The next exchange gets its own reply, not one owed to the run.
    LinkBuffer find = LinkBuffer::Request(LinkCommand::FindAccount);
    find.SetText(remote::layout::FindAccount::Address, BigAlias(4321) + "@" + kBigDomain);
    const auto found = link.Exchange(find);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->U8(remote::layout::FindAccount::ReplyFound), 1);
    EXPECT_EQ(found->I32(remote::layout::FindAccount::ReplyPosition), 4321 + 1);
    TAccountRecord record;
    std::memcpy(record.Data(), found->Data() + remote::layout::FindAccount::ReplyRecord,
                AccountRecordSize);
    EXPECT_EQ(record.Alias(), BigAlias(4321));
    EXPECT_TRUE(link.LinkIsUp());
}

TEST_F(Pipeline, AListingAsksForItsPageOrItsEndAndNoMore) {
    CountingProxy proxy(daemon_->Port());
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, proxy.Port()));
    Installation client(scratch_->Path() + "client/");
    remote::RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    struct Case {
        int32_t skip;
        int32_t limit;
        int records;  // what the listing hands out
        int requests; // 4109, the 4110s, 4111
        int turns;
    };
    const Case cases[] = {
        // A page inside the domain: one run, with the close behind it.
        {0, 1000, 1000, 1 + 1000 + 1, 2},
        // The end before the page: what is left and one more, then the close.
        {4990, 100, 10, 1 + 11 + 1, 3},
        {5000, 100, 0, 1 + 1 + 1, 3},
        // No page: runs of 64, 128, 256, 512 and the rest up to the end.
        {4000, 0, 1000, 1 + 1001 + 1, 7},
        {4990, 0, 10, 1 + 11 + 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.skip) + " limit " + std::to_string(c.limit));
        proxy.ResetCounts();
        const std::string text = ListAll(store, kBigDomain, c.skip, c.limit);
        EXPECT_EQ(Lines(text).size(), static_cast<std::size_t>(c.records + 1)) << text;
        if (c.records > 0) {
            EXPECT_NE(text.find(std::to_string(c.skip + c.records - 1) + " " +
                                BigAlias(c.skip + c.records - 1) + "\n"),
                      std::string::npos);
        }
        EXPECT_EQ(proxy.Requests(), c.requests);
        EXPECT_EQ(proxy.Replies(), c.requests);
        EXPECT_EQ(proxy.Turns(), c.turns);
    }
    EXPECT_TRUE(link.LinkIsUp());
}

TEST_F(Pipeline, TheTrailerOfARunGoesOutAfterAStopAndIsAnswered) {
    // A listing's open, 20 records asked for and its close behind them; the
    // caller stops at the end of the domain or where it says.
    const auto run = [](TCommUnit& link, int32_t skip, std::size_t stopAt) {
        LinkBuffer open = LinkBuffer::Request(LinkCommand::OpenAccounts);
        open.SetI32(remote::layout::OpenAccounts::Skip, skip);
        open.SetText(remote::layout::OpenAccounts::Domain, kBigDomain, 95);
        std::vector<LinkBuffer> requests{open};
        requests.resize(21, LinkBuffer::Request(LinkCommand::NextAccount));
        requests.push_back(LinkBuffer::Request(LinkCommand::CloseAccounts));
        std::vector<std::size_t> handed;
        // Asked on the worker about every reply but the trailer's, in order:
        // the open's first.
        const auto ends = [seen = 0](const LinkBuffer& reply) mutable {
            return seen++ > 0 && reply.U8(remote::layout::NextAccount::End) != 0;
        };
        remote::RunShape shape;
        shape.window = requests.size();
        shape.trailers = 1;
        const bool ok = link.ExchangeMany(
            requests,
            [&](std::size_t index, LinkBuffer& reply) {
                handed.push_back(index);
                EXPECT_EQ(reply.I32(0), 0) << index;
                const bool end =
                    index > 0 && index < 21 && reply.U8(remote::layout::NextAccount::End) != 0;
                return index != stopAt && !end;
            },
            ends, 0, shape);
        EXPECT_TRUE(ok) << link.LastFailure();
        return handed;
    };
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon_->Port()));
    // The domain ends after 5 records: the 6th reply says so, and the close
    // is answered all the same.
    EXPECT_EQ(run(link, kBigAccounts - 5, 99), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 21}));
    EXPECT_EQ(link.RequestsSent(), link.RepliesRead());
    // The caller stops at the third record: the close is answered all the
    // same, and the server's listing is closed (no record follows).
    const std::vector<std::size_t> handed = run(link, 0, 3);
    ASSERT_GE(handed.size(), 2u);
    EXPECT_EQ(handed.back(), 21u);
    EXPECT_EQ(handed[handed.size() - 2], 3u);
    EXPECT_EQ(link.RequestsSent(), link.RepliesRead());
    const auto next = link.Exchange(LinkBuffer::Request(LinkCommand::NextAccount));
    ASSERT_TRUE(next);
    EXPECT_NE(next->U8(remote::layout::NextAccount::End), 0);
    EXPECT_TRUE(link.LinkIsUp());
}

// The replies of a connection before its listing's records: compression and
// log-in, the settings and the domain table, the listing's open.
constexpr int kRepliesBeforeRecords = 5;

TEST_F(Pipeline, AConnectionThatEndsOrStallsInARunFailsOnceWithTheLinkDown) {
    struct Fault {
        const char* name;
        bool close;
        const char* says;
    };
    const Fault faults[] = {Fault{"closes", true, "closed the connection"},
                            Fault{"stalls", false, "no reply from the server within 300 ms"}};
    // Without a page and with one whose run carries the listing's close.
    for (const auto& [fault, limit] : {std::pair{faults[0], 0}, std::pair{faults[1], 0},
                                       std::pair{faults[0], 1000}, std::pair{faults[1], 1000}}) {
        SCOPED_TRACE(std::string(fault.name) + " limit " + std::to_string(limit));
        CountingProxy proxy(daemon_->Port());
        if (fault.close)
            proxy.CloseAfterReplies(kRepliesBeforeRecords + 40);
        else
            proxy.HoldAfterReplies(kRepliesBeforeRecords + 40);
        TCommUnit link;
        link.SetPollBudgetMs(300);
        int down = 0;
        link.SetOnLinkDown([&] { ++down; });
        ASSERT_TRUE(ConnectAndLogIn(link, proxy.Port()));
        Installation client(scratch_->Path() + "client/");
        remote::RemoteStore store(client, link);
        ASSERT_TRUE(store.LoadSettingsRecord());
        AccountListing listing;
        AccountListingOptions options;
        options.limit = limit;
        ASSERT_TRUE(store.OpenAccounts(kBigDomain, listing, options));
        int records = 0;
        while (listing.Next())
            EXPECT_EQ(listing.Position(), records++);
        // What arrived before the end is handed out, then the failure.
        EXPECT_EQ(records, 40);
        EXPECT_TRUE(listing.Failed());
        EXPECT_NE(listing.FailureMessage().find(fault.says), std::string::npos)
            << listing.FailureMessage();
        listing.Close();
        EXPECT_FALSE(link.LinkIsUp());
        // Nothing more goes out on the dead link, and it is reported once.
        EXPECT_FALSE(store.FindAccount(BigAlias(1) + "@" + kBigDomain));
        EXPECT_EQ(down, 1);
    }
}

TEST_F(Pipeline, CancelEndsAPipelinedPage) {
    CountingProxy proxy(daemon_->Port());
    // The server's replies stop reaching the client after 10 records.
    proxy.HoldAfterReplies(kRepliesBeforeRecords + 10);
    TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, proxy.Port()));
    int ticks = 0;
    link.SetKeepAlive([&] {
        if (++ticks == 50)
            link.SetCancel(true);
    });
    Installation client(scratch_->Path() + "client/");
    remote::RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    AccountListing page;
    ASSERT_TRUE(store.OpenAccounts(kBigDomain, page));
    int records = 0;
    while (page.Next())
        EXPECT_EQ(page.Position(), records++);
    EXPECT_LE(records, 10);
    EXPECT_TRUE(page.Failed());
    EXPECT_EQ(page.FailureMessage(), "cancelled");
    EXPECT_GE(ticks, 50);
    EXPECT_FALSE(link.LinkIsUp());
}

TEST_F(Pipeline, APageIsHandedOutAsItArrives) {
    CountingProxy proxy(daemon_->Port());
    // The page goes out as one run, and the server's replies stop reaching
    // the client after 10 records: those 10 are handed out while the run
    // waits for the rest, so the caller can cancel before the link's
    // time-out ends the run.
    proxy.HoldAfterReplies(kRepliesBeforeRecords + 10);
    TCommUnit link;
    link.SetPollBudgetMs(60000);
    ASSERT_TRUE(ConnectAndLogIn(link, proxy.Port()));
    Installation client(scratch_->Path() + "client/");
    remote::RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord());
    AccountListing page;
    AccountListingOptions options;
    options.limit = 1000;
    ASSERT_TRUE(store.OpenAccounts(kBigDomain, page, options));
    int records = 0;
    while (page.Next()) {
        EXPECT_EQ(page.Position(), records);
        if (++records == 10)
            link.SetCancel(true);
    }
    EXPECT_EQ(records, 10);
    EXPECT_EQ(page.FailureMessage(), "cancelled");
    EXPECT_FALSE(link.LinkIsUp());
}

} // namespace
} // namespace kestrova::test
