// kestrova-admin --remote: the same commands through a Control service give
// the same output as on the local files, and what only works on local files
// is refused.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "TlsTestSupport.h"
#include "support/FileSystem.h"

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// Every case runs on the plain link and inside TLS (with the daemon's
// certificate pinned beforehand).
class RemoteCli : public ::testing::TestWithParam<bool> {
protected:
    // Both installations come from the same demo, so the local one can serve as the expected
    // result for whatever is done remotely to the served one; only the served one is handed to the
    // daemon.
    void SetUp() override {
        local_ = test::MakeDemoInstallation(scratch_, "local");
        served_ = test::MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(local_.empty());
        ASSERT_FALSE(served_.empty());
        std::vector<std::string> options;
        test::TlsFiles certificate;
        // The parameter is true for the TLS run: a certificate is made and its files become daemon
        // options, and its fingerprint is pinned below.
        if (GetParam()) {
            certificate = test::MakeTlsCertificate(scratch_, "server");
            ASSERT_FALSE(certificate.fingerprint.empty());
            options = test::TlsOptions(certificate);
        }
        // A refused log-in is answered at once (the wait itself is the
        // daemon's tests' business).
        options.insert(options.end(), {"--failed-login-delay", "0"});
        ASSERT_TRUE(daemon_.Start(served_, options));
        if (GetParam())
            pins_ = scratch_.Write("tls-pins", "127.0.0.1:" + std::to_string(daemon_.Port()) + " " +
                                                   certificate.fingerprint + "\n");
        // The password goes into a file with a trailing newline; the tests pass it with
        // --password-file, never on the command line.
        passwordFile_ =
            scratch_.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    }

    // The password file is a parameter so that AWrongPasswordFailsWithOneLine can reuse every
    // other option with a wrong file; the TLS run adds --tls and the pins file written in SetUp.
    std::vector<std::string> RemoteOptions(const std::string& passwordFile) const {
        std::vector<std::string> options = {
            "--remote",        "127.0.0.1:" + std::to_string(daemon_.Port()),
            "--user",          test::kDemoAdmin,
            "--password-file", passwordFile};
        if (GetParam())
            options.insert(options.end(), {"--tls", "--tls-pins", pins_});
        return options;
    }
    // The connection options come before the command words; input is passed on to RunAdmin, where
    // the large-backup test uses it to answer the download question.
    RunResult Remote(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all = RemoteOptions(passwordFile_);
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(scratch_, all, input);
    }
    // args is taken by value, so putting "--install <local>" in front leaves the caller's step
    // untouched for the Remote call that follows.
    RunResult Local(std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", local_});
        return RunAdmin(scratch_, args);
    }

    // Members are destroyed in reverse order, so daemon_ goes before scratch_, the directory that
    // holds the installation it serves.
    ScratchDir scratch_;
    std::string local_;
    std::string served_;
    std::string passwordFile_;
    std::string pins_;
    test::ControldProcess daemon_;
};

// testing::Bool() runs every case twice, false then true, and the lambda names the two runs
// "Plain" and "Tls".
INSTANTIATE_TEST_SUITE_P(Link, RemoteCli, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Tls" : "Plain");
                         });

