// kestrova-admin rules, acl, antispam and antivirus as real processes: the
// same commands on a local installation and through a Control service give
// the same output and leave the same file bytes, and concurrent writers
// lose nothing.

#include "RemoteTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Two demo installations: local_ is edited directly with --install, and served_ is edited only
// through a Control daemon. Running one command both ways lets the two be compared.
class PolicyCli : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = test::MakeDemoInstallation(scratch_, "local");
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(local_.empty());
        ASSERT_FALSE(served_.empty());
        // The daemon serves only served_. A zero failed-login delay is passed, and every Remote
        // call logs in anew with the password file.
        ASSERT_TRUE(daemon_.Start(served_, {"--failed-login-delay", "0"}));
        // The password file holds the demo admin password followed by a newline.
        passwordFile_ =
            scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    }
    // Connection and login options come first, then the command's own arguments.
    RunResult Remote(std::vector<std::string> args) {
        std::vector<std::string> all = {
            "--remote",        "127.0.0.1:" + std::to_string(daemon_.Port()),
            "--user",          test::kDemoAdmin,
            "--password-file", passwordFile_};
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(scratch_, all);
    }
    RunResult Local(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", local_});
        return RunAdmin(scratch_, args);
    }

    ScratchDir scratch_;
    std::string local_;
    std::string served_;
    std::string passwordFile_;
    test::ControldProcess daemon_;
};

