#pragma once
// The client end of the remote link: one TCP connection to a Control service
// that stays open for the whole session, over which every remote operation is
// an exchange: a framed, enciphered (and, when agreed, compressed) request
// and exactly one reply.
//
// The socket belongs to one long-lived worker per link, the
// TCommandClientThread, which runs the exchanges queued to it one after the
// other and holds the InstallationCopy process lock from the first byte sent to the last byte
// received of each, so exchanges are strictly sequential on the wire. A run
// of independent requests (ExchangeMany) is pipelined: the worker keeps a
// window of requests ahead of the replies, and the server, which answers in
// order, sees the same bytes as from one exchange after the other. The
// worker hands the replies over in batches (whatever has been read), and the
// calling thread sleeps on a condition variable until the next batch, running
// the keep-alive callback (the console pumps its window messages there) every
// millisecond meanwhile when it has one; an exchange started
// from that callback is queued behind the running one and completes before
// the outer call resumes.
//
// A broken link never raises: the exchange fails, the link is closed, and the
// link-down callback runs once for the call that found it.

#include "remote/crypto/Cipher.h"
#include "remote/link/CommandTable.h"
#include "remote/link/LinkFrame.h"
#include "remote/link/TlsTransport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::remote {

class TCommUnit;
struct LinkJob;

// What an exchange has moved so far: the request going out, then the reply
// coming in. `total` is 0 while the reply's length is not known yet.
struct TransferProgress {
    bool sending = true;
    std::size_t done = 0;
    std::size_t total = 0;
};
using ProgressCallback = std::function<void(const TransferProgress&)>;

// How a pipelined run goes out (TCommUnit::ExchangeMany): the requests kept
// ahead of the replies when more than the link's window, and how many of the
// last requests go out even after a stop.
struct RunShape {
    std::size_t window = 0;
    std::size_t trailers = 0;
};

// The worker of one link: owns the socket I/O while it runs a job (one
// exchange or a pipelined run), reading replies in large pieces into a buffer
// that keeps whatever arrived beyond the current frame for the next one.
class TCommandClientThread {
public:
    explicit TCommandClientThread(TCommUnit& link);
    ~TCommandClientThread(); // runs the queued jobs' failures, stops and joins
    TCommandClientThread(const TCommandClientThread&) = delete;
    TCommandClientThread& operator=(const TCommandClientThread&) = delete;

    // How a job ended when it failed.
    enum class Failure {
        None,
        WriteBroken,
        WriteStalled,
        ReadClosedEarly,
        ReadClosedMidway,
        ReadTimedOut,
        TotalTimedOut, // the exchange as a whole outlasted the total time-out
        ReadUnreadable,
        Cancelled,
        NotConnected,
        RightsWithdrawn, // the service ended the session (RightsWithdrawn.h)
    };

    // Queues a job; the worker runs it after those queued before.
    void Submit(const std::shared_ptr<LinkJob>& job);
    // Drops what was received and not yet handed out (a new connection).
    void Reset();

private:
    void Loop();
    void Execute(LinkJob& job);
    void RunJob(LinkJob& job);

    TCommUnit& link_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<LinkJob>> queue_;
    bool quit_ = false;
    // Bytes read from the stream and not yet taken as a frame.
    std::string received_;
    std::size_t receivedStart_ = 0;
    std::thread thread_;
};

class TCommUnit {
public:
    TCommUnit();
    ~TCommUnit();
    TCommUnit(const TCommUnit&) = delete;
    TCommUnit& operator=(const TCommUnit&) = delete;

    // TLS for the next OpenLink: the link runs inside a TLS session, and
    // `verify` decides on the server's certificate fingerprint (false, with
    // `refusal` set, ends the attempt).
    //
    // A certificate outside its dates (expired, or not valid yet) is refused
    // before `verify` is asked, unless `acceptInvalidDates` says otherwise
    // for it (false, with `refusal` set, ends the attempt; `problem` says
    // what is wrong with the dates).
    struct TlsSettings {
        bool enabled = false;
        std::function<bool(const std::string& host, int port, const std::string& fingerprint,
                           std::string& refusal)>
            verify;
        std::function<bool(const std::string& server, const std::string& problem,
                           std::string& refusal)>
            acceptInvalidDates;
    };
    void SetTls(TlsSettings tls) { tls_ = std::move(tls); }
    bool TlsEnabled() const { return tls_.enabled; }
    // The fingerprint of the server's certificate on a TLS link, and its
    // dates (known while `verify` runs).
    const std::string& PeerFingerprint() const { return peerFingerprint_; }
    const CertificateValidity& PeerValidity() const { return peerValidity_; }

