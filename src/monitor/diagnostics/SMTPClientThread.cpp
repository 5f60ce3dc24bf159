/*
 * Runs one SMTP test dialogue over TCP and records how far it got in an SmtpOutcome. Session
 * connects with ConnectTcp and then loops as a state machine, reading one reply and sending the
 * next command. The commands go in the order greeting, HELO, MAIL, each RCPT, DATA, the message
 * text and QUIT. An unexpected code, a failed send, a time-out or a cancel simply returns, leaving
 * the outcome's flags as far as they were set. TSMTPClientThread runs the same dialogue on its own
 * thread, and WaitFor joins that thread before handing the outcome over.
 */
#include "monitor/diagnostics/SMTPClientThread.h"

#include "monitor/diagnostics/NetAddress.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::monitor {

namespace {

using Clock = std::chrono::steady_clock;

// A reply is read in pieces of this size and kept to this length.
constexpr std::size_t kReadPiece = 255;
constexpr std::size_t kReplyLimit = 1000;

class Session {
public:
    // end_ bounds the whole dialogue from construction; each reply is also bounded by
    // replyTimeout.
    Session(const SmtpDialogue& d, SmtpOutcome& o)
        : d_(d), o_(o), end_(Clock::now() + d.deadline) {}
    ~Session() {
        if (fd_ >= 0)
            close(fd_);
    }

    void Run() {
        // The connect may wait only the shorter of the reply time-out and the whole deadline.
        fd_ = ConnectTcp(d_.host, d_.port, std::min(d_.replyTimeout, d_.deadline), d_.cancel);
        if (fd_ < 0)
            return;
        o_.connected = true;
        // The state names the reply being awaited. Mail awaits the reply to MAIL or to an earlier
        // RCPT, and Rcpt awaits the reply to the last RCPT.
        enum class State { Greeting, Helo, Mail, Rcpt, Data, Text, Quit } state = State::Greeting;
        std::size_t recipient = 0;
        const std::string helo = d_.heloName.empty() ? kSmtpTestHeloName : d_.heloName;
        while (true) {
            int code = 0;
            if (!ReadReply(code))
                return;
            switch (state) {
            case State::Greeting:
                if (code != 220 && code != 250)
                    return;
                if (!Send("HELO " + helo + "\r\n"))
                    return;
                state = State::Helo;
                break;
            case State::Helo:
                if (code != 220 && code != 250)
                    return;
                if (!Send("MAIL From:" + d_.sender + "\r\n"))
                    return;
                recipient = 0;
                // With no recipients the MAIL reply is judged in the Rcpt state, so DATA follows
                // MAIL at once.
                state = d_.recipients.empty() ? State::Rcpt : State::Mail;
                break;
            case State::Mail:
                if (code != 250)
                    return;
                // With two recipients the MAIL reply sends RCPT 1, its reply sends RCPT 2 and
                // moves to Rcpt, and that reply sends DATA.
                if (!Send("RCPT To:" + d_.recipients[recipient++] + "\r\n"))
                    return;
                if (recipient >= d_.recipients.size())
                    state = State::Rcpt;
                break;
            case State::Rcpt:
                if (code != 250)
                    return;
                if (!Send("DATA\r\n"))
                    return;
                state = State::Data;
                break;
            case State::Data:
                if (code != 354)
                    return;
                // Nothing is added to the message, so its text must itself end with the
                // end-of-data line the server waits for before its 250.
                if (!Send(d_.message))
                    return;
                state = State::Text;
                break;
            case State::Text:
                if (code != 250)
                    return;
                o_.delivered = true;
                // The message is the server's now; the QUIT is a courtesy.
                if (!Send("QUIT\r\n"))
                    return;
                state = State::Quit;
                break;
            // Any reply to QUIT ends the dialogue, whatever its code.
            case State::Quit:
                return;
            }
        }
    }

private:
    // Each reply window is replyTimeout from now, but never beyond the dialogue's deadline.
    Clock::time_point ReplyDeadline() const {
        return std::min(Clock::now() + d_.replyTimeout, end_);
    }