// Each step runs once on each side; since both installations start equal, every step must leave
// them equal, and later steps depend on earlier ones (the last show asks for an alias deleted two
// steps before, and must fail alike on both sides).
TEST_P(RemoteCli, CommandsGiveTheSameOutputAsLocally) {
    const std::vector<std::vector<std::string>> steps = {
        {"settings", "get", "HostNameEdit", "SMTPPortEdit"},
        {"settings", "set", "HostNameEdit=mx.example.net", "SMTPPortEdit=2525"},
        {"settings", "get", "HostNameEdit", "SMTPPortEdit"},
        {"domain", "list"},
        {"domain", "add", "new.example", "Description=Added remotely"},
        {"domain", "list"},
        {"domain", "show", "new.example"},
        {"account", "add", "new.example", "user", "Alias=ann;anna", "Password=pw1",
         "NameComment=Ann Example"},
        {"account", "add", "new.example", "user", "Alias=bob", "Password=pw2"},
        {"account", "list", "new.example"},
        {"account", "show", "anna@new.example"},
        {"account", "delete", "ann@new.example"},
        {"account", "list", "new.example"},
        {"account", "show", "ann@new.example"},
        {"account", "count"},
        {"domain", "list", "--json"},
    };
    for (const auto& step : steps) {
        std::string line;
        for (const auto& word : step)
            line += word + " ";
        // The joined command words label any failure inside this iteration.
        SCOPED_TRACE(line);
        const RunResult local = Local(step);
        const RunResult remote = Remote(step);
        // Exit codes are compared even for the steps expected to fail, and stderr is printed on a
        // mismatch.
        EXPECT_EQ(remote.exitCode, local.exitCode) << remote.err;
        EXPECT_EQ(remote.out, local.out);
        EXPECT_EQ(remote.err, local.err);
    }
    // The changes reached the served installation's files.
    const RunResult served =
        RunAdmin(scratch_, {"--install", served_, "account", "list", "new.example"});
    // Reading the served files directly, without the daemon, shows the remote changes were
    // written, not just answered; they must equal what the same steps did locally.
    EXPECT_EQ(served.out, Local({"account", "list", "new.example"}).out);
    EXPECT_EQ(RunAdmin(scratch_, {"--install", served_, "settings", "get", "HostNameEdit"}).out,
              "mx.example.net\n");
}

// One stderr line, no stdout and exit 1; the daemon's delay before a refusal was set to 0 in
// SetUp.
TEST_P(RemoteCli, AWrongPasswordFailsWithOneLine) {
    const std::string wrong = scratch_.Write("wrong.txt", "not-the-password\n");
    std::vector<std::string> args = RemoteOptions(wrong);
    args.insert(args.end(), {"domain", "list"});
    const RunResult got = RunAdmin(scratch_, args);
    EXPECT_EQ(got.exitCode, 1);
    EXPECT_EQ(got.out, "");
    // Counting newlines in stderr checks for exactly one line of error.
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    EXPECT_NE(got.err.find("the server refused the log-in of"), std::string::npos) << got.err;
}

// The client must report a dropped connection as such, not as a refused log-in.
TEST_P(RemoteCli, AServerThatHangsUpIsNotCalledARefusal) {
    // Something listening on the port that closes every connection unanswered.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind takes any free loopback port and
    // getsockname below reads back which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    // The thread accepts one connection and closes it without writing anything, so the client sees
    // end of stream before any reply.
    std::thread hangUp([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
    });
    // Plain link only, whatever the parameter: the fake listener speaks no TLS.
    const RunResult got =
        RunAdmin(scratch_, {"--remote", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "--user",
                            test::kDemoAdmin, "--password-file", passwordFile_, "domain", "list"});
    // The thread is joined before the listener is closed, so accept is not left waiting on a
    // closed socket while the client connected.
    hangUp.join();
    close(listener);
    EXPECT_EQ(got.exitCode, 1);
    // The word "refused" must be absent entirely, and the hang-up message present.
    EXPECT_EQ(got.err.find("refused"), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("the server closed the connection without a reply"), std::string::npos)
        << got.err;
}