    // Closes the link if open, clears the compression flag, resolves the host
    // (a dotted IPv4 address as it is, anything else as a name, first IPv4
    // address), connects and (with TLS) runs the handshake and the check of
    // the certificate. True when connected; OpenFailure says why not.
    [[nodiscard]] bool OpenLink(std::string_view host, int port);
    const std::string& OpenFailure() const { return openFailure_; }
    // True when the link was up.
    bool CloseLink();
    bool LinkIsUp() const { return connected_.load(); }
    // Between exchanges: whether the link still stands, seen without sending
    // anything. A server that closed its end or a connection that broke
    // closes the link here (false); during an exchange it only says
    // LinkIsUp, as the exchange itself finds out.
    bool CheckIdleLink();

    // One exchange. Writes the code into the first 4 bytes of `buffer`, sends
    // its first `sendLength` bytes, and on success copies the reply (status
    // word first) over the buffer: at most `maxReply` bytes when that is not
    // 0, and never more than the buffer holds. True when a complete reply was
    // received and deciphered.
    [[nodiscard]] bool ExecuteCommand(int32_t code, std::span<uint8_t> buffer,
                                      std::size_t sendLength, std::size_t maxReply);
    // The same exchange with the reply whole (cut to `maxReply` when that is
    // not 0); nothing when the exchange failed.
    [[nodiscard]] std::optional<LinkBuffer> Exchange(const LinkBuffer& request,
                                                     std::size_t maxReply = 0);

    // A pipelined run of independent requests. They go out in order, up to
    // Window() of them ahead of the replies, and each reply is handed, in
    // order, to `onReply` on the calling thread with the index of its
    // request. `onReply` returns false to stop: no further request goes out,
    // and the replies to those already sent are read and dropped before the
    // run ends, so the next exchange starts on a clean stream. `lastOfRun`,
    // when set, is asked on the worker about each reply as it arrives; true
    // sends nothing more as well (a listing that said "no more records"), so
    // the run does not wait for the caller to decide. Replies are cut to
    // `maxReply` when that is not 0. Lock 0 is held for the whole run: no
    // other exchange interleaves with it. True when every request sent had
    // its reply read; false when the link failed (LastFailure says why, the
    // link is down, and the replies handed out before stay valid).
    //
    // `shape.window`, when larger than Window(), lets a caller that will use
    // every reply (a page it knows the size of) keep the whole run on the
    // wire at once; with Window() 1 runs stay one request at a time. The last
    // `shape.trailers` requests go out even after a stop (a listing's close
    // behind its last records), so the run ends with them answered; a
    // handler sees them with their own index.
    using ReplyHandler = std::function<bool(std::size_t index, LinkBuffer& reply)>;
    using LastOfRun = std::function<bool(const LinkBuffer& reply)>;
    [[nodiscard]] bool ExchangeMany(std::span<const LinkBuffer> requests,
                                    const ReplyHandler& onReply, const LastOfRun& lastOfRun = {},
                                    std::size_t maxReply = 0, RunShape shape = {});

    // The same run read reply by reply, so a caller can use each reply as it
    // arrives (a page of accounts shown while the rest is on its way). The
    // requests go out at once; Next waits (running the keep-alive and
    // progress callbacks) for the next reply in order. Until Finish the run
    // counts as an exchange in progress; an exchange started meanwhile runs
    // after the run's last reply has been read.
    class Run {
    public:
        ~Run(); // stops the run and waits for its end
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        // The next reply and its request's index; false once every reply
        // has been handed over or the run failed (Finish says which). After
        // Stop only the trailers' replies are handed over.
        bool Next(std::size_t& index, LinkBuffer& reply);
        // Sends nothing more but the trailers; the replies owed are read
        // and dropped.
        void Stop();
        // Stops, waits for the end of the run and tells, once, what
        // ExchangeMany would have returned.
        bool Finish();

