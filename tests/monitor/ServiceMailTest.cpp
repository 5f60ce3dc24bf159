// The mails the Control service sends on its own, as bytes: header, empty
// line, body, CR LF everywhere; subjects and names outside ASCII as RFC 2047
// encoded words, bodies outside ASCII quoted-printable with their charset.
// Expectations are written out by hand from the RFCs' rules.

#include "monitor/diagnostics/ServiceMail.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrova::monitor {
namespace {

// The header and the body of a message, split at the first empty line.
std::pair<std::string, std::string> Split(const std::string& message) {
    const auto blank = message.find("\r\n\r\n");
    if (blank == std::string::npos)
        return {message, {}};
    return {message.substr(0, blank + 2), message.substr(blank + 4)};
}

// Every line break is CR LF.
bool OnlyCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

TEST(ServiceMail, SubjectsOutsideAsciiBecomeEncodedWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"nightly job", "nightly job"},
        {"", ""},
        {"Sauvegarde r\xe9ussie", "=?ISO-8859-1?Q?Sauvegarde_r=E9ussie?="},
        {"Preis: 5 \xa4", "=?ISO-8859-1?Q?Preis=3A_5_=A4?="},
        // ASCII that would read as an encoded word is encoded itself.
        {"a=?b", "=?ISO-8859-1?Q?a=3D=3Fb?="},
        // A control character never reaches the header as it is.
        {"tab\there\x01", "=?ISO-8859-1?Q?tab=09here=01?="},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(EncodeHeaderText(text), encoded) << text;

    // A long text: words of at most 75 characters, folded, no "=XX" cut.
    const std::string long_(100, '\xe9');
    const std::string folded = EncodeHeaderText(long_);
    std::vector<std::string> words;
    for (std::size_t at = 0;;) {
        const auto end = folded.find("\r\n ", at);
        words.push_back(folded.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 3;
    }
    ASSERT_EQ(words.size(), 6u); // 19 encoded letters (57 characters) in each full word
    std::size_t letters = 0;
    for (const std::string& word : words) {
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_TRUE(word.starts_with("=?ISO-8859-1?Q?") && word.ends_with("?=")) << word;
        const std::string inside = word.substr(15, word.size() - 17);
        ASSERT_EQ(inside.size() % 3, 0u) << word;
        for (std::size_t i = 0; i < inside.size(); i += 3)
            EXPECT_EQ(inside.substr(i, 3), "=E9");
        letters += inside.size() / 3;
    }
    EXPECT_EQ(letters, 100u);
}

TEST(ServiceMail, AMessageIsHeaderEmptyLineAndBody) {
    ServiceMail mail;
    mail.from = "J\xf6rg <jobs@example.test>";
    mail.to = "ops@example.test";
    mail.subject = "Gr\xfc\xdf" "e";
    mail.body = "Gr\xfc\xdf" "e aus K\xf6ln\nzweite Zeile \n";
    const std::string message = BuildServiceMail(mail, 1041770096, "host.example.test");
    EXPECT_TRUE(OnlyCrLf(message)) << message;
    const auto [header, body] = Split(message);
    EXPECT_TRUE(header.starts_with("Date: ")) << header;
    EXPECT_NE(header.find("\r\nFrom: =?ISO-8859-1?Q?J=F6rg?= <jobs@example.test>\r\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("\r\nTo: ops@example.test\r\n"), std::string::npos);
    EXPECT_NE(header.find("\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"), std::string::npos);
    const auto id = header.find("\r\nMessage-ID: <");
    ASSERT_NE(id, std::string::npos);
    const std::string idLine = header.substr(id + 2, header.find("\r\n", id + 2) - id - 2);
    EXPECT_TRUE(idLine.ends_with("@example.test>")) << idLine;
    EXPECT_NE(header.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(header.find("\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"),
              std::string::npos);
    EXPECT_NE(header.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
    // A blank at the end of a line is encoded, so no relay strips it.
    EXPECT_EQ(body, "Gr=FC=DFe aus K=F6ln\r\nzweite Zeile=20\r\n");
    // Two mails, two identifiers.
    const std::string again = BuildServiceMail(mail, 1041770096, "host.example.test");
    EXPECT_EQ(again.find(idLine), std::string::npos);

    // Plain ASCII: no MIME fields, the text as it is; no sender: the
    // postmaster of this machine.
    ServiceMail plain;
    plain.to = "ops@example.test";
    plain.subject = "Remote server 127.0.0.1:25 is unreachable";
    plain.body = "line one\r\nline two";
    const auto [plainHeader, plainBody] =
        Split(BuildServiceMail(plain, 1041770096, "host.example.test"));
    EXPECT_NE(plainHeader.find("\r\nFrom: postmaster@host.example.test\r\n"), std::string::npos)
        << plainHeader;
    EXPECT_NE(plainHeader.find("@host.example.test>\r\n"), std::string::npos);
    EXPECT_EQ(plainHeader.find("MIME-Version"), std::string::npos);
    EXPECT_EQ(plainBody, "line one\r\nline two\r\n");

    // A line longer than SMTP carries is broken softly (ASCII named as such),
    // and a UTF-8 body keeps its charset.
    ServiceMail wide = plain;
    wide.body = std::string(1200, 'x');
    const auto [wideHeader, wideBody] = Split(BuildServiceMail(wide, 0, "h"));
    EXPECT_NE(wideHeader.find("charset=US-ASCII"), std::string::npos);
    std::size_t longest = 0;
    for (std::size_t at = 0; at < wideBody.size();) {
        const auto end = wideBody.find("\r\n", at);
        longest = std::max(longest, end - at);
        at = end + 2;
    }
    EXPECT_LE(longest, 76u);
    ServiceMail utf8 = plain;
    utf8.body = "Gr\xc3\xbc\xc3\x9f" "e";
    utf8.bodyCharset = GuessCharset(utf8.body);
    const auto [utf8Header, utf8Body] = Split(BuildServiceMail(utf8, 0, "h"));
    EXPECT_NE(utf8Header.find("charset=UTF-8"), std::string::npos);
    EXPECT_EQ(utf8Body, "Gr=C3=BC=C3=9Fe\r\n");
}

TEST(ServiceMail, TheCharsetOfAFileIsUtf8OnlyWhenItIs) {
    EXPECT_EQ(GuessCharset("plain"), "ISO-8859-1");
    EXPECT_EQ(GuessCharset("Gr\xc3\xbc\xc3\x9f" "e"), "UTF-8");
    EXPECT_EQ(GuessCharset("Gr\xfc\xdf" "e"), "ISO-8859-1");
    EXPECT_EQ(GuessCharset("\xc3"), "ISO-8859-1");      // cut short
    EXPECT_EQ(GuessCharset("\xc0\xaf"), "ISO-8859-1");  // an overlong form
    EXPECT_EQ(GuessCharset("\xe2\x82\xac"), "UTF-8");   // the euro sign
}

} // namespace
} // namespace kestrova::monitor
