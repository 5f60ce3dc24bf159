// The test-message client against the Python SMTP sink (aiosmtpd) and
// against listeners that stall or refuse.

#include "DiagPeers.h"
#include "monitor/diagnostics/TestMessage.h"

#include <gtest/gtest.h>

namespace kestrova::monitor {
namespace {

using test::ScratchDir;
using test::SmtpSink;
using test::TcpListener;

// Every request goes to the loopback sink with the same display-name sender and a 20 second reply
// deadline, so each test only changes the port, the recipient and, for the EICAR case, the body,
// sender and test name.
TestMessageRequest RequestTo(uint16_t port, std::string recipient, std::string body = {}) {
    TestMessageRequest r;
    r.recipient = std::move(recipient);
    r.sender = "Postmaster <postmaster@example.test>";
    r.body = std::move(body);
    r.server = "127.0.0.1";
    r.port = port;
    r.testName = "SMTP Message Transfer";
    r.replyTimeout = std::chrono::seconds(20);
    return r;
}

// Decodes by accumulating six bits per alphabet character and emitting the top byte whenever eight
// or more bits are pending. For "TWFu": after the second character 12 bits are pending, so one
// byte is emitted and 4 remain; the third character leaves 10, emits, keeps 2; the fourth leaves 8
// and emits the last. Four characters give three bytes.
std::string Base64Decode(const std::string& text) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0, value = 0;
    for (char c : text) {
        const auto at = abc.find(c);
        // Line breaks and '=' padding are not in the alphabet, so they are skipped instead of
        // ending the decode.
        if (at == std::string::npos)
            continue;
        value = (value << 6) | static_cast<int>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

TEST(DiagSmtpTest, SinkReceivesTheMessagesAsSent) {
    ScratchDir scratch;
    // The sink is told to refuse this one address, which drives the refused-recipient case below.
    SmtpSink sink(scratch, {"--refuse", "nobody@example.test"});
    ASSERT_TRUE(sink.Ready());

    // The recipient carries surrounding spaces; the expected reason quotes it trimmed, so the
    // client trims before sending and reporting.
    auto result = SendTestMessage(RequestTo(sink.Port(), " admin@example.test "));
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.reason,
              "SMTP Message Transfer message was successfully sent to 'admin@example.test'.");

    // An empty sender here must reach the sink as the null reverse path, checked on the second
    // message below.
    auto eicar = RequestTo(sink.Port(), "admin@example.test", kEicarBody);
    eicar.testName = "EICAR Virus Test";
    eicar.sender = "";
    result = SendTestMessage(eicar);
    EXPECT_TRUE(result.ok) << result.reason;

    // A refused recipient: the reason quotes the server's line.
    result = SendTestMessage(RequestTo(sink.Port(), "nobody@example.test"));
    EXPECT_FALSE(result.ok);
    // The connection succeeded, so the failure comes from the server's reply, not from the
    // network.
    EXPECT_TRUE(result.outcome.connected);
    EXPECT_EQ(result.reason,
              "SMTP Message Transfer message could not be delivered. Mail server responded with: "
              "\r\n\"550 5.1.1 <nobody@example.test>: Recipient address rejected: User unknown\".");

    const auto messages = sink.Messages();
    // Only two messages arrive: the refused recipient ends its transaction before any data is
    // stored.
    ASSERT_EQ(messages.size(), 2u);
    // The diagnostics message: bracketed sender, bare recipient, empty body.
    const std::string& first = messages[0];
    // The sink stores each message as its envelope lines, a blank line, then the data, so
    // splitting at the first "\n\n" separates them.
    EXPECT_EQ(first.substr(0, first.find("\n\n")),
              "MAIL postmaster@example.test\nRCPT admin@example.test");
    const std::string data = first.substr(first.find("\n\n") + 2);
    EXPECT_EQ(data.substr(0, 6), "Date: ");
    EXPECT_NE(data.find("\r\nSubject: SMTP Message Transfer\r\nFrom: Postmaster "
                        "<postmaster@example.test>\r\nTo: admin@example.test\r\n\r\n"),
              std::string::npos);
    // With an empty body the data still ends in a blank line.
    EXPECT_EQ(data.substr(data.size() - 4), "\r\n\r\n");

    // The EICAR message: empty sender as <>, attachment byte-exact.
    const std::string& second = messages[1];
    EXPECT_EQ(second.substr(0, second.find('\n')), "MAIL <>");
    const auto bodyAt = second.find("Content-Transfer-Encoding: base64\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    // The base64 text starts right after the header's blank line; everything from there to the end
    // is decoded.
    const auto encodedAt = bodyAt + std::string("Content-Transfer-Encoding: base64\r\n\r\n").size();
    const std::string decoded = Base64Decode(second.substr(encodedAt));
    // The decoded attachment is the EICAR string followed by two line breaks, compared byte for
    // byte.
    EXPECT_EQ(decoded, std::string(kEicarTestString) + "\r\n\r\n");
    EXPECT_EQ(std::string(kEicarTestString).size(), 68u);
    EXPECT_NE(second.find("Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"),
              std::string::npos);
}

TEST(DiagSmtpTest, FailuresSayWhy) {
    // Nobody listens.
    const uint16_t closed = test::FreePort(SOCK_STREAM);
    // FreePort hands out a port nothing listens on, so the connect fails and the reason names the
    // server.
    auto result = SendTestMessage(RequestTo(closed, "admin@example.test"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "Could not connect to mail server '127.0.0.1'.");

    // A server that greets with 554 gets no HELO.
    {
        TcpListener refusing("554 5.3.2 No service here\r\n");
        result = SendTestMessage(RequestTo(refusing.Port(), "admin@example.test"));
        EXPECT_FALSE(result.ok);
        // lastReply holds the greeting without its trailing CRLF.
        EXPECT_EQ(result.outcome.lastReply, "554 5.3.2 No service here");
    }

    // A server that stalls after accepting: the reply deadline ends it.
    {
        // This listener sends no greeting, so the client waits for a first reply that never comes.
        TcpListener stalled;
        auto request = RequestTo(stalled.Port(), "admin@example.test");
        // Shortened from the request's 20 seconds so the stall ends the test quickly.
        request.replyTimeout = std::chrono::milliseconds(300);
        result = SendTestMessage(request);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.outcome.connected);
        EXPECT_TRUE(result.outcome.timedOut);
        // With no reply received the quoted server line is empty.
        EXPECT_EQ(result.reason, "SMTP Message Transfer message could not be delivered. Mail "
                                 "server responded with: \r\n\"\".");
    }

    // A line break in an address is refused before anything is sent.
    TcpListener listener("220 ready\r\n");
    // The embedded CRLF would inject a second RCPT command, so the address is rejected before
    // connecting, which is why connected stays false.
    result = SendTestMessage(RequestTo(listener.Port(), "a@b.test\r\nRCPT To:c@d.test"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.outcome.connected);
}

TEST(DiagSmtpTest, MultiLineAndDribbledRepliesAreGathered) {
    // Each string is one scripted reply, sent in order: a two-line greeting, a three-line HELO
    // answer, then replies to MAIL, RCPT, DATA, the end of data and QUIT.
    test::ScriptedSmtpServer server({"220-mail.example.test\r\n220 ready\r\n",
                                     "250-mail.example.test\r\n250-SIZE 1000\r\n250 last line\r\n",
                                     "250 sender ok\r\n", "250 recipient ok\r\n",
                                     "354 go ahead\r\n", "250 queued as 1\r\n", "221 bye\r\n"});
    auto request = RequestTo(server.Port(), "a@example.test");
    request.sender = "";
    const auto result = SendTestMessage(request);
    EXPECT_TRUE(result.ok) << result.reason;
    // The client must read every continuation line ("220-", "250-") before sending its next
    // command, otherwise the commands would fall out of step with the replies.
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"HELO diagnostics.kestrova.test", "MAIL From:<>",
                                        "RCPT To:a@example.test", "DATA", "<message>", "QUIT"}));

