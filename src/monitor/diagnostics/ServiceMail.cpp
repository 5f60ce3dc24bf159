/*
 * Builds the text of a mail the service sends itself, ready for the SMTP DATA command.
 * BuildServiceMail fills in the From field (the host's postmaster when none is given) and takes
 * the Message-ID domain from that sender, falling back to the host. It encodes the subject through
 * EncodeHeaderText and the addresses through AddressField. It then splits the body into lines and
 * either sends them unchanged or sends them quoted-printable with MIME fields. Encoded words and
 * quoted-printable both use the kHex digits; GuessCharset stands apart for callers that must name
 * a body's charset.
 */
#include "monitor/diagnostics/ServiceMail.h"

#include "monitor/diagnostics/TestMessage.h"
#include "platform/SecureRandom.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace kestrova::monitor {

namespace {

// SMTP carries lines of at most 998 characters before CR LF.
constexpr std::size_t kMaxLine = 998;
// An encoded word is at most 75 characters (RFC 2047, 2).
constexpr std::size_t kMaxEncodedWord = 75;
constexpr char kHex[] = "0123456789ABCDEF";

// Only printable ASCII passes: a tab is allowed, but CR, LF, other control characters, DEL and
// every byte above 127 fail, so a text with a line break never counts as plain.
bool IsAsciiText(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x7F || (u < 0x20 && c != '\t'))
            return false;
    }
    return true;
}

// The characters a "Q" encoded word may hold as they are anywhere it may
// stand (a phrase is the strictest place: RFC 2047, 5 (3)).
bool PlainInWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}

// Encoded words for the text, each complete in itself (an encoded byte is
// never split between two), joined by folding white space.
std::string EncodedWords(std::string_view latin1) {
    // The delimiters take 17 of the 75 characters, leaving 58 for text. A byte such as 0xE9
    // becomes "=E9" and a blank becomes "_", so one word holds 19 such bytes or 58 plain ones.
    const std::string open = "=?ISO-8859-1?Q?";
    const std::string close = "?=";
    std::vector<std::string> words;
    std::string word;
    for (const char c : latin1) {
        const auto u = static_cast<unsigned char>(c);
        std::string piece;
        if (u == ' ')
            piece = "_";
        else if (PlainInWord(u))
            piece = std::string(1, c);
        else
            piece = {'=', kHex[u >> 4], kHex[u & 15]};
        // The word is closed before adding the piece that would push it past 75, so a
        // three-character "=XX" is never split across two words; a word may therefore end up to
        // two characters short of the limit.
        if (open.size() + word.size() + piece.size() + close.size() > kMaxEncodedWord) {
            words.push_back(open + word + close);
            word.clear();
        }
        word += piece;
    }
    // This flushes the last partial word; an empty text still yields one empty encoded word, so
    // the field is never left blank.
    if (!word.empty() || words.empty())
        words.push_back(open + word + close);
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : "\r\n ") + words[i];
    return out;
}

// Only blanks and tabs are cut; an all-blank text returns empty, which is how BuildServiceMail
// spots a missing sender.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// An address field: "address" or "Name <address>", the name encoded when it
// is not plain ASCII.
std::string AddressField(std::string_view text) {
    const std::string trimmed = Trimmed(text);
    const auto open = trimmed.rfind('<');
    if (open == std::string::npos || IsAsciiText(trimmed))
        return trimmed;
    std::string name = Trimmed(std::string_view(trimmed).substr(0, open));
    // Surrounding quotes are dropped because the encoded word takes their place; an encoded word
    // inside quotes would not be decoded.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return EncodedWords(name) + " " + trimmed.substr(open);
}

std::string DomainOf(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos)
        return {};
    std::string domain(address.substr(at + 1));
    const auto end = domain.find_first_of("> \t");
    return end == std::string::npos ? domain : domain.substr(0, end);
}

// The text with every line break (CR LF, a lone LF or a lone CR) as CR LF.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    // Each break ends a line, and a CR directly followed by LF counts as one break. Example:
    // "a\r\nb\nc" gives "a", "b", "c"; "a\n" gives "a" plus a final empty line; an empty text
    // gives one empty line.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

// One line quoted-printable (RFC 2045, 6.7): "=XX" for "=", control
// characters and bytes above 126, and for a blank that ends the line; soft
// breaks keep each line at 76 characters.
std::string QuotedPrintableLine(std::string_view line) {
    std::string out;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto u = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        std::string piece;
        // A blank or tab stays literal unless it ends the line; there it is encoded as =20 or =09,
        // so trailing white space stripped in transit is not lost.
        if ((u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !last))
            piece = std::string(1, static_cast<char>(u));
        else
            piece = {'=', kHex[u >> 4], kHex[u & 15]};
        // At most 75 characters come before each soft break "=", so every encoded line holds at
        // most 76. Example: 80 letters become 75 letters, "=" CR LF, then the remaining 5.
        if (width + piece.size() > 75) {
            out += "=\r\n";
            width = 0;
        }
        out += piece;
        width += piece.size();
    }
    return out;
}

