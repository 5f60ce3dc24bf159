#include "remote/link/CommUnit.h"

#include "remote/crypto/LinkCipher.h"
#include "remote/link/LinkConnect.h"
#include "remote/link/TlsPins.h"
#include "remote/link/RightsWithdrawn.h"
#include "remote/link/TlsTransport.h"
#include "store/install/Installation.h"
#include "support/LockTable.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kestrova::remote {

// --- the worker -----------------------------------------------------------------

// One job of the worker: the sealed requests of an exchange or a pipelined
// run, and what came back.
struct LinkJob {
    using Failure = TCommandClientThread::Failure;

    std::vector<std::string> frames;
    std::size_t window = 1;
    // The last frames go out even after a stop.
    std::size_t trailers = 0;
    bool compressed = false;
    std::size_t maxReply = 0;
    TCommUnit::LastOfRun lastOfRun;
    // Set by the caller: send nothing more, read what is owed.
    std::atomic<bool> stop{false};
    // The bytes being written and the reply being read, for progress.
    std::atomic<std::size_t> sent{0};
    std::atomic<std::size_t> requestSize{0};
    std::atomic<std::size_t> received{0};
    std::atomic<std::size_t> replySize{0};

    using Reply = std::pair<std::size_t, LinkBuffer>; // the request's index, its reply

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Reply> replies; // read, not yet handed out
    bool finished = false;
    Failure failure = Failure::None;
    std::string exception; // a failure inside this process
    // A posted exchange's end, run on the worker once the job is over.
    std::function<void(LinkJob&)> onFinished;

    // Hands over every reply read so far in one wake-up of the caller.
    void Deliver(std::vector<Reply>& batch) {
        if (batch.empty())
            return;
        {
            std::lock_guard guard(mutex);
            if (replies.empty())
                replies.swap(batch);
            else
                std::move(batch.begin(), batch.end(), std::back_inserter(replies));
        }
        batch.clear();
        changed.notify_all();
    }
};

namespace {

// Bytes read at a time: a whole window of replies arrives in few calls.
constexpr std::size_t kReadPiece = 256u * 1024u;
// Bytes of several small requests written at once.
constexpr std::size_t kWriteBatch = 256u * 1024u;
// How often a wait checks Cancel and a closed link.
constexpr int kStopCheckMs = 20;
// Replies read in one go that are handed over without waiting for the rest.
constexpr std::size_t kDeliverBatch = 32;

} // namespace

TCommandClientThread::TCommandClientThread(TCommUnit& link) : link_(link) {
    thread_ = std::thread([this] { Loop(); });
}