    private:
        friend class TCommUnit;
        Run(TCommUnit& link, std::shared_ptr<LinkJob> job, bool wasUp);
        // Waits for more replies or the end; false at the end.
        bool Wait();

        TCommUnit& link_;
        std::shared_ptr<LinkJob> job_;
        bool wasUp_;
        std::size_t trailersFrom_;
        std::vector<std::pair<std::size_t, LinkBuffer>> ready_;
        std::size_t readyAt_ = 0;
        bool wanted_ = true;
        bool workerDone_ = false;
        std::optional<bool> result_;
        TransferProgress shown_;
        std::chrono::steady_clock::time_point kept_;
    };
    // Nothing when the requests could not be sealed (LastFailure says why).
    [[nodiscard]] std::unique_ptr<Run> StartRun(std::span<const LinkBuffer> requests,
                                                const LastOfRun& lastOfRun = {},
                                                std::size_t maxReply = 0, RunShape shape = {});

    // One exchange the caller does not wait for (a figure the window shows
    // when it comes): it goes out after the exchanges queued before it, and
    // `done` runs on the link's worker with the reply, or with nothing when
    // the exchange failed. None of the link's callbacks runs for it and
    // LastFailure stays as it was: a broken link shows at the caller's next
    // exchange or idle check. `done` must not start an exchange itself.
    using PostedReply = std::function<void(std::optional<LinkBuffer> reply)>;
    void Post(const LinkBuffer& request, PostedReply done, std::size_t maxReply = 0);

    // Requests a pipelined run keeps ahead of its replies; 1 sends one
    // request at a time, as plain exchanges do.
    static constexpr std::size_t kDefaultWindow = 64;

    // Whether an exchange holds the process's InstallationCopy lock (the
    // default): its replies fill the installation's records. A link that
    // shares no installation copy with the process's other links (one of
    // many servers looked at together) runs without it, so its exchanges
    // overlap with theirs instead of waiting for them.
    void SetHoldsStoreLock(bool holds) { holdsStoreLock_.store(holds); }
    bool HoldsStoreLock() const { return holdsStoreLock_.load(); }
    void SetWindow(std::size_t window) { window_.store(window > 0 ? window : 1); }
    std::size_t Window() const { return window_.load(); }

    // Requests sent and replies read since the link was opened.
    uint64_t RequestsSent() const { return requestsSent_.load(); }
    uint64_t RepliesRead() const { return repliesRead_.load(); }

    // Command 4137, right after OpenLink: asks for compressed payloads.
    void NegotiateCompression();
    bool CompressionOn() const { return compression_.load(); }

    // Ends the wait for a reply early (the connect dialog's Cancel); the link
    // is then closed.
    void SetCancel(bool cancel) { cancel_.store(cancel); }
    bool Cancelled() const { return cancel_.load(); }

    // Milliseconds a reply (each piece of it) may take to start arriving: the
    // installation's LinkTimeoutMs.
    void SetPollBudgetMs(int32_t ms) { pollBudgetMs_.store(ms > 0 ? ms : 1); }
    int32_t PollBudgetMs() const { return pollBudgetMs_.load(); }
    // Milliseconds a request may wait for the server to take more bytes; a
    // server that stalls longer ends the exchange and the link.
    void SetStallTimeoutMs(int32_t ms) { stallTimeoutMs_.store(ms > 0 ? ms : 1); }
    int32_t StallTimeoutMs() const { return stallTimeoutMs_.load(); }
    static constexpr int32_t kDefaultStallTimeoutMs = 60000;
    // Milliseconds one exchange (or a pipelined run) may take in total,
    // however the server trickles its bytes: the whole of it must be over
    // within this, plus one second for every 16 KiB it moved (so a large
    // transfer at a sound pace is never cut). The connect and the TLS
    // handshake keep within it too.
    void SetTotalTimeoutMs(int32_t ms) { totalTimeoutMs_.store(ms > 0 ? ms : 1); }
    int32_t TotalTimeoutMs() const { return totalTimeoutMs_.load(); }
    static constexpr int32_t kDefaultTotalTimeoutMs = 60000;
    static constexpr std::size_t kTotalTimeoutBytesPerSecond = 16 * 1024;