std::string MessageId(std::time_t when, std::string_view domain) {
    uint64_t random = 0;
    // When no random bytes are available, the time mixed with the process id in the upper half
    // still differs between processes.
    if (!platform::SecureRandomBytes(&random, sizeof random))
        random = static_cast<uint64_t>(when) ^ (static_cast<uint64_t>(::getpid()) << 32);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[96];
    // The local part is the UTC time as fourteen digits, a dot, the process id, a dot and sixteen
    // hex digits, which fits well within the 96-byte buffer.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%ld.%016llx", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<long>(::getpid()), static_cast<unsigned long long>(random));
    return "<" + std::string(text) + "@" + std::string(domain) + ">";
}

} // namespace

std::string GuessCharset(std::string_view text) {
    bool high = false;
    // Walks the text byte by byte. ASCII bytes are skipped. Lead bytes C2–DF, E0–EF and F0–F4
    // start sequences of 2, 3 and 4 bytes, and each following byte must match 10xxxxxx. Any other
    // high byte, a sequence cut off at the end, or a bad follow byte means Latin-1. Example: C3 A9
    // passes, while a lone E9 at the end would need two more bytes and so gives "ISO-8859-1".
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            ++i;
            continue;
        }
        high = true;
        const std::size_t length = u >= 0xF0 && u <= 0xF4   ? 4
                                   : u >= 0xE0              ? (u <= 0xEF ? 3 : 0)
                                   : u >= 0xC2 && u <= 0xDF ? 2
                                                            : 0;
        if (length == 0 || i + length > text.size())
            return "ISO-8859-1";
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return "ISO-8859-1";
        i += length;
    }
    // A pure ASCII text also reports ISO-8859-1; BuildServiceMail names US-ASCII for such a body
    // on its own.
    return high ? "UTF-8" : "ISO-8859-1";
}

std::string EncodeHeaderText(std::string_view latin1) {
    // Printable text that contains "=?" is encoded as well, so a reader does not mistake part of
    // it for an encoded word.
    if (IsAsciiText(latin1) && latin1.find("=?") == std::string_view::npos)
        return std::string(latin1);
    return EncodedWords(latin1);
}

std::string BuildServiceMail(const ServiceMail& mail, std::time_t when, std::string_view host) {
    const std::string hostName = host.empty() ? std::string("localhost") : std::string(host);
    // The host name is used only for the postmaster fallback; a given sender keeps its own domain
    // for the Message-ID.
    const std::string from =
        Trimmed(mail.from).empty() ? "postmaster@" + hostName : AddressField(mail.from);
    std::string domain = DomainOf(from);
    if (domain.empty())
        domain = hostName;
    std::string text = "Date: " + TestMessageDate(when) + "\r\n";
    text += "From: " + from + "\r\n";
    text += "To: " + AddressField(mail.to) + "\r\n";
    text += "Subject: " + EncodeHeaderText(mail.subject) + "\r\n";
    text += "Message-ID: " + MessageId(when, domain) + "\r\n";
    const std::vector<std::string> lines = Lines(mail.body);
    bool plain = true;
    // A single line that is not printable ASCII, or is longer than 998 characters, switches the
    // whole body to quoted-printable.
    for (const std::string& line : lines)
        plain = plain && IsAsciiText(line) && line.size() <= kMaxLine;
    if (!plain) {
        // US-ASCII is named when no byte is above 127, as for a body that is only too long or
        // holds a control character. Otherwise bodyCharset is named, and it must match the bytes.
        const bool ascii = [&lines] {
            for (const std::string& line : lines)
                for (const char c : line)
                    if (static_cast<unsigned char>(c) >= 0x80)
                        return false;
            return true;
        }();
        text += "MIME-Version: 1.0\r\n";
        text += "Content-Type: text/plain; charset=" +
                (ascii ? std::string("US-ASCII") : mail.bodyCharset) + "\r\n";
        text += "Content-Transfer-Encoding: quoted-printable\r\n";
    }
    // This empty line separates the header from the body. In the plain case the body goes out
    // unencoded, with every line break turned into CR LF.
    text += "\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break after the last line is the message's own end of line.
        if (i + 1 == lines.size() && lines[i].empty())
            break;
        text += (plain ? lines[i] : QuotedPrintableLine(lines[i])) + "\r\n";
    }
    return text;
}

} // namespace kestrova::monitor
