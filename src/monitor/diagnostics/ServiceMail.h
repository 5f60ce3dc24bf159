#pragma once
// The mails the Control service sends on its own (a task's message, the
// watchdog's reports) as Internet messages: Date, From, To, Subject and
// Message-ID header fields, an empty line, then the body; every line ended by
// CR LF. A subject or display name that is not plain ASCII goes out as RFC
// 2047 encoded words (ISO-8859-1, "Q" encoding); a body that is not plain
// ASCII, or has a line longer than SMTP carries, is sent quoted-printable
// with its charset named.

#include <ctime>
#include <string>
#include <string_view>

namespace kestrova::monitor {

struct ServiceMail {
    std::string from;    // an address, or "Name <address>"; empty: postmaster of this host
    std::string to;      // the same forms
    std::string subject; // Latin-1 text
    std::string body;    // Latin-1 text, or UTF-8 when bodyCharset says so
    // The body's charset when it is not ASCII: "ISO-8859-1", or "UTF-8" for a
    // message file that is valid UTF-8.
    std::string bodyCharset = "ISO-8859-1";
};

// The charset a text of unknown origin (a message file) is sent in:
// "UTF-8" when it is valid UTF-8 with a byte above 127, otherwise
// "ISO-8859-1".
std::string GuessCharset(std::string_view text);

// Latin-1 text as the text of an unstructured header field: as it is when
// it is printable ASCII and holds no "=?", otherwise as encoded words of at
// most 75 characters, folded onto continuation lines ("\r\n ").
std::string EncodeHeaderText(std::string_view latin1);

// The whole message for the SMTP DATA command: header, empty line, body,
// CR LF line ends (not yet dot-stuffed). `host` names this machine in the
// Message-ID when the sender has no domain.
std::string BuildServiceMail(const ServiceMail& mail, std::time_t when, std::string_view host);

} // namespace kestrova::monitor
