#include "controld/ControlService.h"

#include "controld/ImapFolderAnswer.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"
#include "remote/link/ReadAheadStream.h"
#include "store/history/JournalActor.h"
#include "store/install/Installation.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

using remote::FrameRead;
using remote::LinkBuffer;
using remote::LinkCommand;

ControlService::ControlService(Installation& installation, SessionLog& log, ServiceLimits limits)
    : installation_(installation), log_(log), limits_(limits), server_(installation),
      throttle_(limits.throttle) {
    server_.FixFileDirectories();
    server_.SetExtraCommands([this](LinkCommand command, const LinkBuffer& request) {
        return AnswerImapFolders(installation_, command, request);
    });
}

int ControlService::Listen(const std::string& address, int port, std::string& error,
                           const remote::TlsServerContext* tls) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The queue of connections not accepted yet holds at least as many as
    // the service serves at once, so a burst is not met by SYN retries.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, std::max(128, limits_.maxPending + limits_.maxSessions)) != 0) {
        error = std::strerror(errno);
        ::close(listener);
        return -1;
    }
    socklen_t length = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    listeners_.push_back(Listener{listener, tls});
    return ntohs(local.sin_port);
}

void ControlService::Run() {
    std::vector<pollfd> waiting;
    for (const Listener& listener : listeners_)
        waiting.push_back(pollfd{listener.fd, POLLIN, 0});
    for (;;) {
        // Sleeps until a connection arrives on any listener.
        if (::poll(waiting.data(), waiting.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (!(waiting[i].revents & POLLIN))
                continue;
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(waiting[i].fd, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: the waiting connections stay
                    // queued until some close, instead of spinning on them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            // Replies go out whole at once, without waiting for
            // acknowledgements.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            Admit(fd, text, std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)),
                  listeners_[i].tls);
        }
    }
}

void ControlService::EvictLocked(ConnectionList::iterator victim, const char* why) {
    victim->evicted = true;
    victim->pending = false;
    --pending_;
    if (--pendingFrom_[victim->address] <= 0)
        pendingFrom_.erase(victim->address);
    // The owner's wait ends at once; it closes the descriptor itself.
    ::shutdown(victim->fd, SHUT_RDWR);
    LogRefusal(victim->address, std::string("dropped a connection that had not logged in: ") + why);
}

void ControlService::Admit(int fd, const std::string& address, const std::string& peer,
                           const remote::TlsServerContext* tls) {
    ConnectionList::iterator added;
    {
        std::lock_guard guard(mutex_);
        const auto oldestPending = [this](const std::string* from) {
            for (auto it = connections_.begin(); it != connections_.end(); ++it) {
                if (it->pending && (!from || it->address == *from))
                    return it;
            }
            return connections_.end();
        };
        // A full pool takes the newcomer and lets the oldest waiting
        // connection go: whoever holds connections open without logging in
        // cannot keep the next client out.
        const auto from = pendingFrom_.find(address);
        if (from != pendingFrom_.end() && from->second >= limits_.maxPendingPerAddress) {
            if (auto victim = oldestPending(&address); victim != connections_.end())
                EvictLocked(victim, "too many from this address");
        } else if (pending_ >= limits_.maxPending) {
            if (auto victim = oldestPending(nullptr); victim != connections_.end())
                EvictLocked(victim, "too many connections waiting for a log-in");
        }
        connections_.push_back(Connection{fd, address, true, false});
        added = std::prev(connections_.end());
        if (counters_)
            counters_->Connected();
        ++pending_;
        ++pendingFrom_[address];
    }
    try {
        std::thread([this, added, peer, tls] { Serve(added, peer, tls); }).detach();
    } catch (const std::exception&) {
        LogRefusal(address, "refused: no thread for the connection");
        Release(added);
    }
}

bool ControlService::Evicted(ConnectionList::iterator connection) {
    std::lock_guard guard(mutex_);
    return connection->evicted;
}

bool ControlService::Promote(ConnectionList::iterator connection) {
    std::lock_guard guard(mutex_);
    if (!connection->pending || sessions_ >= limits_.maxSessions)
        return false;
    connection->pending = false;
    --pending_;
    if (--pendingFrom_[connection->address] <= 0)
        pendingFrom_.erase(connection->address);
    ++sessions_;
    return true;
}

void ControlService::Release(ConnectionList::iterator connection) {
    int fd = -1;
    {
        std::lock_guard guard(mutex_);
        if (connection->pending) {
            --pending_;
            if (--pendingFrom_[connection->address] <= 0)
                pendingFrom_.erase(connection->address);
        } else if (!connection->evicted) {
            --sessions_;
        }
        fd = connection->fd;
        connections_.erase(connection);
        if (counters_)
            counters_->Disconnected();
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void ControlService::LogRefusal(const std::string& address, const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    int suppressed = 0;
    {
        std::lock_guard guard(refusalMutex_);
        if (refusals_.size() > 4096) {
            for (auto it = refusals_.begin(); it != refusals_.end();)
                it = now - it->second.logged > std::chrono::seconds(10) ? refusals_.erase(it)
                                                                        : std::next(it);
        }
        RefusalNote& note = refusals_[address + " " + text];
        if (note.logged != std::chrono::steady_clock::time_point{} &&
            now - note.logged < std::chrono::seconds(10)) {
            ++note.suppressed;
            return;
        }
        suppressed = note.suppressed;
        note.suppressed = 0;
        note.logged = now;
    }
    log_.Write(address, suppressed == 0 ? text
                                        : text + " (and " + std::to_string(suppressed) +
                                              " more like it not logged)");
}

namespace {

const char* Describe(FrameRead result) {
    switch (result) {
    case FrameRead::Complete:
        return "complete";
    case FrameRead::Closed:
        return "closed by the client";
    case FrameRead::TimedOut:
        return "idle for longer than the session time-out";
    case FrameRead::Cancelled:
        return "cancelled";
    case FrameRead::TooLarge:
        return "refused: frame above the ceiling";
    case FrameRead::Malformed:
        return "refused: malformed frame";
    }
    return "?";
}

} // namespace

namespace {

remote::LinkBuffer RefusedLogIn() {
    remote::LinkBuffer reply(4);
    reply.SetI32(0, 1);
    return reply;
}

} // namespace

void ControlService::Serve(ConnectionList::iterator connection, std::string peer,
                           const remote::TlsServerContext* tls) {
    const int fd = connection->fd;
    const std::string address = connection->address;
    remote::StoreServer::Session session;
    session.peer = address;
    auto cipher = remote::CreateLinkCipher();
    std::string reason = "closed";
    const auto logInBy =
        remote::LinkClock::now() + std::chrono::milliseconds(limits_.loginTimeoutMs);
    // A connection is logged once it sends a request that reads as one;
    // what ends before that goes to the rate-limited log of refusals, so a
    // flood of connections cannot flood the log.
    std::string connected = "connected";
    bool announced = false;
    std::unique_ptr<remote::LinkStream> stream;
    if (tls) {
        // The handshake counts against the log-in time-out.
        std::string error;
        auto secured = tls->Accept(fd, logInBy, error);
        if (!secured) {
            LogRefusal(address, "refused: " + error);
            Release(connection);
            return;
        }
        connected += " (" + secured->Protocol() + ")";
        stream = std::move(secured);
    } else {
        stream = std::make_unique<remote::PlainStream>(fd);
    }
    // Requests are read ahead, and the replies to a burst of pipelined
    // requests go out together once the last request of the burst has been
    // answered (or 256 KiB of them are waiting): a run of a window of
    // requests costs a few system calls rather than several per request.
    // Every reply still follows its request's order, and nothing waits for
    // the client: a reply is held back only while the whole next request is
    // already here to be answered.
    auto readAhead = std::make_unique<remote::ReadAheadStream>(std::move(stream));
    const remote::ReadAheadStream& requests = *readAhead;
    stream = std::move(readAhead);
    std::string unsent;
    const auto sendHeldReplies = [&] {
        remote::FrameWriteOptions writing;
        writing.pieceBudgetMs = limits_.writeTimeoutMs;
        writing.deadline = remote::LinkClock::now() +
                           std::chrono::milliseconds(limits_.writeTimeoutMs) +
                           std::chrono::milliseconds(unsent.size() / 16); // 16 KiB/s
        const remote::FrameWrite written = remote::WriteFrameBytes(*stream, unsent, writing);
        if (counters_ && written == remote::FrameWrite::Complete)
            counters_->BytesOut(unsent.size());
        unsent.clear();
        return written;
    };
    for (;;) {
        std::string frame;
        remote::FrameReadOptions options;
        options.pollBudgetMs = server_.LinkTimeoutMs();
        options.pieceSize = 4096;
        if (!session.loggedIn) {
            // Before the log-in: small frames only, and one total deadline
            // that no trickle of bytes can push back.
            options.ceiling = limits_.preLoginFrameLimit;
            options.deadline = logInBy;
        }
        const FrameRead read = remote::ReadFrame(*stream, frame, options);
        if (counters_)
            counters_->BytesIn(frame.size());
        if (read != FrameRead::Complete) {
            reason = Describe(read);
            if (!session.loggedIn) {
                if (read == FrameRead::TimedOut)
                    reason = "closed: no log-in within the log-in time-out";
                if (read == FrameRead::TooLarge)
                    reason = "refused: a frame above the log-in's size before the log-in";
            }
            break;
        }
        // Before the log-in a compressed frame may not inflate beyond a
        // log-in request either.
        auto plain =
            remote::OpenFrame(*cipher, frame, session.compression,
                              session.loggedIn ? remote::kMaxPayloadLength : std::size_t{4096});
        if (!plain || plain->size() < 4) {
            reason = "refused: a request that cannot be read";
            break;
        }
        if (!announced) {
            log_.Write(peer, connected);
            announced = true;
        }
        const LinkBuffer request(*plain);
        const int32_t code = request.I32(0);
        const bool wasLoggedIn = session.loggedIn;
        const bool logIn = code == static_cast<int32_t>(LinkCommand::LogIn) && !wasLoggedIn;
        std::optional<LinkBuffer> reply;
        if (logIn) {
            const std::string account = request.Text(4);
            const LoginThrottle::Ticket ticket = throttle_.Begin(address, account, logInBy);
            if (ticket.verdict == LoginThrottle::Verdict::DeadlinePassed) {
                reason = "closed: no log-in within the log-in time-out";
                break;
            }
            if (ticket.verdict != LoginThrottle::Verdict::Proceed) {
                const std::string why = ticket.verdict == LoginThrottle::Verdict::AddressBlocked
                                            ? "too many failed log-ins from this address"
                                            : "too many failed log-ins to this account";
                LogRefusal(address, "log-in " + account + " refused for a while: " + why);
                reply = RefusedLogIn();
            } else if (Evicted(connection)) {
                // Pushed out while waiting for its turn: no attempt.
                throttle_.Abandon(address, account, ticket);
                reason = "closed";
                break;
            } else {
                reply = server_.Answer(session, request);
                // A full session pool is no failed guess.
                const bool credentialsAccepted = session.loggedIn;
                if (session.loggedIn && !Promote(connection)) {
                    session.loggedIn = false;
                    session.user.clear();
                    reply = RefusedLogIn();
                    LogRefusal(address, "log-in " + account + " refused: too many sessions");
                } else {
                    log_.Write(peer,
                               "log-in " + account + (session.loggedIn ? " accepted" : " refused"));
                }
                // The address's turn includes the delay of a failure.
                if (session.delay.count() > 0)
                    std::this_thread::sleep_for(session.delay);
                throttle_.Finish(address, account, ticket, credentialsAccepted);
            }
        } else {
            // What the command changes is the session's administrator's.
            const ScopedJournalActor actor({session.user, "kestrova-controld", address});
            reply = server_.Answer(session, request);
            if (!reply) {
                reason = "refused: command " + std::to_string(code) + " before the log-in";
                break;
            }
            if (wasLoggedIn) {
                const remote::CommandEntry* entry = remote::FindCommand(code);
                log_.Write(peer, (session.user.empty() ? std::string() : session.user + " ") +
                                     "command " + std::to_string(code) + " (" +
                                     std::string(entry ? entry->purpose : "unknown") + ") status " +
                                     std::to_string(reply->I32(0)));
            }
            if (session.delay.count() > 0)
                std::this_thread::sleep_for(session.delay);
        }
        unsent += remote::SealFrame(*cipher, reply->View(), session.compression);
        if (code == static_cast<int32_t>(LinkCommand::NegotiateCompression) && reply->I32(0) == 0)
            session.compression = reply->U8(4) != 0;
        const bool holdBack = wasLoggedIn && session.loggedIn && requests.FrameReady() &&
                              unsent.size() < 256u * 1024u;
        if (holdBack)
            continue;
        const remote::FrameWrite written = sendHeldReplies();
        if (written != remote::FrameWrite::Complete) {
            reason = written == remote::FrameWrite::TimedOut
                         ? "closed: the client did not take the reply in time"
                         : "closed: the reply could not be sent";
            break;
        }
        if (logIn && !session.loggedIn) {
            reason = "closed after a refused log-in";
            break;
        }
    }
    // Replies held back for a burst whose next request could not be read
    // still go to the client, which asked for them.
    if (!unsent.empty())
        (void)sendHeldReplies();
    session.listing.Close();
    const bool evicted = Evicted(connection);
    if (evicted)
        reason = "closed: dropped to make room for a newer connection";
    // Logged before the connection closes: whoever sees the end finds the line.
    if (announced)
        log_.Write(peer, (session.user.empty() ? std::string() : session.user + " ") + reason);
    else if (!evicted) // the eviction was logged already
        LogRefusal(address, reason);
    stream.reset();
    Release(connection);
}

} // namespace kestrova::controld
