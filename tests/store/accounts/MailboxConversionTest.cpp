// Conversion of a mailbox between its POP3 and IMAP forms on real files: the
// bytes both ways and back, names, kept sources, links, cancel, and a
// conversion killed in the middle of a message.

#include "store/accounts/MailboxConversion.h"

#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;

std::map<std::string, std::string> Files(const std::string& dir, std::string_view extension) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == extension)
            files[e.path().filename().string()] = ReadAll(e.path().string());
    }
    return files;
}

bool AnyPartFile(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".part") != std::string::npos)
            return true;
    }
    return false;
}

TEST(MailboxConversion, Bytes) {
    struct Case {
        std::string pop3, message;
    };
    const Case cases[] = {
        {"Subject: a\r\n\r\n..dot line\r\n...\r\nend\r\n.\r\n",
         "Subject: a\r\n\r\n.dot line\r\n..\r\nend"},
        {"A\r\n\r\n.\r\n", "A\r\n"},
        {".first\r\n.\r\n", ".first"}, // only a "." after a line feed is a stuffed one
        {"\r\n.\r\n", ""},
        {"no terminator\r\n..x", "no terminator\r\n.x"}, // nothing of the message is cut
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pop3ToImapMessage(c.pop3), c.message) << c.pop3;
        const std::string imap = ImapHeaderDigits(0x5A8C6B21) + "\r\n" + c.message;
        const std::string back = ImapToPop3File(imap);
        if (c.pop3.ends_with(Pop3Terminator)) {
            EXPECT_EQ(back, c.pop3) << "and back";
        }
    }
    EXPECT_EQ(ImapHeaderDigits(0x5A8C6B21), "00000000000000005A8C6B21");
    EXPECT_EQ(ImapHeaderDigits(0x21), "0000000000000000"
                                      "00000021");
    // An IMAP file without its header line keeps all of its bytes.
    EXPECT_EQ(ImapToPop3File("Subject: x\r\n.a\r\n"), "Subject: x\r\n..a\r\n\r\n.\r\n");
}

class Mailbox : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string box = scratch.Path() + "mail/dom/ann/";
    std::string inbox = box + "inbox/";
    std::map<std::string, std::string> originals;

    void SetUp() override {
        fs::create_directories(box);
        originals["1001.tmp"] = "Subject: one\r\n\r\nhello\r\n..\r\n.\r\n";
        // A line feed that ends the first read block and the "." that starts
        // the next one.
        std::string big = "Subject: big\r\n\r\n";
        big += std::string(64 * 1024 - 1 - big.size(), 'x') + "\n..across\r\n";
        big += std::string(200000, 'y') + "\r\n.\r\n";
        originals["1002.tmp"] = big;
        originals["mixed-name.tmp"] = "Subject: three\r\n\r\n.\r\n";
        for (const auto& [name, bytes] : originals)
            scratch.Write("mail/dom/ann/" + name, bytes);
        scratch.Write("mail/dom/ann/notes.txt", "not a message");
    }
};

TEST_F(Mailbox, Pop3ToImapAndBack) {
    ASSERT_EQ(MailboxMessages(box, MailboxForm::POP3).size(), 3u);
    EXPECT_TRUE(MailboxMessages(box, MailboxForm::IMAP).empty());
    MailboxConversionResult result;
    std::vector<std::pair<int, int>> seen;
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::POP3, result, [&](int done, int total) {
                    seen.emplace_back(done, total);
                    return true;
                }).ok());
    EXPECT_EQ(result.converted, 3);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(Files(box, ".tmp"), originals) << "the sources are kept";

    const auto imap = Files(inbox, ".imap");
    ASSERT_EQ(imap.size(), 3u);
    for (const auto& [name, bytes] : imap) {
        // base "-" 24 digits ".imap", and the same digits as the first line
        const auto dash = name.rfind('-');
        ASSERT_NE(dash, std::string::npos) << name;
        const std::string digits = name.substr(dash + 1, 24);
        EXPECT_EQ(name.size(), dash + 1 + 24 + 5) << name;
        EXPECT_EQ(bytes.substr(0, 26), digits + "\r\n") << name;
        EXPECT_EQ(digits.substr(0, 16), "0000000000000000");
        EXPECT_NE(digits.substr(16), "00000000") << "the file's date and time";
        const std::string base = name.substr(0, dash);
        EXPECT_EQ(bytes.substr(26), Pop3ToImapMessage(originals.at(base + ".tmp"))) << name;
    }
    const std::string big = imap.begin()->second.size() > 100000 ? imap.begin()->second
                                                                 : std::next(imap.begin())->second;
    EXPECT_NE(big.find("\n.across\r\n"), std::string::npos) << "unstuffed across read blocks";

    // Back: the POP3 files are what they were.
    for (const auto& [name, bytes] : originals)
        fs::remove(box + name);
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::IMAP, result).ok());
    EXPECT_EQ(result.converted, 3);
    EXPECT_EQ(Files(box, ".tmp"), originals);
    EXPECT_EQ(Files(inbox, ".imap").size(), 3u) << "the IMAP sources are kept too";

    // Converting again meets its own earlier output: nothing doubles.
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::IMAP, result).ok());
    EXPECT_EQ(result.converted, 3);
    EXPECT_EQ(Files(box, ".tmp"), originals);
    EXPECT_FALSE(AnyPartFile(box) || AnyPartFile(inbox));
}

