// The client's connect: a server whose queue of connections is full drops
// the SYNs, as a host behind a silent firewall does; the attempt ends by the
// budget or by Cancel instead of the kernel's two minutes of retries. A name
// lookup that does not answer is given up the same way. The TLS handshake
// with a server that never answers honours Cancel too.

#include "remote/link/LinkConnect.h"

#include "remote/link/CommUnit.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::remote {
namespace {

// A loopback listener. With `full`, its queue of connections not accepted
// yet is filled, so the kernel drops every further SYN.
class Listener {
public:
    explicit Listener(bool full) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, full ? 0 : 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Connections that nobody accepts fill the queue; the first one the
        // kernel no longer completes shows that it is full.
        for (int i = 0; full && i < 16 && !full_; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd p{client, POLLOUT, 0};
            full_ = ::poll(&p, 1, 500) == 0;
        }
    }
    ~Listener() {
        for (const int fd : fillers_)
            ::close(fd);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return port_; }
    bool Full() const { return full_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// A name lookup that answers only when it is released: a DNS server that
// does not answer. Counts the lookups that have ended.
class StalledResolver {
public:
    HostResolver Function() {
        auto state = state_;
        return [state](const std::string&) -> std::optional<in_addr> {
            std::unique_lock guard(state->mutex);
            state->wake.wait(guard, [&state] { return state->released; });
            ++state->ended;
            state->wake.notify_all();
            in_addr loopback{};
            loopback.s_addr = htonl(INADDR_LOOPBACK);
            return loopback;
        };
    }
    // Lets every lookup answer and waits until `count` of them have.
    bool ReleaseAndWait(int count) {
        std::unique_lock guard(state_->mutex);
        state_->released = true;
        state_->wake.notify_all();
        return state_->wake.wait_for(guard, std::chrono::seconds(60),
                                     [this, count] { return state_->ended >= count; });
    }
    ~StalledResolver() { ReleaseAndWait(0); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        int ended = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Options that cancel on the keep-alive's `cancelAt`-th run (never when 0),
// as the console's Cancel button is pressed while its events are processed.
struct Canceller {
    int keepAlives = 0;
    int cancelAt = 0;
    bool cancel = false;

    ConnectOptions Options(int32_t budgetMs) {
        ConnectOptions options;
        options.budgetMs = budgetMs;
        options.cancelled = [this] {
            return cancel;
        };
        options.keepAlive = [this] {
            if (++keepAlives == cancelAt)
                cancel = true;
        };
        return options;
    }
};

TEST(LinkConnect, AServerThatDropsTheSynEndsByTheBudgetOrByCancel) {
    Listener silent(true);
    ASSERT_TRUE(silent.Full());
    {
        Canceller waiting;
        const ConnectResult result =
            ConnectToHost("127.0.0.1", silent.Port(), waiting.Options(300));
        EXPECT_EQ(result.outcome, ConnectOutcome::TimedOut);
        EXPECT_EQ(result.fd, -1);
        EXPECT_NE(result.failure.find("within 300 ms"), std::string::npos) << result.failure;
        EXPECT_GT(waiting.keepAlives, 0); // the window stayed alive meanwhile
    }
    {
        Canceller waiting{0, 5};
        const ConnectResult result =
            ConnectToHost("127.0.0.1", silent.Port(), waiting.Options(600000));
        EXPECT_EQ(result.outcome, ConnectOutcome::Cancelled);
        EXPECT_EQ(result.fd, -1);
        EXPECT_EQ(waiting.keepAlives, 5);
    }
}

TEST(LinkConnect, ALookupThatDoesNotAnswerIsGivenUpAndItsAnswerDropped) {
    Listener open(false);
    StalledResolver resolver;
    Canceller byCancel{0, 4};
    ConnectOptions cancelled = byCancel.Options(600000);
    cancelled.resolve = resolver.Function();
    const ConnectResult first = ConnectToHost("stalled.test", open.Port(), cancelled);
    EXPECT_EQ(first.outcome, ConnectOutcome::Cancelled);
    EXPECT_NE(first.failure.find("looking up stalled.test"), std::string::npos) << first.failure;

    Canceller byBudget;
    ConnectOptions timed = byBudget.Options(200);
    timed.resolve = resolver.Function();
    const ConnectResult second = ConnectToHost("stalled.test", open.Port(), timed);
    EXPECT_EQ(second.outcome, ConnectOutcome::TimedOut);
    EXPECT_NE(second.failure.find("looking up stalled.test took longer than 200 ms"),
              std::string::npos)
        << second.failure;
    EXPECT_EQ(second.fd, -1);

    // The two lookups end later by themselves; nothing waits for them.
    EXPECT_TRUE(resolver.ReleaseAndWait(2));

    // A lookup that answers in time connects; one that finds nothing says so.
    ConnectOptions answering;
    answering.resolve = [](const std::string&) -> std::optional<in_addr> {
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        return loopback;
    };
    const ConnectResult third = ConnectToHost("answering.test", open.Port(), answering);
    EXPECT_EQ(third.outcome, ConnectOutcome::Connected);
    ASSERT_GE(third.fd, 0);
    ::close(third.fd);
    ConnectOptions unknown;
    unknown.resolve = [](const std::string&) {
        return std::optional<in_addr>();
    };
    const ConnectResult fourth = ConnectToHost("unknown.test", open.Port(), unknown);
    EXPECT_EQ(fourth.outcome, ConnectOutcome::UnknownHost);
    EXPECT_EQ(fourth.failure, "cannot find the host unknown.test");
}

TEST(LinkConnect, ARefusedConnectFailsAtOnceAndALiveOneGivesABlockingSocket) {
    int port = 0;
    {
        Listener closed(false);
        port = closed.Port();
    } // nobody listens there any more
    const ConnectResult refused = ConnectToHost("127.0.0.1", port, {});
    EXPECT_EQ(refused.outcome, ConnectOutcome::Failed);
    EXPECT_EQ(refused.fd, -1);
    EXPECT_FALSE(refused.failure.empty());

    Listener open(false);
    const ConnectResult connected = ConnectToHost("localhost", open.Port(), {});
    ASSERT_EQ(connected.outcome, ConnectOutcome::Connected) << connected.failure;
    EXPECT_EQ(::fcntl(connected.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(connected.fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(connected.fd);
}

// The link itself: its keep-alive runs and its Cancel flag is honoured while
// it connects and while a TLS handshake waits for a server that says nothing.
TEST(LinkConnect, TheLinkHonoursCancelWhileConnectingAndDuringTheHandshake) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS handshake" : "connect");
        // A full queue drops the SYN; an open one completes the TCP
        // connection, after which the server never answers the handshake.
        Listener server(!tls);
        ASSERT_TRUE(tls || server.Full());
        TCommUnit link;
        link.SetPollBudgetMs(600000);
        if (tls) {
            TCommUnit::TlsSettings settings;
            settings.enabled = true;
            settings.verify = [](const std::string&, int, const std::string&, std::string&) {
                return true;
            };
            link.SetTls(std::move(settings));
        }
        int keepAlives = 0;
        link.SetKeepAlive([&] {
            if (++keepAlives == 5) {
                link.SetCancel(true);
                link.CloseLink();
            }
        });
        EXPECT_FALSE(link.OpenLink("127.0.0.1", server.Port()));
        EXPECT_TRUE(link.Cancelled());
        EXPECT_GE(keepAlives, 5);
        EXPECT_FALSE(link.LinkIsUp());
    }
}

} // namespace
} // namespace kestrova::remote
