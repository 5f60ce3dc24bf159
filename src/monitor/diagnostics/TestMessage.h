#pragma once
// The test messages the console hands to a mail server: the empty message
// of the server diagnostics and the anti-virus test message (the standard
// EICAR test file as an attachment), their text, and the one call that
// sends one and explains the result.

#include "monitor/diagnostics/SMTPClientThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kestrova::monitor {

// The body of the anti-virus test message.
extern const char* const kEicarBody;
// The published 68-byte EICAR test string.
extern const char* const kEicarTestString;

// "Sun, 05 Jan 2003 12:34:56 +0100" for that moment in local time; the zone
// is the offset to UTC, "-0000" for UTC itself.
std::string TestMessageDate(std::time_t when);

// The whole message text: Date, Subject, From and To lines, the body (which
// may begin with further header lines), an empty line and the final ".".
// Body lines that begin with "." are doubled so the server reads them as
// text and not as the end of the message.
std::string BuildTestMessage(std::string_view recipient, std::string_view sender,
                             std::string_view body, std::string_view testName, std::time_t when);

// The sender as sent after "MAIL From:": "<>" for an empty one; from a
// display name with an address in angle brackets, the bracketed address
// (brackets included, at most 127 characters); otherwise as it is.
std::string SmtpSenderArgument(std::string_view sender);

struct TestMessageRequest {
    std::string recipient;
    std::string sender;
    std::string body;
    std::string server; // host name or address, as the administrator wrote it
    uint16_t port = 25;
    std::string testName; // the subject, and the start of the reason
    // The whole message (header, empty line, body; CR LF line ends) when the
    // caller made it; sent as it is but for the doubled leading dots.
    // Otherwise BuildTestMessage makes it.
    std::string wholeMessage;
    std::string heloName;
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds deadline{std::chrono::seconds(120)};
    const std::atomic<bool>* cancel = nullptr;
};

struct TestMessageResult {
    bool ok = false;
    std::string reason; // what the callers show
    SmtpOutcome outcome;
};

// Runs one dialogue on a TSMTPClientThread and waits for it.
TestMessageResult SendTestMessage(const TestMessageRequest& request);

} // namespace kestrova::monitor