    // A refusal after a multi-line HELO answer: the reason quotes the last line.
    test::ScriptedSmtpServer refusing(
        {"220 ready\r\n", "250-one\r\n250 two\r\n", "553-5.1.8 Sender\r\n553 5.1.8 refused\r\n"});
    const auto refused = SendTestMessage(RequestTo(refusing.Port(), "a@example.test"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.outcome.lastReply, "553 5.1.8 refused");
}

TEST(DiagSmtpTest, MessageTextAndSender) {
    // An empty sender leaves the From header empty, and the message ends with the blank line after
    // the headers and the lone "." that closes the data.
    const std::string text = BuildTestMessage("a@b.test", "", "", "T", 0);
    EXPECT_EQ(text.substr(text.find("\r\nSubject")),
              "\r\nSubject: T\r\nFrom: \r\nTo: a@b.test\r\n\r\n.\r\n");
    // Body lines that start with "." are doubled.
    const std::string dotted = BuildTestMessage("a@b.test", "s", ".\r\nx\r\n..y\r\n", "T", 0);
    // ".\r\n" becomes "..\r\n" and "..y" becomes "...y"; lines not starting with a dot, like "x",
    // are unchanged.
    EXPECT_NE(dotted.find("To: a@b.test\r\n..\r\nx\r\n...y\r\n\r\n.\r\n"), std::string::npos);

    struct {
        const char* in;
        const char* out;
    } senders[] = {{"", "<>"},
                   {"admin@example.test", "admin@example.test"},
                   {"Admin <admin@example.test> x", "<admin@example.test>"},
                   {"<unclosed@example.test", "<unclosed@example.test"}};
    for (const auto& s : senders)
        EXPECT_EQ(SmtpSenderArgument(s.in), s.out) << s.in;

    // The date: English names, two-digit fields, a signed four-digit zone.
    const std::string date = TestMessageDate(1041770096); // 2003-01-05 12:34:56 UTC
    EXPECT_TRUE(date.find("Jan 2003") != std::string::npos) << date;
    ASSERT_GE(date.size(), 5u);
    // The zone is the last five characters, a sign and four digits; the size check above keeps
    // this index in range.
    const char sign = date[date.size() - 5];
    EXPECT_TRUE(sign == '+' || sign == '-') << date;
}

} // namespace
} // namespace kestrova::monitor