TEST_F(Mailbox, NamesThatMeetKeepBothMessages) {
    scratch.Write("mail/dom/ann/inbox/a-0000000000000000000000AA.imap",
                  "0000000000000000000000AA\r\nfirst");
    scratch.Write("mail/dom/ann/inbox/a-0000000000000000000000BB.imap",
                  "0000000000000000000000BB\r\nsecond");
    MailboxConversionResult result;
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::IMAP, result).ok());
    EXPECT_EQ(result.converted, 2);
    const auto pop3 = Files(box, ".tmp");
    EXPECT_EQ(pop3.at("a.tmp"), "first\r\n.\r\n");
    EXPECT_EQ(pop3.at("a_1.tmp"), "second\r\n.\r\n");
}

TEST_F(Mailbox, LinksAreNotFollowed) {
    const std::string secret = scratch.Write("secret.txt", "top secret\r\n.\r\n");
    fs::create_symlink(secret, box + "evil.tmp");
    MailboxConversionResult result;
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::POP3, result).ok());
    EXPECT_EQ(result.converted, 3) << "the link is no message";
    for (const auto& [name, bytes] : Files(inbox, ".imap"))
        EXPECT_EQ(bytes.find("top secret"), std::string::npos) << name;

    // An inbox that is a link to elsewhere is not written into.
    ScratchDir other;
    fs::remove_all(inbox);
    fs::create_directories(other.Path() + "elsewhere");
    fs::create_directory_symlink(other.Path() + "elsewhere", box + "inbox");
    const Status refused = ConvertMailbox(box, MailboxForm::POP3, result);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("inbox"), std::string::npos) << refused.message();
    EXPECT_TRUE(fs::is_empty(other.Path() + "elsewhere"));
}

TEST_F(Mailbox, CancelStopsBetweenMessages) {
    MailboxConversionResult result;
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::POP3, result, [](int done, int) {
                    return done < 1;
                }).ok());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.converted, 1);
    EXPECT_EQ(Files(inbox, ".imap").size(), 1u);
    EXPECT_FALSE(AnyPartFile(inbox));
}

TEST_F(Mailbox, AKilledConversionLeavesOnlyWholeMessages) {
    // Large messages, so the process is killed while one is being written.
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 12; ++i) {
        std::string bytes = "Subject: " + std::to_string(i) + "\r\n\r\n";
        bytes += std::string(1 << 20, static_cast<char>('a' + i)) + "\r\n.\r\n";
        const std::string name = "big" + std::to_string(i) + ".tmp";
        scratch.Write("mail/dom/ann/" + name, bytes);
        expected["big" + std::to_string(i)] = Pop3ToImapMessage(bytes);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MailboxConversionResult r;
        _exit(ConvertMailbox(box, MailboxForm::POP3, r).ok() ? 0 : 1);
    }
    // Kill it as soon as a message is under way (or when it is done).
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        if (fs::exists(inbox) && AnyPartFile(inbox)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
    }
    for (const auto& [name, bytes] : Files(inbox, ".imap")) {
        const std::string base = name.substr(0, name.rfind('-'));
        if (expected.count(base) == 0)
            continue; // the three small messages of the fixture
        EXPECT_EQ(bytes.substr(26), expected.at(base)) << name << " is whole";
    }
    // A second run finishes the job and removes what the killed one left.
    // The temporary file of a process that still runs stays.
    scratch.Write("mail/dom/ann/inbox/.convert-" + std::to_string(getpid()) + "-999.part", "x");
    MailboxConversionResult result;
    ASSERT_TRUE(ConvertMailbox(box, MailboxForm::POP3, result).ok());
    EXPECT_EQ(Files(inbox, ".imap").size(), 15u);
    EXPECT_TRUE(fs::exists(inbox + ".convert-" + std::to_string(getpid()) + "-999.part"));
    fs::remove(inbox + ".convert-" + std::to_string(getpid()) + "-999.part");
    EXPECT_FALSE(AnyPartFile(inbox));
}

} // namespace
} // namespace kestrova
