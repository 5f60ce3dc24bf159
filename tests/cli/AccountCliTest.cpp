// kestrova-admin's account and remote-account commands as scripts use them.

#include "TestSupport.h"
#include "store/accounts/AccountRecord.h"
#include "store/settings/ServerSettings.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// The records of a users.cfg, unscrambled (each record from key position 0).
std::vector<TAccountRecord> ReadUsers(const std::string& path) {
    // Only whole records are read: a trailing part shorter than AccountRecordSize is dropped.
    const std::string bytes = ReadAll(path);
    std::vector<TAccountRecord> records;
    for (std::size_t off = 0; off + AccountRecordSize <= bytes.size(); off += AccountRecordSize) {
        TAccountRecord record;
        std::memcpy(record.Data(), bytes.data() + off, AccountRecordSize);
        // The same ScrambleRecord call with key position 0 turns file bytes back into plain fields
        // here and scrambles plain bytes further down, so these tests rely on it working both
        // ways.
        ScrambleRecord(record.Data(), AccountRecordSize, 0);
        records.push_back(record);
    }
    return records;
}

class AccountCli : public ::testing::Test {
protected:
    ScratchDir scratch;
    // Initialized from scratch, which is declared above it and so is constructed first. Path() is
    // joined to names without a separator, here and below.
    std::string install = scratch.Path() + "demo";

    void SetUp() override {
        // Each test starts from a freshly created demo installation inside its own fixture's
        // scratch directory.
        const RunResult created = RunAdmin(scratch, {"demo", "create", install});
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }
    RunResult Admin(std::vector<std::string> args, const std::string& input = {}) {
        // --install goes before the command words, so every call acts on this test's installation.
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args, input);
    }
    std::string UsersFile(const std::string& domain) const {
        return install + "/config/" + domain + "/users.cfg";
    }
};

