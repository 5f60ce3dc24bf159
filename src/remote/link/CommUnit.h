#pragma once
// The client end of the remote link: one TCP connection to a Control service
// that stays open for the whole session, over which every remote operation is
// one exchange: a framed, enciphered (and, when agreed, compressed) request
// and exactly one reply.
//
// An exchange runs in a TCommandClientThread that owns the socket I/O and
// holds store lock 0 from the first byte sent to the last byte received, so
// exchanges are strictly sequential on the wire. The calling thread waits in
// WaitForExchange and runs the keep-alive callback (the console pumps its
// window messages there) every millisecond meanwhile; an exchange started from
// that callback completes before the outer one resumes.
//
// A broken link never raises: the exchange fails, the link is closed, and the
// link-down callback runs (the console leaves remote mode there).

#include "remote/crypto/Cipher.h"
#include "remote/link/CommandTable.h"
#include "remote/link/LinkFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova::remote {

class TCommUnit;

// One exchange: sends the frame, reads the reply frame. The return value is
// -1 until a complete reply arrived, then 0.
class TCommandClientThread {
public:
    TCommandClientThread(TCommUnit& link, std::string request);
    ~TCommandClientThread(); // tells the thread to terminate and joins it
    TCommandClientThread(const TCommandClientThread&) = delete;
    TCommandClientThread& operator=(const TCommandClientThread&) = delete;

    bool Finished() const { return finished_.load(); }
    // Waits up to `timeout` for the thread to finish; true when it has.
    bool WaitFinished(std::chrono::milliseconds timeout);
    int32_t ReturnValue() const { return returnValue_.load(); }
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // The reply frame once the thread finished.
    std::string TakeReply();

    // How the exchange ended when it failed.
    enum class Failure {
        None,
        WriteBroken,
        WriteStalled,
        ReadClosedEarly,
        ReadClosedMidway,
        ReadTimedOut,
        ReadUnreadable,
        Cancelled
    };
    Failure FailureKind() const { return failure_.load(); }
    // Bytes of the request sent and of the reply received so far, and the
    // reply's length once its length word arrived (0 before).
    std::size_t Sent() const { return sent_.load(); }
    std::size_t RequestSize() const { return request_.size(); }
    std::size_t Received() const { return received_.load(); }
    std::size_t ReplySize() const { return replySize_.load(); }

private:
    void Execute();
    void Abort();
    void MarkFinished();

    TCommUnit& link_;
    std::string request_;
    std::string reply_;
    std::atomic<int32_t> returnValue_{-1};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<Failure> failure_{Failure::None};
    std::atomic<std::size_t> sent_{0};
    std::atomic<std::size_t> received_{0};
    std::atomic<std::size_t> replySize_{0};
    std::mutex doneMutex_;
    std::condition_variable done_;
    std::thread thread_;
};

// What an exchange has moved so far: the request going out, then the reply
// coming in. `total` is 0 while the reply's length is not known yet.
struct TransferProgress {
    bool sending = true;
    std::size_t done = 0;
    std::size_t total = 0;
};
using ProgressCallback = std::function<void(const TransferProgress&)>;

// Waits for the worker to finish, running `keepAlive` about every millisecond
// (every 100 ms without one) while it has not, and `progress` on the calling
// thread whenever more bytes moved; returns its return value.
int32_t WaitForExchange(TCommandClientThread& thread, const std::function<void()>& keepAlive,
                        const ProgressCallback& progress = {});

class TCommUnit {
public:
    TCommUnit();
    ~TCommUnit();
    TCommUnit(const TCommUnit&) = delete;
    TCommUnit& operator=(const TCommUnit&) = delete;

    // TLS for the next OpenLink: the link runs inside a TLS session, and
    // `verify` decides on the server's certificate fingerprint (false, with
    // `refusal` set, ends the attempt).
    struct TlsSettings {
        bool enabled = false;
        std::function<bool(const std::string& host, int port, const std::string& fingerprint,
                           std::string& refusal)>
            verify;
    };
    void SetTls(TlsSettings tls) { tls_ = std::move(tls); }
    bool TlsEnabled() const { return tls_.enabled; }
    // The fingerprint of the server's certificate on a TLS link.
    const std::string& PeerFingerprint() const { return peerFingerprint_; }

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

    // Why the last exchange failed; empty after a success.
    const std::string& LastFailure() const { return lastFailure_; }

private:
    friend class TCommandClientThread;
    int Socket() const { return socket_.load(); }
    LinkStream& Stream() { return *stream_; }
    std::string DescribeFailure(TCommandClientThread::Failure failure) const;
    // Shuts the connection down; the descriptor is released by the next
    // OpenLink or the destructor, never under a running worker.
    void BreakLink();

    std::atomic<int> socket_{-1};
    std::atomic<int> exchanges_{0}; // exchanges running (CheckIdleLink keeps out)
    std::unique_ptr<LinkStream> stream_;
    TlsSettings tls_;
    std::string peerFingerprint_;
    std::string openFailure_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> compression_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<int32_t> pollBudgetMs_;
    std::atomic<int32_t> stallTimeoutMs_{kDefaultStallTimeoutMs};
    ProgressCallback progress_;
    std::mutex cipherMutex_;
    std::unique_ptr<TCipher> cipher_;
    std::function<void()> keepAlive_;
    std::function<void()> onLinkDown_;
    std::function<void(const std::string&)> onCommandError_;
    std::string lastFailure_;
};

// The log-in of a session (command 4096) on an open link: true when the
// server accepted the administrator; `identification` receives the server's
// identification text. A refused log-in closes the link.
[[nodiscard]] bool LogInToServer(TCommUnit& link, std::string_view administrator,
                                 std::string_view password, std::string* identification = nullptr);

enum class LogInOutcome {
    Accepted,
    Refused, // the server answered with a refusal status
    Failed,  // no usable answer: `failure` says what happened on the link
};
// The same log-in, telling a refusal from a broken link or an unreadable
// reply. Anything but Accepted closes the link.
LogInOutcome LogInWithOutcome(TCommUnit& link, std::string_view administrator,
                              std::string_view password, std::string* identification,
                              std::string* failure);

} // namespace kestrova::remote
