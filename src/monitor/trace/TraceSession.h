#pragma once
// One session of a service's day log as the message trace sees it: where it
// was logged, its lines, and the facts of its dialogue (the envelope and the
// replies to it, the log-in of a mailbox, how it ended).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::monitor {

// A reply of the server (or of the peer, in an outgoing session). SMTP
// replies have their three-digit code; POP3 and IMAP replies have code 0 and
// their whole text ("-ERR ...", "a1 NO ..."). Nothing seen: code 0, no text.
struct TraceReply {
    int code = 0;
    std::string text;
    bool Seen() const { return code != 0 || !text.empty(); }
    bool operator==(const TraceReply&) const = default;
};

struct TraceRecipient {
    std::string address;
    TraceReply reply;
};

// One MAIL FROM and what followed it.
struct TraceMessage {
    std::string sender;
    TraceReply senderReply;
    std::vector<TraceRecipient> recipients;
    uint64_t size = 0;    // SIZE= of MAIL FROM, else the BDAT chunks
    TraceReply dataReply; // the reply to the end of the message
    bool accepted = false;
};

// How a session ended: a message accepted (SMTP) or a mailbox logged in
// (POP3, IMAP); refused (the last refusal, no acceptance); dropped (a
// message begun and neither accepted nor refused); none (nothing asked).
enum class TraceOutcome : uint8_t { None, Accepted, Refused, Dropped };

std::string_view OutcomeName(TraceOutcome outcome);
// "accepted", "refused", "dropped", "none"; false for another word.
[[nodiscard]] bool ParseOutcome(std::string_view name, TraceOutcome& outcome);

struct TraceSession {
    char family = 's';   // the day log: 's' (SMTP) or 'p' (POP3 and IMAP)
    std::string day;     // yyyymmdd of the log that holds its first line
    uint32_t identifier = 0;
    std::string ip;        // the first field of its first line that is not SYSTEM
    std::string protocol;  // "SMTP", "POP3", "IMAP" as logged
    std::string direction; // "in", "out" as logged
    int64_t start = 0;     // seconds since 1970/01/01 of the logged date and time
    int64_t end = 0;       // of its last line
    std::string startClock; // "hh:nn:ss" of its first line

    // SMTP
    std::vector<TraceMessage> messages;
    TraceReply greeting;
    // POP3 and IMAP
    std::string login;
    TraceReply loginReply;
    bool loggedIn = false;
    uint32_t retrieved = 0;

    TraceOutcome outcome = TraceOutcome::None;
    TraceReply finalReply; // the acceptance or refusal that decided the outcome

    bool ended = false;  // its end line ("Disconnected") was read
    bool cut = false;    // a restart of the service or a missing part cut it
    bool open = false;   // still being written: no end line yet in the newest log
    bool joined = false; // continued over midnight in the next day's log
    bool incompleteLast = false; // the last line is one still being written
    uint32_t unparsed = 0;       // lines kept that do not parse as log lines
    uint32_t cutLines = 0;       // lines longer than the limit, cut with a note

    std::vector<std::string> lines; // as logged, without line ends

    // Where the first line lies in its day log (orders and tells apart
    // sessions of one identifier).
    uint64_t firstOffset = 0;
    // Its first line was not a connection's first line and no restart came
    // before it in its log: the rest of a session of the day before.
    bool headless = false;
};

} // namespace kestrova::monitor
