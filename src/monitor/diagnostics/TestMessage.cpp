/*
 * Builds and sends the console's test messages. SendTestMessage rejects addresses and names that
 * contain a line break and fills an SmtpDialogue. The message text comes either from
 * BuildTestMessage or from the caller, dot-stuffed by DataText. It then runs the dialogue on a
 * TSMTPClientThread, waits for the outcome and words a reason from it. TestMessageDate supplies
 * the Date field here and for ServiceMail.
 */
#include "monitor/diagnostics/TestMessage.h"

#include "support/Strings.h"

#include <cstdio>

namespace kestrova::monitor {

// Begins with its own header lines and a blank line, so when BuildTestMessage places it after the
// To line it completes a message with one base64 attachment.
const char* const kEicarBody = "MIME-Version: 1\r\n"
                               "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "\r\n"
                               "WDVPIVAlQEFQWzRcUFpYNTQoUF4pN0NDKTd9JEVJQ0FSLVNUQU5EQVJELUFO\r\n"
                               "VElWSVJVUy1URVNULUZJTEUhJEgrSCoNCg0K\r\n"
                               "\r\n";

const char* const kEicarTestString =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string TestMessageDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // tm_gmtoff is in seconds east of UTC. Example: 3600 gives 60 minutes and "+0100"; -19800
    // gives -330 and "-0530". Only a positive offset gets '+', so UTC prints "-0000".
    const long offset = local.tm_gmtoff / 60; // minutes east of UTC
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    // The modulo keeps the day and month indexes in range whatever the fields hold.
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday % 7], local.tm_mday, months[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset > 0 ? '+' : '-', magnitude / 60, magnitude % 60);
    return text;
}

std::string BuildTestMessage(std::string_view recipient, std::string_view sender,
                             std::string_view body, std::string_view testName, std::time_t when) {
    // No empty line is added after To: the body continues the header, so it must start with an
    // empty line or with more header lines.
    std::string text = "Date: " + TestMessageDate(when) + "\r\n";
    text += "Subject: " + std::string(testName) + "\r\n";
    text += "From: " + std::string(sender) + "\r\n";
    text += "To: " + std::string(recipient) + "\r\n";
    std::size_t at = 0;
    // A '.' is doubled only at the start of the body and after each LF, which is where a line
    // begins.
    while (at < body.size()) {
        if (body[at] == '.')
            text += '.';
        const auto end = body.find('\n', at);
        const auto stop = end == std::string_view::npos ? body.size() : end + 1;
        text.append(body.substr(at, stop - at));
        at = stop;
    }
    // A body ending in a line break leaves an empty line before the final "."; a body without one
    // is closed by this CR LF.
    text += "\r\n.\r\n";
    return text;
}

std::string SmtpSenderArgument(std::string_view sender) {
    if (sender.empty())
        return "<>";
    const auto open = sender.find('<');
    if (open == std::string_view::npos)
        return std::string(sender);
    const auto close = sender.find('>', open);
    std::string_view part = close == std::string_view::npos ? sender.substr(open)
                                                            : sender.substr(open, close - open + 1);
    return std::string(part.substr(0, 127));
}

namespace {

// A whole message as the DATA command carries it: a line that starts with
// "." gets a second one, and the final "." line follows.
std::string DataText(std::string_view message) {
    std::string text;
    std::size_t at = 0;
    while (at < message.size()) {
        if (message[at] == '.')
            text += '.';
        const auto end = message.find('\n', at);
        const auto stop = end == std::string_view::npos ? message.size() : end + 1;
        text.append(message.substr(at, stop - at));
        at = stop;
    }
    // CR LF is added only when the message does not already end with it, so the "." always stands
    // on its own line. Example: "Hi\r\n.x" becomes "Hi\r\n..x\r\n.\r\n".
    if (!text.ends_with("\r\n"))
        text += "\r\n";
    return text + ".\r\n";
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

TestMessageResult SendTestMessage(const TestMessageRequest& request) {
    TestMessageResult result;
    // The trimmed recipient is used both for the RCPT command and the To line. The sender goes
    // into the header as given and into MAIL From through SmtpSenderArgument.
    const std::string recipient = Trim(request.recipient);
    // A line break in an address or the name would let the text write SMTP
    // commands or header lines of its own.
    if (HasLineBreak(recipient) || HasLineBreak(request.sender) || HasLineBreak(request.testName) ||
        HasLineBreak(request.server) || HasLineBreak(request.heloName)) {
        result.reason = "The test message was not sent: an address or name holds a line break.";
        return result;
    }
    SmtpDialogue dialogue;
    dialogue.host = Trim(request.server);
    dialogue.port = request.port;
    dialogue.heloName = request.heloName;
    dialogue.sender = SmtpSenderArgument(request.sender);
    dialogue.recipients.push_back(recipient);
    dialogue.message = request.wholeMessage.empty()
                           ? BuildTestMessage(recipient, request.sender, request.body,
                                              request.testName, std::time(nullptr))
                           : DataText(request.wholeMessage);
    dialogue.replyTimeout = request.replyTimeout;
    dialogue.deadline = request.deadline;
    dialogue.cancel = request.cancel;

    TSMTPClientThread thread(std::move(dialogue));
    // Blocks until the dialogue on the thread has produced its outcome.
    result.outcome = thread.WaitFor();
    const auto& o = result.outcome;
    // A failed connection, a delivery and a refused message each get their own text; for a
    // refusal, the server's last reply is quoted after a line break.
    if (!o.connected) {
        result.reason = "Could not connect to mail server '" + std::string(request.server) + "'.";
    } else if (o.delivered) {
        result.ok = true;
        result.reason = request.testName + " message was successfully sent to '" + recipient + "'.";
    } else {
        result.reason = request.testName +
                        " message could not be delivered. Mail server responded with: \r\n\"" +
                        o.lastReply + "\".";
    }
    return result;
}

} // namespace kestrova::monitor