TEST_F(PolicyCli, LocalAndRemoteGiveTheSameOutputAndTheSameBytes) {
    // The steps run in order on both sides, so each one sees the state left by the earlier ones;
    // for example, "rules delete 1" acts on the rules added above. The files checked afterwards
    // hold the state after all steps.
    const std::vector<std::vector<std::string>> steps = {
        {"rules", "add", "--default", "delete"},
        {"rules", "add", "--item", "sender", "foo"},
        {"rules", "add", "--item", "body", "--function", "is", "--not", "--case-sensitive",
         "--parse-xml", "--action", "reject", "exact"},
        {"rules", "add", "--item", "standard", "spammer.example", "--before", "2"},
        {"rules", "list"},
        {"rules", "list", "--json"},
        {"rules", "delete", "1"},
        {"rules", "list"},
        {"rules", "add", "--domain", "kestrova-demo.test", "--item", "ip", "10.0.0.1"},
        {"rules", "list", "--domain", "kestrova-demo.test"},
        {"rules", "add", "--account", "john@kestrova-demo.test", "--imap", "--folder", "Junk",
         "--item", "sender", "viagra"},
        {"rules", "list", "--account", "john@kestrova-demo.test", "--imap"},
        {"acl", "grant", "john@kestrova-demo.test", "Projects", "anyone", "LR"},
        {"acl", "grant", "john@kestrova-demo.test", "Projects", "mary", "lrswi"},
        {"acl", "grant", "john@kestrova-demo.test", "Docs", "mary", "l"},
        {"acl", "revoke", "john@kestrova-demo.test", "Projects", "anyone"},
        {"acl", "list", "john@kestrova-demo.test", "Projects"},
        {"antispam", "set", "addsubjectstring=[JUNK]", "SpamUpdateDays=62", "SpamUpdateTime=7:05",
         "WordStopList=Free;Money"},
        {"antispam", "get", "AddSubjectString", "SpamUpdateDays", "WordStopList"},
        {"antivirus", "scanners", "add", "/usr/bin/clamscan", "--no-summary %s", "--return-values",
         "1"},
        {"antivirus", "scanners", "list"},
        {"antivirus", "status", "--json"},
    };
    // Each step runs locally and then remotely. Only exit codes and stdout are compared; stderr
    // may differ.
    for (const auto& step : steps) {
        const RunResult local = Local(step);
        const RunResult remote = Remote(step);
        std::string shown;
        for (const auto& a : step)
            shown += a + " ";
        // The trace puts the step's arguments into any failure message from this iteration.
        SCOPED_TRACE(shown);
        EXPECT_EQ(local.exitCode, 0) << local.err;
        EXPECT_EQ(remote.exitCode, 0) << remote.err;
        EXPECT_EQ(local.out, remote.out);
    }
    // The files as the server reads them, byte for byte, on both sides.
    const std::string filter = test::ReadAll(local_ + "config/filter.dat");
    // The server's files use CRLF line ends. These bytes are the result after "rules delete 1"
    // removed one rule.
    EXPECT_EQ(filter, "spammer.example\r\nS~foo\r\n0:B$#!=exact\r\n");
    EXPECT_EQ(test::ReadAll(local_ + "config/kestrova-demo.test/filter.dat"), "I~10.0.0.1\r\n");
    const std::string rules = test::ReadAll(local_ + "mail/kestrova-demo.test/john/rules.dat");
    EXPECT_EQ(rules, "Junk;S~viagra\r\n");
    const std::string acl = test::ReadAll(local_ + "mail/kestrova-demo.test/john/acl.dat");
    // Revoking "anyone" leaves only mary's rights, with both folders on one line.
    EXPECT_EQ(acl, "mary@kestrova-demo.test,Projects=lrswi,Docs=l\r\n");
    const std::string spam = test::ReadAll(local_ + "Spam/spam.dat");
    // Each value is searched for between CRLFs, so it must be a whole line, wherever it sits in
    // spam.dat.
    EXPECT_NE(spam.find("\r\nAddSubjectString=[JUNK]\r\n"), std::string::npos);
    EXPECT_NE(spam.find("\r\nSpamUpdateDays=62\r\nSpamUpdateTime=7:05\r\n"), std::string::npos);
    // Each file is compared byte for byte between the two installations, so remote writes match
    // local writes exactly.
    for (const char* file :
         {"config/filter.dat", "config/kestrova-demo.test/filter.dat",
          "mail/kestrova-demo.test/john/rules.dat", "mail/kestrova-demo.test/john/acl.dat",
          "Spam/spam.dat", "config/scan.cfg"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(test::ReadAll(local_ + file), test::ReadAll(served_ + file));
    }
    EXPECT_EQ(test::ReadAll(local_ + "config/scan.cfg").size(), 512u);
}

TEST_F(PolicyCli, BadInputIsRefusedAndNothingIsWritten) {
    // Each case gives its expected exit code, and every case must print a reason on stderr.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"acl", "grant", "john@kestrova-demo.test", "Pro,jects", "anyone", "l"}, 2},
        {{"acl", "grant", "john@kestrova-demo.test", "Projects", "a=b", "l"}, 2},
        {{"acl", "grant", "john@kestrova-demo.test", "Projects", "anyone", "lx"}, 2},
        {{"rules", "add", "--imap", "--folder", "Junk", "x"}, 2},
        {{"rules", "add", "--account", "john@kestrova-demo.test", "--imap", "--folder", "a;b", "x"},
         1},
        {{"rules", "add", "--item", "rdns", "--account", "john@kestrova-demo.test", "--imap",
          "--folder", "Junk", "x"},
         2},
        {{"rules", "delete", "3"}, 1},
        {{"antispam", "set", "NoSuchKey=1"}, 2},
        {{"antispam", "set", "UseSpamFolder=1", "SpamUpdateTime=25:00"}, 2},
        {{"antivirus", "scanners", "add", "", "%s"}, 2},
    };
    for (const auto& [args, code] : cases) {
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const RunResult r = Local(args);
        EXPECT_EQ(r.exitCode, code) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    // None of these files exists afterwards, so no refused case wrote even part of a change.
    EXPECT_FALSE(std::filesystem::exists(local_ + "mail/kestrova-demo.test/john/acl.dat"));
    EXPECT_FALSE(std::filesystem::exists(local_ + "mail/kestrova-demo.test/john/rules.dat"));
    EXPECT_FALSE(std::filesystem::exists(local_ + "Spam/spam.dat"));
    EXPECT_FALSE(std::filesystem::exists(local_ + "config/scan.cfg"));
}

// antispam set changes the line of its value and nothing else of spam.dat,
// journals that change, and a value set to what it is writes and journals
// nothing.
TEST_F(PolicyCli, AntispamSetChangesOnlyTheLineOfItsValue) {
    // The fixture has a comment line, a byte outside ASCII, an unknown key, a lowercase key with
    // spaces and a trailing remark, and CRLF ends. Only that one line may change.
    const std::string fixture = "# engine settings\r\nAddSubjectString=[M\xfcll]\r\n"
                                "FutureKey=7\r\nusespamfolder = 0 // off\r\nLogging=2\r\n";
    // Counts the history entries as lines of "history list" output.
    const auto entries = [&](const std::string& root) {
        const RunResult listed = RunAdmin(scratch_, {"--install", root, "history", "list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        return std::count(listed.out.begin(), listed.out.end(), '\n');
    };
    // The same check runs on both sides. For the remote run, the fixture is written straight into
    // served_, which the daemon edits.
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        const std::string root = remote ? served_ : local_;
        std::filesystem::create_directories(root + "Spam");
        std::ofstream(root + "Spam/spam.dat", std::ios::binary) << fixture;
        const auto before = entries(root);
        const std::vector<std::string> set = {"antispam", "set", "UseSpamFolder=1"};
        const RunResult done = remote ? Remote(set) : Local(set);
        ASSERT_EQ(done.exitCode, 0) << done.err;
        // The matched line is rewritten as "UseSpamFolder=1" with the canonical key spelling.
        // Every other line keeps its bytes, including the non-ASCII one.
        EXPECT_EQ(test::ReadAll(root + "Spam/spam.dat"),
                  "# engine settings\r\nAddSubjectString=[M\xfcll]\r\nFutureKey=7\r\n"
                  "UseSpamFolder=1\r\nLogging=2\r\n");
        // The change adds exactly one history entry.
        EXPECT_EQ(entries(root), before + 1);
        const RunResult again = remote ? Remote(set) : Local(set);
        ASSERT_EQ(again.exitCode, 0) << again.err;
        // Setting the value it already has adds no entry.
        EXPECT_EQ(entries(root), before + 1);
    }
}

TEST_F(PolicyCli, ConcurrentWritersKeepEveryChange) {
    // Separate processes adding rules and rights at once: each read-modify-
    // write holds the installation's lock, so no change is lost.
    constexpr int kWriters = 4;
    constexpr int kEach = 3;
    std::vector<std::thread> threads;
    // Each writer counts only its own failures in its own slot, so the threads share no counter.
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        // Each thread has its own ScratchDir, so the processes it starts do not share scratch
        // files with other threads.
        threads.emplace_back([&, w] {
            ScratchDir own;
            for (int i = 0; i < kEach; ++i) {
                // Tags such as "w2-1" are unique across all 4 × 3 writes, so each lost change can
                // be found by name.
                const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (RunAdmin(own, {"--install", local_, "rules", "add", tag}).exitCode != 0)
                    ++failures[static_cast<std::size_t>(w)];
                if (RunAdmin(own, {"--install", local_, "acl", "grant", "john@kestrova-demo.test",
                                   tag, "anyone", "l"})
                        .exitCode != 0)
                    ++failures[static_cast<std::size_t>(w)];
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    const std::string filter = test::ReadAll(local_ + "config/filter.dat");
    const std::string acl = test::ReadAll(local_ + "mail/kestrova-demo.test/john/acl.dat");
    // Every tag must appear both as a rule line in filter.dat and as a folder right ",tag=l" in
    // acl.dat, so no concurrent write overwrote another.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i) {
            const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
            EXPECT_NE(filter.find(tag + "\r\n"), std::string::npos) << tag;
            EXPECT_NE(acl.find("," + tag + "=l"), std::string::npos) << tag;
        }
}

} // namespace
} // namespace kestrova