TEST_F(AccountCli, DemoHasEveryKindAndListsPageByPage) {
    const RunResult all = Admin({"account", "list", "kestrova-demo.test"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // The tabs around each kind make it match as the kind column of a listed line, not inside an
    // alias or a name.
    for (const char* kind : {"\tuser\t", "\tmailing-list\t", "\tlist-server\t", "\texecutable\t",
                             "\tnotification\t", "\tstatic-route\t", "\tcatalog\t"})
        EXPECT_NE(all.out.find(kind), std::string::npos) << kind;
    const RunResult page = Admin({"account", "list", "kestrova-demo.test", "--skip", "2", "--count", "2"});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    // Skipping two and counting two starts at position 2 and prints exactly two lines.
    EXPECT_EQ(page.out.substr(0, 2), "2\t");
    EXPECT_EQ(std::count(page.out.begin(), page.out.end(), '\n'), 2);
    // Without a domain the count is 5. example.org holds 2 accounts, so an add there lands at
    // position 2.
    EXPECT_EQ(Admin({"account", "count"}).out, "5\n");
    EXPECT_EQ(Admin({"account", "count", "example.org"}).out, "2\n");
}

TEST_F(AccountCli, AddShowSetDelete) {
    // Aliases and mailbox names are printable ASCII (as the console's editor
    // takes them); display names may be Latin-1.
    const RunResult added =
        Admin({"account", "add", "example.org", "user", "Alias=renee;rene", "Password=pw1",
               "NameComment=Ren\xc3\xa9 Roy", "MailboxLimit=2048"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The output is the new account's position, after example.org's records 0 and 1.
    EXPECT_EQ(added.out, "2\n");

    const RunResult shown = Admin({"account", "show", "rene@example.org"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // The first alias, renee, becomes the username and names the mailbox directory under the
    // domain, with backslashes as separators.
    for (const char* line : {"Domain\texample.org\n", "Position\t2\n", "Username\trenee\n",
                             "MailboxPath\texample.org\\renee\\\n", "MailboxLimit\t2048\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line;

    // The record on disk holds Latin-1 text.
    const auto records = ReadUsers(UsersFile("example.org"));
    ASSERT_EQ(records.size(), 3u);
    // The UTF-8 é from the command line (0xC3 0xA9) is stored as the single Latin-1 byte 0xE9.
    EXPECT_EQ(records[2].NameComment(), "Ren\xe9 Roy");

    // The local part may be written in quotes. The new alias list drops renee, so the account is
    // found next by roy.
    ASSERT_EQ(Admin({"account", "set", "\"rene\"@example.org", "MailboxLimit=4096", "Alias=rene;roy"}).exitCode, 0);
    EXPECT_NE(Admin({"account", "show", "roy@example.org"}).out.find("MailboxLimit\t4096\n"),
              std::string::npos);
    ASSERT_EQ(Admin({"account", "delete", "roy@example.org"}).exitCode, 0);
    // Exit code 2 is a refusal. The count back at 2 shows that the record was removed.
    EXPECT_EQ(Admin({"account", "show", "rene@example.org"}).exitCode, 2);
    EXPECT_EQ(Admin({"account", "count", "example.org"}).out, "2\n");
}

// A new user's mailbox name and directory come from its first alias as
// typed, as the console's editor derives them.
TEST_F(AccountCli, ANewUsersMailboxKeepsTheCaseOfItsAlias) {
    ASSERT_EQ(Admin({"account", "add", "example.org", "user", "Alias=Ann;annie", "Password=pw"})
                  .exitCode,
              0);
    const auto records = ReadUsers(UsersFile("example.org"));
    ASSERT_EQ(records.size(), 3u);
    // The case of "Ann" is kept in both the username and the directory, and the second alias plays
    // no part.
    EXPECT_EQ(records[2].User().Username(), "Ann");
    EXPECT_EQ(records[2].User().MailboxPath(), "example.org\\Ann\\");
}

TEST_F(AccountCli, RefusalsExitTwoAndWriteNothing) {
    // The file's bytes before the attempts; every refusal must leave them identical.
    const std::string before = ReadAll(UsersFile("kestrova-demo.test"));
    const std::vector<std::vector<std::string>> bad = {
        {"account", "add", "kestrova-demo.test", "user", "Alias=john", "Password=x"}, // alias taken
        {"account", "add", "kestrova-demo.test", "user", "Password=x"},               // no alias
        {"account", "add", "kestrova-demo.test", "robot", "Alias=r2"},                // no such kind
        {"account", "add", "kestrova-demo.test", "user", "Alias=x", "MailboxLimit=abc"},
        {"account", "add", "kestrova-demo.test", "user", "Alias=x", "Members=1"}, // not a user field
        {"account", "add", "no-such.domain", "user", "Alias=x"},
        {"account", "set", "john@kestrova-demo.test", "Alias=mary"},  // answers another account
        {"account", "set", "nobody@kestrova-demo.test", "State=1"},
        {"account", "delete", "nobody@kestrova-demo.test"},
        {"account", "list", "kestrova-demo.test", "--skip", "-3"},
    };
    for (const auto& args : bad) {
        const RunResult r = Admin(args);
        EXPECT_EQ(r.exitCode, 2) << args[1] << " " << args.back() << ": " << r.err;
        // One line says why (after the warning a Password= on the command
        // line earns).
        const std::size_t warning = r.err.find("warning: a password on the command line");
        // Everything up to and including the warning's line is cut off, so only the refusal itself
        // is counted. A run without the warning is taken whole.
        const std::string refusal =
            warning == std::string::npos ? r.err : r.err.substr(r.err.find('\n', warning) + 1);
        EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(ReadAll(UsersFile("kestrova-demo.test")) == before) << "the file changed";
}

TEST_F(AccountCli, AuthReadsThePasswordFromStandardInput) {
    // The password comes from standard input with its newline. Success prints the address and the
    // username, separated by a tab.
    const RunResult ok = Admin({"account", "auth", "john@kestrova-demo.test"}, "demo-john\n");
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "john@kestrova-demo.test\tjohn\n");
    const RunResult refused =
        Admin({"account", "auth", "john@kestrova-demo.test", "--no-delay"}, "wrong\n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kestrova-admin: login refused\n");
}

// A user is saved with a password, or with its log-in disabled on purpose
// (--no-password), which stores a value no log-in opens; `account auth`
// never takes an empty password, even from a record written before.
TEST_F(AccountCli, AUserWithoutPasswordIsRefusedUnlessItsLoginIsDisabled) {
    const std::string before = ReadAll(UsersFile("example.org"));
    // A user with no password at all is refused, and the message points to --no-password.
    const RunResult refused = Admin({"account", "add", "example.org", "user", "Alias=nopw"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--no-password"), std::string::npos) << refused.err;
    // None of these is accepted: an empty password, a password together with --no-password,
    // AnyPassword=1 with --no-password, and --no-password on a mailing list.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"account", "add", "example.org", "user", "Alias=nopw",
                                   "Password="},
          {"account", "add", "example.org", "user", "Alias=nopw", "Password=x", "--no-password"},
          {"account", "add", "example.org", "user", "Alias=nopw", "AnyPassword=1", "--no-password"},
          {"account", "add", "example.org", "mailing-list", "Alias=list", "--no-password"}}) {
        const RunResult r = Admin(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << ": " << r.err;
    }
    EXPECT_TRUE(ReadAll(UsersFile("example.org")) == before) << "the file changed";
    // nopw was never added, so this refusal comes from the missing account.
    EXPECT_EQ(Admin({"account", "auth", "nopw@example.org", "--no-delay"}, "\n").exitCode, 1);

    ASSERT_EQ(
        Admin({"account", "add", "example.org", "user", "Alias=nopw", "--no-password"}).exitCode,
        0);
    ASSERT_EQ(
        Admin({"account", "add", "example.org", "user", "Alias=nopw2", "--no-password"}).exitCode,
        0);
    auto records = ReadUsers(UsersFile("example.org"));
    ASSERT_EQ(records.size(), 4u);
    const std::string stored = records[2].User().Password();
    // The value stored for a disabled log-in is at least 16 characters and starts with a control
    // character, and the two disabled users get different values.
    ASSERT_GE(stored.size(), 16u);
    EXPECT_LT(static_cast<unsigned char>(stored[0]), 32) << "a character no client sends";
    EXPECT_NE(records[3].User().Password(), stored) << "each disabled log-in is its own";
    EXPECT_FALSE(records[2].User().AnyPassword());
    // Neither an empty line, no input at all, nor the stored value typed back opens the account.
    for (const std::string& typed : {std::string("\n"), std::string(), stored + "\n"}) {
        const RunResult r = Admin({"account", "auth", "nopw@example.org", "--no-delay"}, typed);
        EXPECT_EQ(r.exitCode, 1) << r.out;
    }
    // An empty password is not a way back.
    EXPECT_EQ(Admin({"account", "set", "nopw@example.org", "Password="}).exitCode, 2);
    // Changing another field keeps the stored value; a password opens it again.
    ASSERT_EQ(
        Admin({"account", "set", "nopw@example.org", "MailboxLimit=10", "--no-password"}).exitCode,
        0);
    // Index 2 is nopw, the first of the two users added above.
    EXPECT_EQ(ReadUsers(UsersFile("example.org"))[2].User().Password(), stored);
    ASSERT_EQ(Admin({"account", "set", "nopw@example.org", "Password=back"}).exitCode, 0);
    EXPECT_EQ(Admin({"account", "auth", "nopw@example.org", "--no-delay"}, "back\n").exitCode, 0);

    // An existing user's log-in disabled: its old password no longer opens it.
    ASSERT_EQ(Admin({"account", "set", "john@kestrova-demo.test", "--no-password"}).exitCode, 0);
    // john's demo password worked in the auth test above; after --no-password it is refused.
    EXPECT_EQ(
        Admin({"account", "auth", "john@kestrova-demo.test", "--no-delay"}, "demo-john\n").exitCode,
        1);

    // A record written with an empty password before these checks existed.
    {
        std::string bytes = ReadAll(UsersFile("example.org"));
        // records was read before the edits, which touched only nopw, so index 3 (nopw2) still
        // matches the file. The bytes are read afresh, so nopw's changes are kept.
        TAccountRecord record = records[3];
        record.User().SetPassword("");
        ScrambleRecord(record.Data(), AccountRecordSize, 0);
        // The record is scrambled back before it replaces the fourth record at offset 3 *
        // AccountRecordSize, leaving the other records as they are.
        bytes.replace(3 * AccountRecordSize, AccountRecordSize,
                      reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
        scratch.Write("users.cfg", bytes);
        std::filesystem::copy_file(scratch.Path() + "users.cfg", UsersFile("example.org"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Confirms that the file now holds an empty password, so the refusal below concerns that
    // record.
    ASSERT_EQ(ReadUsers(UsersFile("example.org"))[3].User().Password(), "");
    EXPECT_EQ(Admin({"account", "auth", "nopw2@example.org", "--no-delay"}, "\n").exitCode, 1);
}

TEST_F(AccountCli, ExportThenImportRecreatesTheAccounts) {
    const RunResult exported = Admin({"account", "export", "kestrova-demo.test"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    ASSERT_EQ(Admin({"domain", "add", "copy.test", "AdminForward=admin@copy.test"}).exitCode, 0);
    // The same mailbox names with the same passwords in two domains are told
    // apart only by logins with the whole address.
    const std::string csvFirst = scratch.Write("export.csv", exported.out);
    // Refused while EmailLogin is off; setting it to 1 is what lets the same import succeed.
    EXPECT_EQ(Admin({"account", "import", "copy.test", csvFirst}).exitCode, 2);
    ASSERT_EQ(Admin({"settings", "set", "EmailLogin=1"}).exitCode, 0);
    const std::string csv = scratch.Write("export.csv", exported.out);
    const RunResult imported = Admin({"account", "import", "copy.test", csv});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // All 9 accounts of the demo domain are imported, as the message reports.
    EXPECT_EQ(imported.out, "imported 9 accounts into copy.test\n");
    const auto original = ReadUsers(UsersFile("kestrova-demo.test"));
    const auto copy = ReadUsers(UsersFile("copy.test"));
    ASSERT_EQ(copy.size(), original.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        // Every byte comes across, the mailbox paths included.
        const TAccountRecord& expected = original[i];
        // Each record is compared whole against the one at the same position, so the import must
        // keep both the order and every field.
        EXPECT_TRUE(copy[i] == expected) << "account " << i << " differs";
    }
}

TEST_F(AccountCli, ImportChecksEveryRowBeforeWriting) {
    // Each case is a CSV file and a part of the message that its refusal must contain.
    struct Case {
        const char* csv;
        const char* message;
    } cases[] = {
        {"Kind,Alias,Password\r\nuser,new1,a\r\nuser,abuse,b\r\n", "row 3: an account"},
        {"Kind,Alias,Password\r\nuser,new1,a\r\nuser,new1,b\r\n", "row 3: an account"},
        {"Kind,Alias,MailboxLimit,Password\r\nuser,new1,12,a\r\nuser,new2,lots,b\r\n",
         "row 3: "},
        {"Kind,Alias,Application\r\nuser,new1,x\r\n", "row 2: no field named \"Application\""},
        {"Alias\r\nnew1\r\n", "no Kind column"},
        {"Kind,Alias\r\nuser,\"new1\r\n", "never closed"},
        {"Kind,Alias\r\nuser\r\n", "row 2: has 1 fields"},
    };
    const std::string before = ReadAll(UsersFile("example.org"));
    // Rows are counted with the header as row 1, so the second data row is row 3. The earlier
    // valid rows must not be written either.
    for (const auto& c : cases) {
        const std::string file = scratch.Write("bad.csv", c.csv);
        const RunResult r = Admin({"account", "import", "example.org", file});
        EXPECT_EQ(r.exitCode, 2) << c.csv;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(ReadAll(UsersFile("example.org")) == before) << "the file changed";
}

TEST_F(AccountCli, AFileFromAnotherProgramReadsFieldForField) {
    // A users.cfg as another writer leaves it: one User record built byte by
    // byte at the offsets the server reads, scrambled from key position 0.
    std::string record(AccountRecordSize, '\0');
    auto text = [&](std::size_t offset, const std::string& value) {
        // Each text field is a length byte followed by the characters, so "zoe" at 516 writes 3 at
        // 516 and the letters at 517 to 519.
        record[offset] = static_cast<char>(value.size());
        record.replace(offset + 1, value.size(), value);
    };
    record[0] = 0;                         // Kind: User
    text(4, "Zo\xeb Example;night shift");  // NameComment
    text(260, "zoe;z.example");            // Alias
    text(516, "zoe");                      // Username
    record[644] = 1;                       // State: Disabled (Login)
    record[665] = 2;                       // MailboxType: IMAP
    text(772, "s3cret");                   // Password
    // 300 is 0x012C: the low byte 0x2C comes first, then 0x01.
    record[1024] = static_cast<char>(0x2C); // NumberSendLimit 300, little-endian
    record[1025] = 0x01;
    text(1028, "example.org\\zoe\\");     // MailboxPath
    ScrambleRecord(reinterpret_cast<uint8_t*>(record.data()), record.size(), 0);
    // This replaces example.org's users.cfg inside the installation, so this one record is the
    // domain's only account, at position 0.
    scratch.Write("demo/config/example.org/users.cfg", record);

    // The account is found by its second alias.
    const RunResult shown = Admin({"account", "show", "z.example@example.org"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const char* line :
         {"Position\t0\n", "NameComment\tZo\xc3\xab Example;night shift\n", "Alias\tzoe;z.example\n",
          "Username\tzoe\n", "State\t1\n", "MailboxType\t2\n", "Password\ts3cret\n",
          "NumberSendLimit\t300\n", "MailboxPath\texample.org\\zoe\\\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line;
    // The list shows the display name only up to its ';', and converts the Latin-1 0xEB to the
    // UTF-8 0xC3 0xAB.
    EXPECT_EQ(Admin({"account", "list", "example.org"}).out, "0\tuser\tzoe;z.example\tzoe\tZo\xc3\xab Example\n");
}

TEST_F(AccountCli, RemoteAccounts) {
    // The demo installation starts with no remote accounts, so the first one added gets index 0
    // and index 1 does not exist.
    EXPECT_EQ(Admin({"remote-account", "list"}).out, "");
    const RunResult added = Admin({"remote-account", "add", "Server=pop.example.net",
                                   "Username=collector", "Password=pw"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "0\n");
    ASSERT_EQ(Admin({"remote-account", "set", "0", "Username=collector2"}).exitCode, 0);
    EXPECT_NE(Admin({"remote-account", "show", "0"}).out.find("Username\tcollector2\n"),
              std::string::npos);
    EXPECT_EQ(Admin({"remote-account", "show", "1"}).exitCode, 2);
    ASSERT_EQ(Admin({"remote-account", "delete", "0"}).exitCode, 0);
    EXPECT_EQ(Admin({"remote-account", "list"}).out, "");
}

} // namespace
} // namespace kestrova
