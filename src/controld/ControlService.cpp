#include "controld/ControlService.h"

#include "controld/Acceptor.h"
#include "controld/HealthAnswer.h"
#include "controld/ImapFolderAnswer.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkFrame.h"
#include "remote/link/ReadAheadStream.h"
#include "remote/link/RightsWithdrawn.h"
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

namespace {

// Whether the client has sent bytes not read yet (not the end of the
// connection).
bool BytesWaiting(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

} // namespace

using remote::FrameRead;
using remote::LinkBuffer;
using remote::LinkCommand;

ControlService::ControlService(Installation& installation, SessionLog& log, ServiceLimits limits)
    : installation_(installation), log_(log), limits_(limits), server_(installation),
      throttle_(limits.throttle) {
    server_.FixFileDirectories();
    server_.SetExtraCommands([this](LinkCommand command, const LinkBuffer& request) {
        if (command == LinkCommand::HealthFigures)
            return AnswerHealthFigures(health_);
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
    Acceptor acceptor(SOCK_NONBLOCK);
    for (const Listener& listener : listeners_)
        acceptor.Add(listener.fd);
    acceptor.SetNote([this](const std::string& text) {
        log_.Write("-", text.empty() ? std::string("accepting connections again") : text);
    });
    acceptor.Run([this](const Acceptor::Accepted& accepted) {
        // Replies go out whole at once, without waiting for
        // acknowledgements.
        const int on = 1;
        ::setsockopt(accepted.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in peer{};
        std::memcpy(&peer, &accepted.peer, std::min<std::size_t>(sizeof peer, accepted.peerLength));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        Admit(accepted.fd, text, std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)),
              listeners_[accepted.listener].tls);
    });
}

void ControlService::LeavePendingLocked(Connection& connection) {
    PendingPool& pool = pools_[connection.asked ? 1 : 0];
    --pool.count;
    if (--pool.from[connection.address] <= 0)
        pool.from.erase(connection.address);
    connection.pending = false;
    connection.asked = false;
}

void ControlService::EvictLocked(ConnectionList::iterator victim, const char* why) {
    LeavePendingLocked(*victim);
    victim->evicted = true;
    // The owner's wait ends at once; it closes the descriptor itself.
    ::shutdown(victim->fd, SHUT_RDWR);
    LogRefusal(victim->address, std::string("dropped a connection that had not logged in: ") + why);
}

void ControlService::MakeRoomLocked(bool asked, const std::string& address,
                                    ConnectionList::iterator keep) {
    // Connections that asked for a log-in have half the pool's size again.
    const int capacity = asked ? std::max(1, limits_.maxPending / 2) : limits_.maxPending;
    const PendingPool& pool = pools_[asked ? 1 : 0];
    // The oldest of those that came least far. Whether bytes have arrived
    // is asked of the socket itself, so a client is not taken for silent
    // only because its thread has not run yet.
    const auto oldest = [&](const std::string* from) {
        auto found = connections_.end();
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it == keep || !it->pending || it->asked != asked || (from && it->address != *from))
                continue;
            if (it->heard == 0 && BytesWaiting(it->fd))
                it->heard = 1;
            if (it->heard == 0)
                return it;
            if (found == connections_.end() || it->heard < found->heard)
                found = it;
        }
        return found;
    };
    // A full pool takes the newcomer and lets the oldest waiting
    // connection go: whoever holds connections open without logging in
    // cannot keep the next client out.
    const auto from = pool.from.find(address);
    if (from != pool.from.end() && from->second >= limits_.maxPendingPerAddress) {
        if (auto victim = oldest(&address); victim != connections_.end())
            EvictLocked(victim, "too many from this address");
    } else if (pool.count >= capacity) {
        if (auto victim = oldest(nullptr); victim != connections_.end())
            EvictLocked(victim, asked ? "too many log-ins waiting for their turn"
                                      : "too many connections waiting for a log-in");
    }
}

void ControlService::Admit(int fd, const std::string& address, const std::string& peer,
                           const remote::TlsServerContext* tls) {
    ConnectionList::iterator added;
    {
        std::lock_guard guard(mutex_);
        MakeRoomLocked(false, address, connections_.end());
        connections_.push_back(Connection{fd, address, true, 0, false, false});
        added = std::prev(connections_.end());
        if (counters_)
            counters_->Connected();
        ++pools_[0].count;
        ++pools_[0].from[address];
    }
    try {
        std::thread([this, added, peer, tls] { Serve(added, peer, tls); }).detach();
    } catch (const std::exception&) {
        LogRefusal(address, "refused: no thread for the connection");
        Release(added);
    }
}