    bool Send(const std::string& text) {
        std::size_t sent = 0;
        // One window covers the whole command, however many pieces it takes.
        const auto until = ReplyDeadline();
        while (sent < text.size()) {
            if (!WaitReady(fd_, POLLOUT, until, d_.cancel)) {
                // timedOut is set only when the wait did not end because of a cancel.
                o_.timedOut = !(d_.cancel && d_.cancel->load());
                return false;
            }
            // The text is written in pieces of at most 2048 bytes, and each piece waits for
            // writability first.
            const std::size_t piece = std::min<std::size_t>(text.size() - sent, 2048);
            const ssize_t n = send(fd_, text.data() + sent, piece, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    continue;
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One reply; continuation lines ("250-...") are dropped so that the
    // reply is its last line. False when none came in time, the server
    // closed, or the reply outgrew the limit without ending.
    bool ReadReply(int& code) {
        std::string buffer;
        const auto until = ReplyDeadline();
        while (true) {
            if (!WaitReady(fd_, POLLIN, until, d_.cancel)) {
                o_.timedOut = !(d_.cancel && d_.cancel->load());
                return false;
            }
            char piece[kReadPiece];
            const ssize_t n = recv(fd_, piece, sizeof piece, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            // A 0 return means the server closed the connection; other errors end the dialogue
            // too.
            if (n <= 0)
                return false;
            buffer.append(piece, static_cast<std::size_t>(n));
            // Complete continuation lines are dropped as they arrive: "250-a\r\n250 b\r\n" leaves
            // "250 b\r\n". A continuation line that is still missing its CRLF waits for more
            // bytes.
            while (buffer.size() > 3 && buffer[3] == '-') {
                const auto lineEnd = buffer.find("\r\n");
                if (lineEnd == std::string::npos)
                    break;
                buffer.erase(0, lineEnd + 2);
            }
            if (buffer.size() >= 2 && buffer.compare(buffer.size() - 2, 2, "\r\n") == 0)
                break;
            // A reply that grows to 1000 bytes without ending is kept, cut to the limit, as
            // lastReply and fails.
            if (buffer.size() >= kReplyLimit) {
                o_.lastReply = buffer.substr(0, kReplyLimit);
                return false;
            }
        }
        // The CRLF is stripped. A reply that does not start with three digits gives code 0, which
        // no state accepts.
        buffer.resize(buffer.size() - 2);
        o_.lastReply = buffer;
        code = 0;
        if (buffer.size() >= 3 && std::isdigit(static_cast<unsigned char>(buffer[0])) &&
            std::isdigit(static_cast<unsigned char>(buffer[1])) &&
            std::isdigit(static_cast<unsigned char>(buffer[2])))
            code = (buffer[0] - '0') * 100 + (buffer[1] - '0') * 10 + (buffer[2] - '0');
        return true;
    }

    const SmtpDialogue& d_;
    SmtpOutcome& o_;
    Clock::time_point end_;
    int fd_ = -1;
};

} // namespace

SmtpOutcome TSMTPClientThread::Run(const SmtpDialogue& dialogue) {
    SmtpOutcome outcome;
    // The temporary Session closes its socket when it is destroyed, before the outcome is
    // returned.
    Session(dialogue, outcome).Run();
    return outcome;
}

TSMTPClientThread::TSMTPClientThread(SmtpDialogue dialogue) : dialogue_(std::move(dialogue)) {
    // The thread starts in the constructor and captures this, so the object must outlive it.
    // outcome_ is written by that thread and read only after the join.
    thread_ = std::thread([this] { outcome_ = Run(dialogue_); });
}

TSMTPClientThread::~TSMTPClientThread() {
    if (thread_.joinable())
        thread_.join();
}

// Joins the thread before reading outcome_. A later call finds nothing to join and returns the
// same outcome.
SmtpOutcome TSMTPClientThread::WaitFor() {
    if (thread_.joinable())
        thread_.join();
    return outcome_;
}

} // namespace kestrova::monitor
