#include "remote/link/CommUnit.h"

#include "remote/crypto/LinkCipher.h"
#include "remote/link/TlsTransport.h"
#include "store/install/Installation.h"
#include "support/LockTable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::remote {

// --- the worker -----------------------------------------------------------------

TCommandClientThread::TCommandClientThread(TCommUnit& link, std::string request)
    : link_(link), request_(std::move(request)) {
    thread_ = std::thread([this] { Execute(); });
}

TCommandClientThread::~TCommandClientThread() {
    Terminate();
    if (thread_.joinable())
        thread_.join();
}

std::string TCommandClientThread::TakeReply() {
    return std::move(reply_);
}

void TCommandClientThread::Abort() {
    link_.BreakLink();
    Terminate();
}

void TCommandClientThread::Execute() {
    try {
        if (Terminated() || !link_.LinkIsUp()) {
            MarkFinished();
            return;
        }
        auto lock = TakeStoreLock(StoreLock::Link);
        LinkStream& stream = link_.Stream();
        // Bytes waiting before the request went out belong to no exchange (a
        // peer that sent more than it announced): the stream can no longer be
        // trusted.
        pollfd pending{stream.Fd(), POLLIN, 0};
        long stray = LinkStream::kWouldBlock;
        if (stream.Buffered() || ::poll(&pending, 1, 0) != 0) {
            // Stray bytes, the end of the connection, or (TLS) a record
            // that carries no data.
            char byte = 0;
            stray = stream.Receive(&byte, 1);
        }
        if (stray != LinkStream::kWouldBlock) {
            failure_.store(stray > 0 ? Failure::ReadUnreadable : Failure::ReadClosedEarly);
            Abort();
        } else {
            FrameWriteOptions writing;
            writing.pieceBudgetMs = link_.StallTimeoutMs();
            writing.stop = [this] {
                return Terminated() || !link_.LinkIsUp() || link_.Cancelled();
            };
            writing.progress = [this](std::size_t done, std::size_t) {
                sent_.store(done);
            };
            const FrameWrite written = WriteFrameBytes(stream, request_, writing);
            if (written != FrameWrite::Complete) {
                Failure why = written == FrameWrite::TimedOut    ? Failure::WriteStalled
                              : written == FrameWrite::Cancelled ? Failure::Cancelled
                                                                 : Failure::WriteBroken;
                if (why == Failure::WriteBroken) {
                    // A server that closed the connection (or reset it)
                    // before reading the request has not answered it.
                    char byte = 0;
                    const ssize_t peeked = ::recv(stream.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (peeked == 0 || (peeked < 0 && (errno == ECONNRESET || errno == EPIPE)))
                        why = Failure::ReadClosedEarly;
                }
                failure_.store(why);
                Abort();
            } else {
                FrameReadOptions options;
                options.pollBudgetMs = link_.PollBudgetMs();
                options.pieceSize = 4096;
                options.stop = writing.stop;
                options.progress = [this](std::size_t done, std::size_t total) {
                    replySize_.store(total);
                    received_.store(done);
                };
                switch (ReadFrame(stream, reply_, options)) {
                case FrameRead::Complete:
                    returnValue_.store(0);
                    break;
                case FrameRead::Closed:
                    failure_.store(reply_.empty() ? Failure::ReadClosedEarly
                                                  : Failure::ReadClosedMidway);
                    Abort();
                    break;
                case FrameRead::TimedOut:
                    failure_.store(Failure::ReadTimedOut);
                    Abort();
                    break;
                case FrameRead::Cancelled:
                    failure_.store(Failure::Cancelled);
                    Abort();
                    break;
                case FrameRead::TooLarge:
                case FrameRead::Malformed:
                    failure_.store(Failure::ReadUnreadable);
                    Abort();
                    break;
                }
            }
        }
    } catch (...) {
        failure_.store(Failure::WriteBroken);
        Abort();
    }
    MarkFinished();
}

void TCommandClientThread::MarkFinished() {
    {
        std::lock_guard guard(doneMutex_);
        finished_.store(true);
    }
    done_.notify_all();
}

bool TCommandClientThread::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(doneMutex_);
    return done_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

int32_t WaitForExchange(TCommandClientThread& thread, const std::function<void()>& keepAlive,
                        const ProgressCallback& progress) {
    // Wakes as soon as the reply is in, and every millisecond to keep the
    // caller's window alive when it has one.
    const auto tick = std::chrono::milliseconds(keepAlive ? 1 : 100);
    TransferProgress shown;
    shown.total = static_cast<std::size_t>(-1);
    const auto tell = [&] {
        if (!progress)
            return;
        TransferProgress now;
        if (thread.Sent() < thread.RequestSize()) {
            now = {true, thread.Sent(), thread.RequestSize()};
        } else {
            now = {false, thread.Received(), thread.ReplySize()};
        }
        if (now.sending != shown.sending || now.done != shown.done || now.total != shown.total) {
            shown = now;
            progress(now);
        }
    };
    while (!thread.WaitFinished(tick)) {
        if (keepAlive)
            keepAlive();
        tell();
    }
    tell();
    return thread.ReturnValue();
}

// --- the link ---------------------------------------------------------------------

TCommUnit::TCommUnit() : pollBudgetMs_(DefaultLinkTimeoutMs), cipher_(CreateLinkCipher()) {}

TCommUnit::~TCommUnit() {
    BreakLink();
    stream_.reset();
    if (const int fd = socket_.exchange(-1); fd >= 0)
        ::close(fd);
}

void TCommUnit::BreakLink() {
    connected_.store(false);
    if (const int fd = socket_.load(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

namespace {

std::optional<in_addr> ResolveHost(std::string_view host) {
    const std::string text(host);
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

} // namespace

bool TCommUnit::OpenLink(std::string_view host, int port) {
    CloseLink();
    stream_.reset();
    peerFingerprint_.clear();
    openFailure_.clear();
    if (const int old = socket_.exchange(-1); old >= 0)
        ::close(old);
    compression_.store(false);
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    const auto address = ResolveHost(host);
    if (!address) {
        openFailure_ = "cannot find the host " + std::string(host);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = *address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        openFailure_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Requests and replies are whole messages: send each at once rather
    // than wait for the acknowledgement of the previous one.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (!tls_.enabled) {
        stream_ = std::make_unique<PlainStream>(fd);
    } else {
        // The handshake can be cancelled like any wait for the server.
        socket_.store(fd);
        std::string error;
        auto secured = TlsConnect(
            fd, std::string(host), PollBudgetMs(), [this] { return Cancelled(); }, error);
        if (secured) {
            peerFingerprint_ = secured->PeerFingerprint();
            if (tls_.verify && !tls_.verify(std::string(host), port, peerFingerprint_, error))
                secured.reset();
        }
        if (!secured) {
            openFailure_ = error;
            socket_.store(-1);
            ::close(fd);
            return false;
        }
        stream_ = std::move(secured);
    }
    socket_.store(fd);
    connected_.store(true);
    return true;
}

bool TCommUnit::CloseLink() {
    const bool wasUp = connected_.load();
    BreakLink();
    return wasUp;
}

std::string TCommUnit::DescribeFailure(TCommandClientThread::Failure failure) const {
    using F = TCommandClientThread::Failure;
    const auto seconds = [](int32_t ms) {
        return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    };
    switch (failure) {
    case F::WriteStalled:
        return "the server took no more of the request for " + seconds(StallTimeoutMs()) +
               "; the link is closed";
    case F::ReadClosedEarly:
        return "the server closed the connection without a reply";
    case F::ReadClosedMidway:
        return "the server closed the connection in the middle of its reply";
    case F::ReadTimedOut:
        return "no reply from the server within " + seconds(PollBudgetMs()) +
               "; the link is closed";
    case F::ReadUnreadable:
        return "the server sent a reply that cannot be read";
    case F::Cancelled:
        return "cancelled";
    case F::WriteBroken:
    case F::None:
        break;
    }
    return Cancelled() ? "cancelled" : "the link to the server broke";
}

bool TCommUnit::CheckIdleLink() {
    if (!LinkIsUp() || exchanges_.load() > 0)
        return LinkIsUp();
    const int fd = socket_.load();
    if (fd < 0)
        return false;
    pollfd watch{};
    watch.fd = fd;
    watch.events = POLLIN | POLLRDHUP;
    if (::poll(&watch, 1, 0) <= 0)
        return true; // nothing has happened on it
    bool closed = (watch.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0;
    if (!closed && (watch.revents & POLLIN) != 0) {
        // Readable between exchanges: either the end of the stream or bytes
        // the server sent unasked, which are left where they are.
        char byte = 0;
        closed = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    if (closed)
        BreakLink();
    return !closed;
}

std::optional<LinkBuffer> TCommUnit::Exchange(const LinkBuffer& request, std::size_t maxReply) {
    struct Running {
        std::atomic<int>& count;
        explicit Running(std::atomic<int>& c) : count(c) { ++count; }
        ~Running() { --count; }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
    } running(exchanges_);
    lastFailure_.clear();
    const bool compressed = compression_.load();
    std::optional<LinkBuffer> result;
    try {
        TCommandClientThread::Failure failure = TCommandClientThread::Failure::None;
        std::string frame;
        {
            std::lock_guard guard(cipherMutex_);
            frame = SealFrame(*cipher_, request.View(), compressed);
        }
        std::string reply;
        int32_t returnValue = -1;
        {
            TCommandClientThread worker(*this, std::move(frame));
            returnValue = WaitForExchange(worker, keepAlive_, progress_);
            reply = worker.TakeReply();
            failure = worker.FailureKind();
        }
        if (returnValue != 0) {
            lastFailure_ = DescribeFailure(failure);
        } else {
            std::optional<std::string> plain;
            {
                std::lock_guard guard(cipherMutex_);
                plain = OpenFrame(*cipher_, reply, compressed);
            }
            if (!plain) {
                // A reply that does not decode leaves the stream in an unknown
                // state: nothing later on it can be trusted.
                lastFailure_ = "the server sent a reply that cannot be read";
                CloseLink();
            } else {
                if (maxReply != 0 && plain->size() > maxReply)
                    plain->resize(maxReply);
                result = LinkBuffer(*plain);
            }
        }
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        if (onCommandError_)
            onCommandError_(lastFailure_);
        result.reset();
    }
    if (!LinkIsUp() && onLinkDown_)
        onLinkDown_();
    return result;
}

bool TCommUnit::ExecuteCommand(int32_t code, std::span<uint8_t> buffer, std::size_t sendLength,
                               std::size_t maxReply) {
    if (buffer.size() < 4)
        return false;
    LinkBuffer request(std::min(sendLength, buffer.size()));
    for (std::size_t i = 0; i < 4; ++i)
        buffer[i] = static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i));
    request.SetBytes(0, buffer.first(request.Size()));
    auto reply = Exchange(request, maxReply);
    if (!reply)
        return false;
    std::memcpy(buffer.data(), reply->Data(), std::min(buffer.size(), reply->Size()));
    return true;
}

void TCommUnit::NegotiateCompression() {
    LinkBuffer request = LinkBuffer::Request(LinkCommand::NegotiateCompression);
    request.SetI32(layout::NegotiateCompression::Wanted, 1);
    const auto reply = Exchange(request);
    if (reply && reply->I32(0) == 0)
        compression_.store(reply->U8(layout::NegotiateCompression::ReplyOn) != 0);
}

LogInOutcome LogInWithOutcome(TCommUnit& link, std::string_view administrator,
                              std::string_view password, std::string* identification,
                              std::string* failure) {
    const auto fail = [&](LogInOutcome outcome, std::string why) {
        link.CloseLink();
        if (failure)
            *failure = std::move(why);
        return outcome;
    };
    if (!link.LinkIsUp())
        return fail(LogInOutcome::Failed,
                    link.LastFailure().empty() ? "the link is not open" : link.LastFailure());
    LinkBuffer request = LinkBuffer::Request(LinkCommand::LogIn);
    request.SetText(layout::LogIn::Name, administrator);
    request.SetText(layout::LogIn::Password, password);
    const auto reply = link.Exchange(request);
    if (!reply)
        return fail(LogInOutcome::Failed, link.LastFailure());
    if (reply->Size() < 4)
        return fail(LogInOutcome::Failed, "the server sent a reply that cannot be read");
    if (reply->I32(0) != 0)
        return fail(LogInOutcome::Refused, "the server refused the log-in");
    if (identification)
        *identification = reply->Text(layout::LogIn::Identification);
    return LogInOutcome::Accepted;
}

bool LogInToServer(TCommUnit& link, std::string_view administrator, std::string_view password,
                   std::string* identification) {
    return LogInWithOutcome(link, administrator, password, identification, nullptr) ==
           LogInOutcome::Accepted;
}

} // namespace kestrova::remote