void ControlService::MarkAsked(ConnectionList::iterator connection) {
    std::lock_guard guard(mutex_);
    if (!connection->pending || connection->asked)
        return;
    MakeRoomLocked(true, connection->address, connection);
    LeavePendingLocked(*connection);
    connection->pending = true;
    connection->asked = true;
    ++pools_[1].count;
    ++pools_[1].from[connection->address];
}

void ControlService::MarkHeard(ConnectionList::iterator connection, int heard) {
    std::lock_guard guard(mutex_);
    connection->heard = std::max(connection->heard, heard);
}

bool ControlService::Evicted(ConnectionList::iterator connection) {
    std::lock_guard guard(mutex_);
    return connection->evicted;
}

bool ControlService::Promote(ConnectionList::iterator connection) {
    std::lock_guard guard(mutex_);
    if (!connection->pending || sessions_ >= limits_.maxSessions)
        return false;
    LeavePendingLocked(*connection);
    ++sessions_;
    return true;
}

void ControlService::Release(ConnectionList::iterator connection) {
    int fd = -1;
    {
        std::lock_guard guard(mutex_);
        if (connection->pending)
            LeavePendingLocked(*connection);
        else if (!connection->evicted)
            --sessions_;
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

// Refused without a look at the password: the address failed too often at
// the account. Clients that know only "refused" read it as one.
remote::LinkBuffer BrakedLogIn(std::chrono::seconds retryAfter) {
    namespace L = remote::layout::LogIn;
    remote::LinkBuffer reply(L::BrakedSize);
    reply.SetI32(0, L::BrakedStatus);
    reply.SetI32(L::RetryAfter, static_cast<int32_t>(std::max<int64_t>(1, retryAfter.count())));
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
    {
        // The first bytes, within the log-in time-out: from then on the
        // connection goes after those that have sent nothing.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              logInBy - remote::LinkClock::now())
                              .count();
        pollfd first{fd, POLLIN, 0};
        if (left > 0 && ::poll(&first, 1, static_cast<int>(left)) > 0 && BytesWaiting(fd))
            MarkHeard(connection, 1);
    }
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
        MarkHeard(connection, 2);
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
    bool rightsWithdrawn = false;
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
            MarkHeard(connection, 2);
        }
        const LinkBuffer request(*plain);
        const int32_t code = request.I32(0);
        const bool wasLoggedIn = session.loggedIn;
        const bool logIn = code == static_cast<int32_t>(LinkCommand::LogIn) && !wasLoggedIn;
        std::optional<LinkBuffer> reply;
        if (logIn) {
            const std::string account = request.Text(remote::layout::LogIn::Name);
            // Counted under the account the log-in will look for, however
            // the name is padded or spelled.
            const std::string accountKey = server_.LoginAccountKey(account);
            MarkAsked(connection);
            const LoginThrottle::Ticket ticket = throttle_.Begin(address, accountKey, logInBy);
            if (ticket.verdict == LoginThrottle::Verdict::DeadlinePassed) {
                reason = "closed: no log-in within the log-in time-out";
                break;
            }
            if (ticket.verdict == LoginThrottle::Verdict::AddressBlocked) {
                LogRefusal(address, "log-in " + account +
                                        " refused for a while: too many failed log-ins from "
                                        "this address");
                if (counters_)
                    counters_->LoginFailed();
                reply = BrakedLogIn(ticket.retryAfter);
            } else if (Evicted(connection)) {
                // Pushed out while waiting for its turn: no attempt.
                throttle_.Abandon(address, accountKey, ticket);
                reason = "closed";
                break;
            } else {
                if (ticket.accountTurn)
                    LogRefusal(address, "log-in to " + accountKey +
                                            " took its turn: too many failed log-ins to this "
                                            "account");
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
                if (!credentialsAccepted && counters_)
                    counters_->LoginFailed();
                // The address's turn includes the delay of a failure.
                if (session.delay.count() > 0)
                    std::this_thread::sleep_for(session.delay);
                throttle_.Finish(address, accountKey, ticket, credentialsAccepted);
            }
        } else if (std::string withdrawn;
                   wasLoggedIn && !server_.AccountStillAllowed(session, withdrawn)) {
            // The administrator lost the right to this session since the
            // log-in: the command is not answered, the client is told why,
            // and the session ends.
            log_.Write(peer, session.user + " command " + std::to_string(code) +
                                 " refused: administrator rights withdrawn (" + withdrawn + ")");
            reply = remote::RightsWithdrawnNotice();
            session.loggedIn = false;
            rightsWithdrawn = true;
        } else {
            // What the command changes is the session's administrator's.
            session.writes = WriteContext{{session.user, "kestrova-controld", address}};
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
        if (rightsWithdrawn) {
            reason = "closed: administrator rights withdrawn";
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