// The server makes the archive and the client downloads it; a restore sent
// back puts the configuration as it was and the service goes on with it.
TEST_P(RemoteCli, BackupAndRestoreThroughTheLink) {
    const std::string remoteArchive = scratch_.Path() + "remote.mcb";
    const std::string localArchive = scratch_.Path() + "local.mcb";
    // --yes answers the download question that large remote backups ask (see
    // ALargeRemoteBackupAsksFirst); the local create has no such question.
    ASSERT_EQ(Remote({"backup", "create", remoteArchive, "--yes"}).exitCode, 0);
    ASSERT_EQ(RunAdmin(scratch_, {"--install", served_, "backup", "create", localArchive}).exitCode,
              0);
    // Without --install, backup list reads only the archive file, so the downloaded archive must
    // list the same entries as one made locally from the same files.
    const RunResult remoteEntries = RunAdmin(scratch_, {"backup", "list", remoteArchive});
    EXPECT_EQ(remoteEntries.exitCode, 0);
    EXPECT_NE(remoteEntries.out.find("settings.cfg"), std::string::npos);
    EXPECT_EQ(remoteEntries.out, RunAdmin(scratch_, {"backup", "list", localArchive}).out);

    // Two changes after the backup give the restore something to undo.
    ASSERT_EQ(Remote({"settings", "set", "HostNameEdit=changed.example.net"}).exitCode, 0);
    ASSERT_EQ(Remote({"domain", "add", "later.example"}).exitCode, 0);
    // The bytes are not a valid archive; the refused restore must leave the changed host name in
    // place.
    const std::string damaged = scratch_.Write("damaged.mcb", "ILDS\x05\x00\x00\x00\x01garbage");
    const RunResult refused = Remote({"backup", "restore", damaged, "--yes"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(Remote({"settings", "get", "HostNameEdit"}).out, "changed.example.net\n");

    // The archive was made before any change to the served installation, which started equal to
    // local_, so a successful restore must make it equal to local_ again, both through the service
    // and in its files.
    const RunResult restored = Remote({"backup", "restore", remoteArchive, "--yes"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(Remote({"settings", "get", "HostNameEdit"}).out,
              RunAdmin(scratch_, {"--install", local_, "settings", "get", "HostNameEdit"}).out);
    EXPECT_EQ(Remote({"domain", "list"}).out, Local({"domain", "list"}).out);
    EXPECT_EQ(RunAdmin(scratch_, {"--install", served_, "domain", "list"}).out,
              Local({"domain", "list"}).out);
    // The server keeps no archive behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(served_))
        EXPECT_NE(entry.path().extension(), ".mcb") << entry.path();
}

// The preview of a remote restore reads the server's configuration through
// its backup and lists what the restore would change, writing nothing on
// either side.
TEST_P(RemoteCli, RestoreDryRunThroughTheLink) {
    const std::string archive = scratch_.Path() + "before.mcb";
    ASSERT_EQ(Remote({"backup", "create", archive, "--yes"}).exitCode, 0);
    ASSERT_EQ(Remote({"settings", "set", "SMTPPortEdit=2525"}).exitCode, 0);
    ASSERT_EQ(Remote({"domain", "add", "later.example"}).exitCode, 0);
    // Everything but the daemon's session log, which records the session.
    auto snapshot = [this] {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(served_))
            if (!e.path().string().starts_with(served_ + "logs/"))
                files[e.path().string()] =
                    e.is_regular_file() ? test::ReadAll(e.path().string()) : "";
        return files;
    };
    const auto before = snapshot();
    // No --yes is passed, and the archive is not written to.
    const RunResult dry = Remote({"backup", "restore", "--dry-run", archive});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    // The archive holds port 25 and two domains; since then the port became 2525 and later.example
    // was added, making three, so the preview lists these three changes.
    EXPECT_EQ(dry.out, "settings: SMTPPortEdit 2525 \u2192 25\n"
                       "settings: domain-count 3 \u2192 2\n"
                       "domain later.example: removed\n");
    const auto after = snapshot();
    // The first loop proves nothing was added or changed; the second proves nothing was removed.
    for (const auto& [path, bytes] : after)
        EXPECT_TRUE(before.contains(path) && before.at(path) == bytes) << path;
    for (const auto& [path, bytes] : before)
        EXPECT_TRUE(after.contains(path)) << path;
    // The same preview as on the server's own machine.
    EXPECT_EQ(
        dry.out,
        RunAdmin(scratch_, {"--install", served_, "backup", "restore", "--dry-run", archive}).out);
}

// An archive of 256 KiB or more is downloaded only after a yes.
TEST_P(RemoteCli, ALargeRemoteBackupAsksFirst) {
    // 300000 bytes is above the 262144-byte (256 KiB) threshold.
    std::string noise(300000, '\0');
    uint32_t x = 2463534242u;
    // Pseudo-random bytes rather than the zeros they start as, so that the archive stays above
    // 262144 bytes even if its format compresses.
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    ASSERT_TRUE(WriteFileReplacing(served_ + "config/noise.bin", noise));
    const std::string archive = scratch_.Path() + "large.mcb";
    // "n" on standard input declines the download: exit 1, and no file is left at the target.
    const RunResult declined = Remote({"backup", "create", archive}, "n\n");
    EXPECT_EQ(declined.exitCode, 1);
    // Only the leading digits are matched, so the exact figure can vary with the rest of the
    // installation.
    EXPECT_NE(declined.err.find("The size of the remote backup to download is 29"),
              std::string::npos)
        << declined.err;
    EXPECT_FALSE(PathExists(archive));
    EXPECT_EQ(Remote({"backup", "create", archive}, "y\n").exitCode, 0);
    EXPECT_GT(FileSizeOf(archive), 262144);
}

TEST_P(RemoteCli, AnAccountDeletedWithItsDirectoryLeavesItInTheServersTrash) {
    // The path is relative to the scratch directory and lands in john's mail directory of the
    // served installation.
    scratch_.Write("served/mail/kestrova-demo.test/john/00001.msg", "john's mail");
    const RunResult deleted =
        Remote({"account", "delete", "john@kestrova-demo.test", "--delete-directory"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_FALSE(PathExists(served_ + "mail/kestrova-demo.test/john"));
    const RunResult listed = RunAdmin(scratch_, {"--install", served_, "trash", "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The trash ID is the first tab-separated field of the only line.
    const std::string id = listed.out.substr(0, listed.out.find('\t'));
    EXPECT_EQ(listed.out, id + "\tkestrova-demo.test/john\n");
    EXPECT_EQ(test::ReadAll(served_ + "mail/.trash/" + id + "/00001.msg"), "john's mail");

    // The same trash through the service: the lines and JSON of the local
    // command; back only once the account is there again; purged by ID.
    EXPECT_EQ(Remote({"trash", "list"}).out, listed.out);
    EXPECT_EQ(Remote({"trash", "list", "--json"}).out,
              RunAdmin(scratch_, {"--install", served_, "trash", "list", "--json"}).out);
    // A restore is refused while no account owns the directory, and the item stays in the trash.
    const RunResult early = Remote({"trash", "restore", id});
    EXPECT_EQ(early.exitCode, 1);
    EXPECT_TRUE(PathExists(served_ + "mail/.trash/" + id + "/00001.msg"));
    const RunResult added = Remote({"account", "add", "kestrova-demo.test", "user", "Alias=john",
                                    "--no-password"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // Restoring moves the message back under john and empties the trash.
    const RunResult restored = Remote({"trash", "restore", id});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(test::ReadAll(served_ + "mail/kestrova-demo.test/john/00001.msg"), "john's mail");
    EXPECT_EQ(Remote({"trash", "list"}).out, "");

    // A second deletion makes a new trash item, whose ID is taken from the remote list.
    ASSERT_EQ(
        Remote({"account", "delete", "john@kestrova-demo.test", "--delete-directory"}).exitCode, 0);
    const std::string again = Remote({"trash", "list"}).out;
    ASSERT_FALSE(again.empty());
    const std::string second = again.substr(0, again.find('\t'));
    // An unknown ID is refused with exit 1.
    EXPECT_EQ(Remote({"trash", "purge", "no-such-day/item"}).exitCode, 1);
    const RunResult purged = Remote({"trash", "purge", second});
    EXPECT_EQ(purged.exitCode, 0) << purged.err;
    EXPECT_EQ(purged.out, "removed " + second + " from the trash\n");
    EXPECT_EQ(RunAdmin(scratch_, {"--install", served_, "trash", "list"}).out, "");
    EXPECT_FALSE(PathExists(served_ + "mail/.trash/" + second));

    // The history names both, as the administrator who logged in; neither is
    // undone from it.
    const RunResult history =
        RunAdmin(scratch_, {"--install", served_, "history", "list", "--object", "trash*"});
    ASSERT_EQ(history.exitCode, 0) << history.err;
    // Both remote actions must appear in the served installation's history, with the purge above
    // the restore.
    const std::size_t purgedAt =
        history.out.find("trash item purged: trash " + second + " purged\n");
    const std::size_t restoredAt =
        history.out.find("trash item restored: trash " + id + " put back\n");
    ASSERT_NE(purgedAt, std::string::npos) << history.out;
    ASSERT_NE(restoredAt, std::string::npos) << history.out;
    EXPECT_LT(purgedAt, restoredAt) << history.out; // newest first
    for (const std::size_t at : {purgedAt, restoredAt}) {
        const std::size_t lineStart = history.out.rfind('\n', at) + 1; // npos + 1 is 0
        // The text from the start of the entry's line up to the matched message must name the demo
        // administrator and the daemon's address.
        const std::string by = history.out.substr(lineStart, at - lineStart);
        EXPECT_NE(by.find(test::kDemoAdmin), std::string::npos) << history.out;
        EXPECT_NE(by.find(" from 127.0.0.1 (kestrova-controld)"), std::string::npos) << by;
    }
    // The first word of the output identifies the newest entry, which is the purge; reverting it
    // must be refused.
    const std::string newest = history.out.substr(0, history.out.find(' '));
    const RunResult revert =
        RunAdmin(scratch_, {"--install", served_, "history", "revert", newest});
    EXPECT_EQ(revert.exitCode, 1);
    EXPECT_NE(revert.err.find("purged for good"), std::string::npos) << revert.err;
}

// Every case must exit 2 with a single line on stderr, and the checks after the loop confirm that
// nothing the refused commands name was created or deleted.
TEST_P(RemoteCli, LocalOnlyCommandsAndBadOptionsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"demo", "create", scratch_.Path() + "never"}, 2},
        {{"store", "test-connection"}, 2},
        {{"summary"}, 2},
        {{"account", "import", "example.org", passwordFile_}, 2},
        {{"account", "auth", "john@kestrova-demo.test"}, 2},
        {{"domain", "delete", "example.org", "--delete-mail"}, 2},
        {{"trash", "keep"}, 2},
        {{"trash", "purge", "--older-than", "0"}, 2},
        // No link command changes many accounts in one step.
        {{"account", "set", "example.org", "--where", "Alias=*", "State=1"}, 2},
        {{"account", "update", passwordFile_}, 2},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& word : c.args)
            line += word + " ";
        SCOPED_TRACE(line);
        const RunResult got = Remote(c.args);
        EXPECT_EQ(got.exitCode, c.exitCode);
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    }
    // The refused demo create must not have made its directory.
    EXPECT_FALSE(PathExists(scratch_.Path() + "never"));
    // Nothing was deleted by the refused domain delete.
    EXPECT_NE(Remote({"domain", "list"}).out.find("example.org"), std::string::npos);

    const std::string port = "127.0.0.1:" + std::to_string(daemon_.Port());
    // Usage errors, all exit 2: a password on the command line, no --user, a port above 65535, and
    // --user without --remote.
    const std::vector<std::vector<std::string>> usage = {
        {"--remote", port, "--user", test::kDemoAdmin, "--password", "x", "domain", "list"},
        {"--remote", port, "--password-file", passwordFile_, "domain", "list"},
        {"--remote", "127.0.0.1:99999", "--user", "a", "domain", "list"},
        {"--user", "a", "domain", "list"},
    };
    for (const auto& args : usage)
        EXPECT_EQ(RunAdmin(scratch_, args).exitCode, 2) << args[0] << " " << args[1];
}

} // namespace
} // namespace kestrova