TCommandClientThread::~TCommandClientThread() {
    {
        std::lock_guard guard(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TCommandClientThread::Submit(const std::shared_ptr<LinkJob>& job) {
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(job);
    }
    wake_.notify_all();
}

void TCommandClientThread::Reset() {
    received_.clear();
    receivedStart_ = 0;
}

void TCommandClientThread::Loop() {
    for (;;) {
        std::shared_ptr<LinkJob> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        Execute(*job);
    }
}

void TCommandClientThread::Execute(LinkJob& job) {
    try {
        RunJob(job);
    } catch (const std::exception& e) {
        job.exception = e.what();
        link_.BreakLink();
    } catch (...) {
        job.failure = Failure::WriteBroken;
        link_.BreakLink();
    }
    {
        std::lock_guard guard(job.mutex);
        job.finished = true;
    }
    job.changed.notify_all();
    if (job.onFinished)
        job.onFinished(job);
}

void TCommandClientThread::RunJob(LinkJob& job) {
    if (!link_.LinkIsUp()) {
        job.failure = Failure::NotConnected;
        return;
    }
    std::unique_lock<std::recursive_mutex> lock;
    if (link_.HoldsStoreLock())
        lock = TakeStoreLock(StoreLock::InstallationCopy);
    LinkStream& stream = link_.Stream();
    std::vector<LinkJob::Reply> batch; // replies read, not yet handed over
    const auto fail = [&](Failure why) {
        job.Deliver(batch); // what arrived before stays valid
        job.failure = why;
        link_.BreakLink();
    };
    // Bytes that arrived before the request went out belong to no exchange
    // (a peer that sent more than it announced): the stream can no longer be
    // trusted.
    if (receivedStart_ < received_.size())
        return fail(Failure::ReadUnreadable);
    Reset();
    {
        pollfd pending{stream.Fd(), POLLIN, 0};
        if (stream.Buffered() || ::poll(&pending, 1, 0) != 0) {
            // Stray bytes, the end of the connection, or (TLS) a record
            // that carries no data.
            char byte = 0;
            const long stray = stream.Receive(&byte, 1);
            if (stray != LinkStream::kWouldBlock)
                return fail(stray > 0 ? Failure::ReadUnreadable : Failure::ReadClosedEarly);
        }
    }

    const std::size_t total = job.frames.size();
    const std::size_t window = std::max<std::size_t>(job.window, 1);
    const std::size_t trailersFrom = total - std::min(job.trailers, total);
    std::size_t next = 0;         // the next frame to go out
    std::deque<std::size_t> owed; // the frames sent, in order, whose replies are owed
    std::size_t queued = 0;       // frames moved into `out`
    std::size_t written = 0;      // frames completely written
    std::size_t answered = 0;     // replies read
    bool closed = false;          // no more requests go out
    std::string out;
    std::size_t outAt = 0;
    std::vector<std::size_t> frameEnds; // where each frame of `out` ends
    std::unique_ptr<char[]> piece(new char[kReadPiece]);
    short readWants = POLLIN;
    short writeWants = POLLOUT;
    const auto pollBudget = std::chrono::milliseconds(link_.PollBudgetMs());
    const auto stallBudget = std::chrono::milliseconds(link_.StallTimeoutMs());
    auto lastRead = LinkClock::now();  // a reply's bytes arrived or a request was complete
    auto lastWrite = LinkClock::now(); // the server took request bytes
    // However the bytes trickle, the exchange ends by this, moved on by a
    // second for every 16 KiB that went either way.
    const auto began = LinkClock::now();
    const auto totalBudget = std::chrono::milliseconds(link_.TotalTimeoutMs());
    std::size_t bytesMoved = 0;
    const auto totalDeadline = [&] {
        return began + totalBudget +
               std::chrono::milliseconds(bytesMoved * 1000 / TCommUnit::kTotalTimeoutBytesPerSecond);
    };

    const auto currentReplyBytes = [&] {
        return received_.size() - receivedStart_;
    };
    // Drops the bytes of the frames taken once they are a good part of the
    // buffer.
    const auto compact = [&] {
        if (receivedStart_ == received_.size()) {
            received_.clear();
            receivedStart_ = 0;
        } else if (receivedStart_ > kReadPiece) {
            received_.erase(0, receivedStart_);
            receivedStart_ = 0;
        }
    };
    // Takes every complete frame out of the buffer; false when the stream
    // became unreadable.
    bool withdrawn = false; // the service ended the session
    const auto takeFrames = [&]() -> bool {
        // Bytes beyond the last reply owed are left for the next exchange
        // to find.
        while (answered < queued && currentReplyBytes() >= kFrameHeaderSize) {
            const std::string_view pending = std::string_view(received_).substr(receivedStart_);
            const uint32_t length = FrameLength(pending);
            if (!FrameLengthAcceptable(length))
                return false;
            job.replySize.store(length);
            if (pending.size() < length) {
                job.received.store(pending.size());
                compact();
                return true;
            }
            std::optional<std::string> plain;
            {
                std::lock_guard guard(link_.cipherMutex_);
                plain = OpenFrame(*link_.cipher_, pending.substr(0, length), job.compressed);
            }
            receivedStart_ += length;
            job.received.store(0);
            job.replySize.store(0);
            if (!plain)
                return false;
            if (IsRightsWithdrawnNotice(*plain)) {
                withdrawn = true;
                return false;
            }
            if (job.maxReply != 0 && plain->size() > job.maxReply)
                plain->resize(job.maxReply);
            LinkBuffer reply(*plain);
            ++answered;
            ++link_.repliesRead_;
            const std::size_t index = owed.front();
            owed.pop_front();
            if (index < trailersFrom && job.lastOfRun && job.lastOfRun(reply))
                closed = true;
            batch.emplace_back(index, std::move(reply));
        }
        compact();
        return true;
    };
    const auto closedWhileReading = [&] {
        return currentReplyBytes() == 0 ? Failure::ReadClosedEarly : Failure::ReadClosedMidway;
    };
    const auto brokenWhileWriting = [&] {
        // A server that closed the connection (or reset it) before reading
        // the request has not answered it.
        char byte = 0;
        const ssize_t peeked = ::recv(stream.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && (errno == ECONNRESET || errno == EPIPE)))
            return Failure::ReadClosedEarly;
        return Failure::WriteBroken;
    };

    for (;;) {
        if (link_.Cancelled() || !link_.LinkIsUp())
            return fail(Failure::Cancelled);
        if (LinkClock::now() >= totalDeadline())
            return fail(Failure::TotalTimedOut);
        if (job.stop.load())
            closed = true;
        // The next requests the window allows, several small ones in one write.
        if (outAt == out.size()) {
            out.clear();
            outAt = 0;
            frameEnds.clear();
            // After a stop only the trailers still go out.
            if (closed && next < trailersFrom)
                next = trailersFrom;
            while (next < total && queued - answered < window && out.size() < kWriteBatch) {
                if (out.empty())
                    out = std::move(job.frames[next]);
                else
                    out += job.frames[next];
                std::string().swap(job.frames[next]);
                frameEnds.push_back(out.size());
                owed.push_back(next);
                ++next;
                ++queued;
            }
            job.sent.store(0);
            job.requestSize.store(out.size());
            if (out.empty() && answered == queued) {
                job.Deliver(batch);
                return; // every request sent has its reply
            }
        }
        bool moved = false;
        if (outAt < out.size()) {
            const std::size_t n = std::min(out.size() - outAt, kWriteBatch);
            const long sent = stream.Send(out.data() + outAt, n);
            if (sent == LinkStream::kWouldBlock) {
                writeWants = stream.WaitEvents(POLLOUT);
            } else if (sent <= 0) {
                return fail(brokenWhileWriting());
            } else {
                writeWants = POLLOUT;
                outAt += static_cast<std::size_t>(sent);
                bytesMoved += static_cast<std::size_t>(sent);
                job.sent.store(outAt);
                lastWrite = LinkClock::now();
                moved = true;
                const std::size_t before = written;
                while (written - (queued - frameEnds.size()) < frameEnds.size() &&
                       frameEnds[written - (queued - frameEnds.size())] <= outAt)
                    ++written;
                link_.requestsSent_ += written - before;
                if (written != before)
                    lastRead = LinkClock::now();
            }
        }
        if (answered < queued) {
            const long got = stream.Receive(piece.get(), kReadPiece);
            if (got == LinkStream::kWouldBlock) {
                readWants = stream.WaitEvents(POLLIN);
            } else if (got <= 0) {
                return fail(closedWhileReading());
            } else {
                readWants = POLLIN;
                received_.append(piece.get(), static_cast<std::size_t>(got));
                bytesMoved += static_cast<std::size_t>(got);
                lastRead = LinkClock::now();
                moved = true;
                if (!takeFrames()) {
                    if (withdrawn)
                        link_.rightsWithdrawn_.store(true);
                    return fail(withdrawn ? Failure::RightsWithdrawn : Failure::ReadUnreadable);
                }
                // The caller is woken once for what arrived together, after
                // the requests the window now allows went out.
                if (batch.size() >= kDeliverBatch)
                    job.Deliver(batch);
                continue;
            }
        }
        if (moved || (answered < queued && stream.Buffered()))
            continue;
        job.Deliver(batch);
        // Nothing moved: wait for the socket, the budgets and Cancel.
        const bool writing = outAt < out.size();
        const bool awaiting = answered < written;
        const auto now = LinkClock::now();
        if (writing && now - lastWrite >= stallBudget)
            return fail(Failure::WriteStalled);
        if (!writing && awaiting && now - lastRead >= pollBudget)
            return fail(Failure::ReadTimedOut);
        auto until = std::min(now + std::chrono::milliseconds(kStopCheckMs), totalDeadline());
        if (writing)
            until = std::min(until, lastWrite + stallBudget);
        else if (awaiting)
            until = std::min(until, lastRead + pollBudget);
        const auto wait = std::max<long long>(
            1, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        pollfd p{
            stream.Fd(),
            static_cast<short>((answered < queued ? readWants : 0) | (writing ? writeWants : 0)),
            0};
        const int n = ::poll(&p, 1, static_cast<int>(wait));
        if (n < 0 && errno != EINTR)
            return fail(writing ? brokenWhileWriting() : closedWhileReading());
        if (n > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0)
            return fail(writing ? brokenWhileWriting() : closedWhileReading());
        if (n > 0 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0 && answered < queued)
            return fail(closedWhileReading());
    }
}

// --- the link ---------------------------------------------------------------------

TCommUnit::TCommUnit()
    : pollBudgetMs_(DefaultLinkTimeoutMs), cipher_(CreateLinkCipher()),
      worker_(std::make_unique<TCommandClientThread>(*this)) {}

TCommUnit::~TCommUnit() {
    BreakLink();
    worker_.reset();
    stream_.reset();
    if (const int fd = socket_.exchange(-1); fd >= 0)
        ::close(fd);
}

void TCommUnit::BreakLink() {
    connected_.store(false);
    if (const int fd = socket_.load(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool TCommUnit::OpenLink(std::string_view host, int port) {
    CloseLink();
    stream_.reset();
    worker_->Reset();
    peerFingerprint_.clear();
    peerValidity_ = {};
    openFailure_.clear();
    rightsWithdrawn_.store(false);
    if (const int old = socket_.exchange(-1); old >= 0)
        ::close(old);
    compression_.store(false);
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    // The lookup, the connect and the handshake wait in short steps: Cancel
    // ends them, and the keep-alive runs meanwhile.
    ConnectOptions connecting;
    connecting.budgetMs = std::min(ConnectBudgetMs(PollBudgetMs()), TotalTimeoutMs());
    connecting.cancelled = [this] {
        return Cancelled();
    };
    connecting.keepAlive = keepAlive_;
    const ConnectResult connected = ConnectToHost(host, port, connecting);
    if (connected.fd < 0) {
        openFailure_ = connected.failure;
        return false;
    }
    const int fd = connected.fd;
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
            fd, std::string(host), connecting.budgetMs,
            [this, &connecting] {
                if (connecting.keepAlive)
                    connecting.keepAlive();
                return Cancelled();
            },
            error);
        if (secured) {
            peerFingerprint_ = secured->PeerFingerprint();
            peerValidity_ = secured->PeerValidity();
            const std::string server = TlsPins::ServerKey(std::string(host), port);
            const std::string problem =
                ValidityProblem(peerValidity_, static_cast<std::int64_t>(std::time(nullptr)));
            if (!problem.empty()) {
                error = "the certificate of " + server + " is refused: " + problem + " (" +
                        DescribeValidity(peerValidity_) + ")";
                if (!tls_.acceptInvalidDates || !tls_.acceptInvalidDates(server, problem, error))
                    secured.reset();
                else
                    error.clear();
            }
            if (secured && tls_.verify &&
                !tls_.verify(std::string(host), port, peerFingerprint_, error))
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
    case F::TotalTimedOut:
        return "the server did not finish its reply within " + seconds(TotalTimeoutMs()) +
               "; the link is closed";
    case F::ReadUnreadable:
        return "the server sent a reply that cannot be read";
    case F::Cancelled:
        return "cancelled";
    case F::RightsWithdrawn:
        return std::string(kRightsWithdrawnText);
    case F::WriteBroken:
    case F::NotConnected:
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

void TCommUnit::TellProgress(const LinkJob& job, TransferProgress& shown) const {
    if (!progress_)
        return;
    TransferProgress now;
    if (job.sent.load() < job.requestSize.load())
        now = {true, job.sent.load(), job.requestSize.load()};
    else
        now = {false, job.received.load(), job.replySize.load()};
    if (now.sending != shown.sending || now.done != shown.done || now.total != shown.total) {
        shown = now;
        progress_(now);
    }
}

TCommUnit::Run::Run(TCommUnit& link, std::shared_ptr<LinkJob> job, bool wasUp)
    : link_(link), job_(std::move(job)), wasUp_(wasUp),
      trailersFrom_(job_->frames.size() - job_->trailers), kept_(LinkClock::now()) {
    shown_.total = static_cast<std::size_t>(-1);
    ++link_.exchanges_;
    link_.worker_->Submit(job_);
}

TCommUnit::Run::~Run() {
    (void)Finish();
}

bool TCommUnit::Run::Wait() {
    // Wakes as soon as replies are in, and every millisecond to keep the
    // caller's window alive when it has one.
    const auto tick = std::chrono::milliseconds(link_.keepAlive_ ? 1 : 100);
    for (;;) {
        if (workerDone_)
            return false;
        bool got = false;
        {
            std::unique_lock lock(job_->mutex);
            job_->changed.wait_for(lock, tick,
                                   [&] { return job_->finished || !job_->replies.empty(); });
            if (!job_->replies.empty()) {
                ready_.clear();
                readyAt_ = 0;
                ready_.swap(job_->replies);
                got = true;
            } else {
                workerDone_ = job_->finished;
            }
        }
        // However fast the replies come, the window stays alive.
        if (link_.keepAlive_ && (!got || LinkClock::now() - kept_ >= tick)) {
            link_.keepAlive_();
            kept_ = LinkClock::now();
        }
        link_.TellProgress(*job_, shown_);
        if (got)
            return true;
    }
}

bool TCommUnit::Run::Next(std::size_t& index, LinkBuffer& reply) {
    for (;;) {
        while (readyAt_ < ready_.size()) {
            auto& [at, buffer] = ready_[readyAt_++];
            // The trailers of a run are handed over after a stop as well.
            if (wanted_ || at >= trailersFrom_) {
                index = at;
                reply = std::move(buffer);
                return true;
            }
        }
        if (!Wait())
            return false;
    }
}

void TCommUnit::Run::Stop() {
    if (!wanted_)
        return;
    wanted_ = false;
    job_->stop.store(true);
}

bool TCommUnit::Run::Finish() {
    if (result_)
        return *result_;
    Stop();
    std::size_t index = 0;
    LinkBuffer reply;
    while (Next(index, reply)) {
    }
    --link_.exchanges_;
    bool ok = true;
    if (!job_->exception.empty()) {
        link_.lastFailure_ = job_->exception;
        if (link_.onCommandError_)
            link_.onCommandError_(link_.lastFailure_);
        ok = false;
    } else if (job_->failure != TCommandClientThread::Failure::None) {
        link_.lastFailure_ = link_.DescribeFailure(job_->failure);
        ok = false;
    }
    result_ = ok;
    // Told once, by the call that found the link broken.
    if (wasUp_ && !link_.LinkIsUp() && link_.onLinkDown_)
        link_.onLinkDown_();
    return ok;
}

std::unique_ptr<TCommUnit::Run> TCommUnit::StartRun(std::span<const LinkBuffer> requests,
                                                    const LastOfRun& lastOfRun,
                                                    std::size_t maxReply, RunShape shape) {
    lastFailure_.clear();
    const bool wasUp = LinkIsUp();
    auto job = std::make_shared<LinkJob>();
    job->compressed = compression_.load();
    job->window = Window() <= 1 ? 1 : std::max(Window(), shape.window);
    job->trailers = std::min(shape.trailers, requests.size());
    job->maxReply = maxReply;
    job->lastOfRun = lastOfRun;
    try {
        job->frames.reserve(requests.size());
        std::lock_guard guard(cipherMutex_);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The chain starts afresh with every frame: a request like the
            // one before it (a run of NextAccount) is sealed into the same bytes.
            if (i > 0 && requests[i].View() == requests[i - 1].View())
                job->frames.push_back(job->frames.back());
            else
                job->frames.push_back(SealFrame(*cipher_, requests[i].View(), job->compressed));
        }
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        if (onCommandError_)
            onCommandError_(lastFailure_);
        return nullptr;
    }
    return std::unique_ptr<Run>(new Run(*this, std::move(job), wasUp));
}

bool TCommUnit::ExchangeMany(std::span<const LinkBuffer> requests, const ReplyHandler& onReply,
                             const LastOfRun& lastOfRun, std::size_t maxReply, RunShape shape) {
    lastFailure_.clear();
    if (requests.empty())
        return true;
    const auto run = StartRun(requests, lastOfRun, maxReply, shape);
    if (!run)
        return false;
    std::size_t index = 0;
    LinkBuffer reply;
    while (run->Next(index, reply)) {
        if (onReply && !onReply(index, reply))
            run->Stop();
    }
    return run->Finish();
}

void TCommUnit::Post(const LinkBuffer& request, PostedReply done, std::size_t maxReply) {
    auto job = std::make_shared<LinkJob>();
    job->compressed = compression_.load();
    job->window = 1;
    job->maxReply = maxReply;
    try {
        std::lock_guard guard(cipherMutex_);
        job->frames.push_back(SealFrame(*cipher_, request.View(), job->compressed));
    } catch (const std::exception&) {
        done(std::nullopt);
        return;
    }
    ++exchanges_;
    job->onFinished = [this, done = std::move(done)](LinkJob& over) {
        std::optional<LinkBuffer> reply;
        // Nobody else looks at a posted job: its replies are read unlocked.
        if (over.failure == TCommandClientThread::Failure::None && over.exception.empty() &&
            !over.replies.empty())
            reply = std::move(over.replies.front().second);
        --exchanges_;
        done(std::move(reply));
    };
    worker_->Submit(job);
}

std::optional<LinkBuffer> TCommUnit::Exchange(const LinkBuffer& request, std::size_t maxReply) {
    std::optional<LinkBuffer> result;
    const bool ok = ExchangeMany(
        std::span<const LinkBuffer>(&request, 1),
        [&result](std::size_t, LinkBuffer& reply) {
            result = std::move(reply);
            return true;
        },
        {}, maxReply);
    if (!ok)
        result.reset();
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
    if (reply->I32(0) == layout::LogIn::BrakedStatus && reply->Size() >= layout::LogIn::BrakedSize)
        return fail(LogInOutcome::Braked,
                    LogInBrakedText(reply->I32(layout::LogIn::RetryAfter)));
    if (reply->I32(0) != 0)
        return fail(LogInOutcome::Refused, "the server refused the log-in");
    if (identification)
        *identification = reply->Text(layout::LogIn::Identification);
    return LogInOutcome::Accepted;
}

std::string LogInBrakedText(int32_t seconds) {
    // A server's figure is shown only within the brake's own range.
    seconds = std::clamp<int32_t>(seconds, 1, 86400);
    return "too many failed log-ins from this address; try again in " + std::to_string(seconds) +
           " s";
}

bool LogInToServer(TCommUnit& link, std::string_view administrator, std::string_view password,
                   std::string* identification) {
    return LogInWithOutcome(link, administrator, password, identification, nullptr) ==
           LogInOutcome::Accepted;
}

} // namespace kestrova::remote
