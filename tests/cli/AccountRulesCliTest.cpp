// kestrova-admin stores accounts under the console editor's rules: the same
// character checks, the same defaults of a new account and the same derived
// mailbox path; nothing it stores can reach outside the mail or
// configuration directory. An import is written whole or not at all, even
// when its process is killed while it writes.

#include "TestSupport.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/settings/ServerSettings.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the kestrova-admin executable against a fresh demo installation and checks what it stores.
// Refused field values leave users.cfg and remote.cfg byte for byte unchanged. New accounts get
// their kind's starting fields and a derived mailbox path, and a remote account is tied to a local
// domain. A killed import leaves either the old users.cfg or all of its rows. The fixture creates
// the installation in SetUp and prefixes --install to each run, Field reads one value back through
// `account show`, and environ is declared so posix_spawn can pass this process's environment to
// the spawned tool.
extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

class AccountRulesCli : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so scratch must stay above install, whose
    // initialiser reads scratch.Path().
    ScratchDir scratch;
    std::string install = scratch.Path() + "demo/";

    // A fatal failure here skips the test body, so no test runs against a half-made installation.
    void SetUp() override {
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    RunResult Admin(std::vector<std::string> args) {
        // Inserted at the front so --install comes before the subcommand and its arguments.
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    std::string UsersFile(const std::string& domain) const {
        return install + "config/" + domain + "/users.cfg";
    }
    // Matching "\n" + name + "\t" finds the name only as a whole field at the start of a line
    // after the first. For example, "MaxSize" is not found by a search for "Size". On a failed
    // show or a missing field it returns stderr in angle brackets, so a compared value fails and
    // shows the error.
    std::string Field(const std::string& address, const std::string& name) {
        const RunResult shown = Admin({"account", "show", address});
        const std::string key = "\n" + name + "\t";
        const std::size_t at = shown.out.find(key);
        if (shown.exitCode != 0 || at == std::string::npos)
            return "<" + shown.err + ">";
        const std::size_t from = at + key.size();
        // When the value ends the output with no newline, find gives npos and substr stops at the
        // end of the string.
        return shown.out.substr(from, shown.out.find('\n', from) - from);
    }
};

TEST_F(AccountRulesCli, WhatTheEditorRefusesTheToolRefusesToo) {
    // Snapshot taken before any refused add or set, compared byte for byte at the end.
    const std::string before = ReadAll(UsersFile("example.org"));
    const std::vector<std::vector<std::string>> refused = {
        {"Alias=a:b"},
        {"Alias=a\"b"},
        {"Alias=x@y"},
        {"Alias=a\nb"},
        {"Alias=a b"},
        {"Alias=a,b"},
        {"Alias=caf\xc3\xa9"},
        {"Alias=.."},
        {"Alias=."},
        {"Alias=ok;..."},
        {"Alias=ok", "Username=a;b"},
        {"Alias=ok", "Username=[x]"},
        {"Alias=ok", "MailboxPath=..\\..\\x\\"},
        {"Alias=ok", "MailboxPath=example.org\\..\\..\\x\\"},
        {"Alias=ok", "MailboxPath=a/../../x/"},
        {"Alias=ok", "MailboxPath=C:\\Mail\\..\\Windows\\"},
        {"Alias=ok", "MailboxPath=example.org\\a\tb\\"},
    };
    // Each case appends its fields after the kind "user". It must exit with 2 and write exactly
    // one line to stderr containing the editor's message.
    for (const auto& fields : refused) {
        std::vector<std::string> args{"account", "add", "example.org", "user"};
        args.insert(args.end(), fields.begin(), fields.end());
        const RunResult r = Admin(args);
        EXPECT_EQ(r.exitCode, 2) << fields.back();
        EXPECT_NE(r.err.find("Please, check the entered characters."), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A change is checked the same way; the account stays reachable.
    for (const char* change : {"Alias=info;a:b", "Alias=..", "MailboxPath=..\\x\\"}) {
        // info is an account of the demo installation; a refused set must leave its record as it
        // was.
        const RunResult r = Admin({"account", "set", "info@example.org", change});
        EXPECT_EQ(r.exitCode, 2) << change;
    }
    EXPECT_TRUE(ReadAll(UsersFile("example.org")) == before) << "the file changed";
    // Reading Username back shows the refused changes left the account findable under its address.
    EXPECT_EQ(Field("info@example.org", "Username"), "info");
}

TEST_F(AccountRulesCli, ANewAccountGetsTheEditorsDefaultsAndMailboxPath) {
    struct Case {
        std::vector<std::string> add; // after DOMAIN
        std::string address;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        // The mailbox path drops what a directory name cannot hold.
        // The names keep the case of the alias, as the console's editor keeps it.
        {{"user", "Alias=Sales*Team", "Password=pw"},
         "sales*team@example.org",
         {{"Username", "Sales*Team"}, {"MailboxPath", "example.org\\SalesTeam\\"}}},
        {{"user", "Alias=../../x", "Password=pw"},
         "../../x@example.org",
         {{"MailboxPath", "example.org\\....x\\"}}},
        {{"user", "Alias=q?a|b", "Password=pw"},
         "q?a|b@example.org",
         {{"MailboxPath", "example.org\\qab\\"}}},
        // An absolute mailbox path is a documented choice and stays.
        {{"user", "Alias=far", "Password=pw", "MailboxPath=D:\\Mail\\far\\"},
         "far@example.org",
         {{"MailboxPath", "D:\\Mail\\far\\"}}},
        // The kinds' starting values.
        {{"notification", "Alias=note"},
         "note@example.org",
         {{"MaxSize", "128"}, {"Send", "1"}, {"Insert", "0,0,1,1,0"}}},
        {{"static-route", "Alias=route"}, "route@example.org", {{"FilterMode", "2"}}},
        {{"list-server", "Alias=lists"},
         "lists@example.org",
         {{"ListServerFlag", "1"}, {"CommandInSubject", "1"}, {"AllowedCommands", "1,1,1,1,1"}}},
        {{"mailing-list", "Alias=team"},
         "team@example.org",
         {{"SendToSender", "1"}, {"RecipientToTo", "1"}}},
        {{"catalog", "Alias=cat"},
         "cat@example.org",
         {{"AllowedCommands", "1,1,1"}, {"SendTo", "1"}}},
        // What is given wins over a starting value.
        {{"notification", "Alias=note2", "MaxSize=64"}, "note2@example.org", {{"MaxSize", "64"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"account", "add", "example.org"};
        args.insert(args.end(), c.add.begin(), c.add.end());
        const RunResult added = Admin(args);
        // ASSERT stops the test, since the field checks that follow need the account to exist.
        ASSERT_EQ(added.exitCode, 0) << c.address << ": " << added.err;
        for (const auto& [name, value] : c.fields)
            EXPECT_EQ(Field(c.address, name), value) << c.address << " " << name;
    }
    // A new Domain Administrator gets the list of its domains, as from the editor.
    ASSERT_EQ(Admin({"account", "add", "example.org", "user", "Alias=boss", "Password=b0ss",
                     "DomainAdministrator=1"})
                  .exitCode,
              0);
    // The domain list is written into the new account's mailbox directory, one domain per
    // CRLF-ended line.
    EXPECT_EQ(ReadAll(install + "mail/example.org/boss/domain.dat"), "example.org\r\n");
    // Every account stored is reachable again: shown, changed, deleted.
    ASSERT_EQ(Admin({"account", "set", "sales*team@example.org", "MailboxLimit=5"}).exitCode, 0);
    EXPECT_EQ(Field("sales*team@example.org", "MailboxLimit"), "5");
    // Deleting by an address that holds "../" shows such an account can still be named on the
    // command line.
    EXPECT_EQ(Admin({"account", "delete", "../../x@example.org"}).exitCode, 0);
}

TEST_F(AccountRulesCli, ARemoteAccountBelongsToALocalDomain) {
    // Domain is given in capitals; the shown record must carry it lowercased.
    const RunResult added = Admin({"remote-account", "add", "Name=box", "Server=pop.example.net",
                                   "ForwardTo=zoe@example.org", "Domain=EXAMPLE.ORG"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const RunResult list = Admin({"domain", "list"});
    // The domain's position in the table, as `domain list` numbers it.
    int index = -1;
    int line = 0;
    // index ends as the zero-based number of the last line of `domain list` that contains
    // example.org.
    for (std::size_t at = 0; at < list.out.size(); ++line) {
        const std::size_t end = list.out.find('\n', at);
        if (list.out.substr(at, end - at).find("example.org") != std::string::npos)
            index = line;
        at = end + 1;
    }
    ASSERT_GE(index, 0) << list.out;
    // Takes the first character of the add command's output as the id passed to show.
    const RunResult shown = Admin({"remote-account", "show", added.out.substr(0, 1)});
    // FileBase is derived from the domain and the account's Name, for example example.org and box
    // give example.org\remote.box.dat.
    for (const std::string& line2 : std::vector<std::string>{
             "Domain\texample.org\n", "DomainIndex\t" + std::to_string(index) + "\n",
             "FileBase\texample.org\\remote.box.dat\n", "NoRealNameMatching\t1\n"})
        EXPECT_NE(shown.out.find(line2), std::string::npos) << line2 << shown.out;

    const std::string before = ReadAll(install + "config/remote.cfg");
    // Each case either names a domain outside the installation or gives a Name or FileBase that
    // points elsewhere; each must exit with 2.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"remote-account", "add", "Name=two", "Server=s", "Domain=two.test"},
             {"remote-account", "add", "Name=..\\..\\..\\x", "Server=s"},
             {"remote-account", "add", "Name=x", "FileBase=C:\\other\\x.dat"},
             {"remote-account", "add", "Name=x", "FileBase=..\\x.dat"},
             {"remote-account", "set", "0", "Domain=two.test"},
         }) {
        const RunResult r = Admin(bad);
        EXPECT_EQ(r.exitCode, 2) << bad.back() << ": " << r.err;
    }
    EXPECT_TRUE(ReadAll(install + "config/remote.cfg") == before) << "remote.cfg changed";
}

pid_t SpawnAdmin(const ScratchDir& scratch, std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = scratch.Path() + ".spawned";
    // stdout is opened first with truncation, then stderr appends to the same file, so both
    // streams land in .spawned for the failure message at 255.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    args.insert(args.begin(), KESTROVA_ADMIN_EXE);
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive until posix_spawn has returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool TemporaryBeside(const std::string& dir, const std::string& name) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable directory yield no entries, so the
    // answer is false rather than an exception.
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        if (item.path().filename().string().starts_with(name + ".tmp"))
            return true;
    }
    return false;
}

TEST_F(AccountRulesCli, AnImportKilledWhileItWritesLeavesTheOldFile) {
    // Many rows make the write long; if the import still finishes before the kill, the test fails
    // at 255.
    constexpr int kRows = 20000;
    std::string csv = "Kind,Alias,Password\r\n";
    for (int i = 0; i < kRows; ++i)
        csv += "user,bulk" + std::to_string(i) + ",pw" + std::to_string(i) + "\r\n";
    const std::string file = scratch.Write("bulk.csv", csv);
    const std::string users = UsersFile("example.org");
    const std::string domainDir = install + "config/example.org";
    const std::string before = ReadAll(users);
    ASSERT_FALSE(before.empty());

    const pid_t pid =
        SpawnAdmin(scratch, {"--install", install, "account", "import", "example.org", file});
    ASSERT_GT(pid, 0);
    // Wait until the import has started writing (a temporary file beside
    // users.cfg, or users.cfg itself growing), or has ended; then kill it
    // outright.
    int status = 0;
    bool ended = false;
    // Busy-waits until a temporary file appears beside users.cfg or users.cfg changes size. Each
    // pass reaps the child with WNOHANG, so an import that ends first is noticed instead of
    // looping forever.
    while (!TemporaryBeside(domainDir, "users.cfg") && fs::file_size(users) == before.size()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string after = ReadAll(users);
    // Counts whole records added, for example a complete import makes after exactly 20000 records
    // longer than before.
    const std::size_t added = (after.size() - before.size()) / AccountRecordSize;
    // status comes from the waitpid after SIGKILL, or from the early exit found in the loop, which
    // is not a signal.
    if (WIFSIGNALED(status)) {
        // Killed: either before the rename (the old file, byte for byte) or
        // just after it (every row); never a part of the rows.
        EXPECT_TRUE(after == before || added == static_cast<std::size_t>(kRows))
            << added << " of " << kRows << " rows were left behind";
    } else {
        ADD_FAILURE() << "the import ended before it could be killed: "
                      << ReadAll(scratch.Path() + ".spawned");
    }
    // If the file was left untouched, importing again must append every row after the old bytes,
    // which stay as they were.
    if (after == before) {
        // The same import then goes through whole.
        const RunResult again = Admin({"account", "import", "example.org", file});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(ReadAll(users).size(), before.size() + kRows * AccountRecordSize);
        EXPECT_EQ(ReadAll(users).substr(0, before.size()), before);
    }
    // bulk0 exists whether the killed import got past its rename or the retry above wrote it.
    EXPECT_EQ(Admin({"account", "show", "bulk0@example.org"}).exitCode, 0);
}

} // namespace
} // namespace kestrova