    // Runs on the calling thread while a request goes out and its reply
    // comes in (for a progress bar of large transfers).
    void SetProgress(ProgressCallback progress) { progress_ = std::move(progress); }

    // Runs while an exchange is awaited.
    void SetKeepAlive(std::function<void()> keepAlive) { keepAlive_ = std::move(keepAlive); }
    // Runs after an exchange that left the link closed.
    void SetOnLinkDown(std::function<void()> onLinkDown) { onLinkDown_ = std::move(onLinkDown); }
    // Runs when an exchange fails inside this process (cipher, compression,
    // memory): the console shows "Command error.".
    void SetOnCommandError(std::function<void(const std::string&)> onError) {
        onCommandError_ = std::move(onError);
    }

    // Whether the service ended the session because its administrator lost
    // the right to it; LastFailure then says "your administrator rights were
    // withdrawn". Cleared by the next OpenLink.
    bool RightsWithdrawn() const { return rightsWithdrawn_.load(); }

    // Why the last exchange failed; empty after a success.
    const std::string& LastFailure() const { return lastFailure_; }

private:
    friend class TCommandClientThread;
    int Socket() const { return socket_.load(); }
    LinkStream& Stream() { return *stream_; }
    std::string DescribeFailure(TCommandClientThread::Failure failure) const;
    // Shows the job's progress when it moved.
    void TellProgress(const LinkJob& job, TransferProgress& shown) const;
    // Shuts the connection down; the descriptor is released by the next
    // OpenLink or the destructor, never under a running worker.
    void BreakLink();

    std::atomic<int> socket_{-1};
    std::atomic<int> exchanges_{0}; // exchanges running (CheckIdleLink keeps out)
    std::unique_ptr<LinkStream> stream_;
    TlsSettings tls_;
    std::string peerFingerprint_;
    CertificateValidity peerValidity_;
    std::string openFailure_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> compression_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> rightsWithdrawn_{false};
    std::atomic<int32_t> pollBudgetMs_;
    std::atomic<int32_t> stallTimeoutMs_{kDefaultStallTimeoutMs};
    std::atomic<int32_t> totalTimeoutMs_{kDefaultTotalTimeoutMs};
    ProgressCallback progress_;
    std::mutex cipherMutex_;
    std::unique_ptr<TCipher> cipher_;
    std::function<void()> keepAlive_;
    std::function<void()> onLinkDown_;
    std::function<void(const std::string&)> onCommandError_;
    std::string lastFailure_;
    std::atomic<std::size_t> window_{kDefaultWindow};
    std::atomic<bool> holdsStoreLock_{true};
    std::atomic<uint64_t> requestsSent_{0};
    std::atomic<uint64_t> repliesRead_{0};
    // Last: started once everything it uses exists, stopped first.
    std::unique_ptr<TCommandClientThread> worker_;
};

// The log-in of a session (command 4096) on an open link: true when the
// server accepted the administrator; `identification` receives the server's
// identification text. A refused log-in closes the link.
[[nodiscard]] bool LogInToServer(TCommUnit& link, std::string_view administrator,
                                 std::string_view password, std::string* identification = nullptr);

enum class LogInOutcome {
    Accepted,
    Refused, // the server answered with a refusal status
    Braked,  // refused for a while after this address's failed log-ins;
             // `failure` says how long (LogInBrakedText)
    Failed,  // no usable answer: `failure` says what happened on the link
};
// "too many failed log-ins from this address; try again in N s"
std::string LogInBrakedText(int32_t seconds);
// The same log-in, telling a refusal from a broken link or an unreadable
// reply. Anything but Accepted closes the link.
LogInOutcome LogInWithOutcome(TCommUnit& link, std::string_view administrator,
                              std::string_view password, std::string* identification,
                              std::string* failure);

} // namespace kestrova::remote
