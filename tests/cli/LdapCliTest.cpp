// kestrova-admin and kestrova-controld as real processes mirroring accounts
// into a real slapd: account add, set and delete through the CLI and through
// the daemon, the one warning line when the directory is down, ldap sync with
// --dry-run and --prune, and ldap show.

#include "../store/directory/SlapdServer.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
using test::SlapdServer;

class LdapCli : public ::testing::Test {
protected:
    // One slapd process serves every test of the suite. SetUp clears it before each test, so
    // entries one test leaves are not seen by the next.
    static void SetUpTestSuite() { server = std::make_unique<SlapdServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<SlapdServer> server;

    ScratchDir scratch;
    std::string install;

    void SetUp() override {
        // If the server could not be started, each test stops here and reports the server's own
        // Problem() text instead of failing later on an empty search.
        ASSERT_TRUE(server->Running()) << server->Problem();
        server->Clear();
        install = test::MakeDemoInstallation(scratch, "demo");
        ASSERT_FALSE(install.empty());
        // Points the installation at this test server: its slapd.conf gets the server's
        // configuration, and the settings switch on LDAPSharedAddresbook and set the server's
        // port, so account changes are mirrored there.
        scratch.Write("demo/ldap/slapd.conf", server->InstallationConfig());
        const RunResult set = Admin({"settings", "set", "LDAPSharedAddresbook=1",
                                     "LDAPPortEdit=" + std::to_string(server->Port())});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    // Every call is prefixed with --install for this test's installation. `input` becomes the
    // program's stdin, which --password-stdin reads.
    RunResult Admin(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args, input);
    }
};

TEST_F(LdapCli, AccountChangesAreMirroredAndAFailureWarnsOnce) {
    const RunResult added = Admin({"account", "add", "example.org", "user", "Alias=ann;annie",
                                   "--password-stdin", "NameComment=Ann Lee Smith"},
                                  "pw1\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.err, "");
    // The entry shows how NameComment is split. "Ann Lee Smith" gives givenName Ann and sn "Lee
    // Smith". The full comment and the first alias's address are both cn values. Each alias of
    // "ann;annie" becomes one mail value.
    EXPECT_EQ(server->Search("(cn=ann@example.org)"),
              "dn: cn=ann@example.org,dc=example,dc=test\n"
              "cn: Ann Lee Smith\ncn: ann@example.org\ngivenName: Ann\nsn: Lee Smith\n"
              "mail: ann@example.org\nmail: annie@example.org\n");

    ASSERT_EQ(Admin({"account", "set", "ann@example.org", "NameComment=Ann Roe"}).exitCode, 0);
    // A new NameComment "Ann Roe" rewrites the mirrored entry, so sn is now Roe.
    EXPECT_NE(server->Search("(cn=ann@example.org)").find("sn: Roe\n"), std::string::npos);
    ASSERT_EQ(Admin({"account", "delete", "ann@example.org"}).exitCode, 0);
    EXPECT_EQ(server->Search("(cn=ann@example.org)"), "");

    // With the directory stopped, the add must still save the account and exit 0. Exactly one
    // warning line goes to stderr and one line goes to logs/directory.log.
    server->Stop();
    const RunResult down =
        Admin({"account", "add", "example.org", "user", "Alias=bob", "--password-stdin"}, "pw1\n");
    // The server is restarted before any expectation is checked, so the later tests of the suite
    // find it running even if this test fails.
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(down.exitCode, 0) << "the account was saved";
    // One newline in stderr means exactly one warning line and nothing else.
    EXPECT_EQ(std::count(down.err.begin(), down.err.end(), '\n'), 1) << down.err;
    // rfind with position 0 is a starts-with test; the reason after the final colon is left
    // unchecked.
    EXPECT_EQ(down.err.rfind("kestrova-admin: warning: bob@example.org was saved but not "
                             "mirrored into the directory: ",
                             0),
              0u)
        << down.err;
    EXPECT_NE(test::ReadAll(install + "logs/directory.log").find("not mirrored: bob@example.org"),
              std::string::npos);
}

TEST_F(LdapCli, SyncDryRunPruneAndShow) {
    // One stale entry (its account went while synchronisation was off) and,
    // from the demo, accounts that are missing.
    ASSERT_EQ(server->Tool("ldapadd", {},
                           "dn: cn=gone@example.org,dc=example,dc=test\n"
                           "objectClass: inetOrgPerson\ncn: gone@example.org\nsn: Gone\n"),
              0);
    // A plain dry run lists the demo accounts missing from the directory as adds. It lists no
    // removals, although the stale entry is there.
    const RunResult plain = Admin({"ldap", "sync", "--dry-run"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("add cn=admin@kestrova-demo.test,dc=example,dc=test\n"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("remove "), std::string::npos) << plain.out;
    // Only --prune turns the stale entry into a "remove" line.
    const RunResult pruned = Admin({"ldap", "sync", "--dry-run", "--prune"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("remove cn=gone@example.org,dc=example,dc=test\n"), std::string::npos)
        << pruned.out;
    // Neither dry run touches the directory: the stale entry is still present and the account it
    // would add is still absent.
    EXPECT_NE(server->Search("(cn=gone@example.org)"), "") << "a dry run changes nothing";
    EXPECT_EQ(server->Search("(cn=admin@kestrova-demo.test)"), "");

    const RunResult done = Admin({"ldap", "sync", "--prune"});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(server->Search("(cn=gone@example.org)"), "");
    // After the real sync with --prune, a second dry run finds nothing left, which it reports as
    // ", 0 to do".
    const RunResult again = Admin({"ldap", "sync", "--dry-run", "--prune"});
    EXPECT_NE(again.out.find(", 0 to do\n"), std::string::npos) << again.out;

    const RunResult shown = Admin({"ldap", "show", "admin@kestrova-demo.test"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // show prints the entry as LDIF, starting with its dn and objectClass; only this prefix is
    // compared.
    EXPECT_EQ(shown.out.rfind("dn: cn=admin@kestrova-demo.test,dc=example,dc=test\n"
                              "objectClass: inetOrgPerson\n",
                              0),
              0u)
        << shown.out;
    // An address with no entry and an unknown ldap subcommand both end with exit code 2.
    EXPECT_EQ(Admin({"ldap", "show", "nobody@example.org"}).exitCode, 2);
    EXPECT_EQ(Admin({"ldap", "frobnicate"}).exitCode, 2);
}

TEST_F(LdapCli, ASaveThroughTheDaemonIsMirrored) {
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(install, {"--failed-login-delay", "0"}));
    const std::string password =
        scratch.Write("password.txt", std::string(test::kDemoAdminPassword) + "\n");
    // The account is added through the Control daemon, logged in as the demo admin, so the
    // mirroring here is done by the daemon process, not by a local kestrova-admin.
    const RunResult added = RunAdmin(
        scratch, {"--remote", "127.0.0.1:" + std::to_string(daemon.Port()), "--user",
                  test::kDemoAdmin, "--password-file", password, "account", "add", "example.org",
                  "user", "Alias=carl", "Password=pw1", "NameComment=Carl"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // A one-word NameComment "Carl" yields sn Carl and no givenName, unlike the two-part name in
    // the first test.
    EXPECT_EQ(server->Search("(cn=carl@example.org)"),
              "dn: cn=carl@example.org,dc=example,dc=test\n"
              "cn: Carl\ncn: carl@example.org\nsn: Carl\nmail: carl@example.org\n");
}

TEST_F(LdapCli, DatabaseStorageModeMirrorsToo) {
    // A SQLite database file inside the scratch directory, so it goes away with the test.
    const std::string connection = "DRIVER=SQLite3;Database=" + scratch.Path() + "accounts.db";
    ASSERT_EQ(Admin({"settings", "set", "ConnectionEdit=" + connection}).exitCode, 0);
    // create-tables asks for confirmation, which the "y\n" on stdin answers.
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "store", "create-tables"}, "y\n").exitCode,
              0);
    // The existing accounts are copied into the database before the storage type setting is
    // changed, so the demo accounts are still there afterwards.
    const RunResult converted = Admin({"store", "convert", "--to", "database", "--yes"});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    ASSERT_EQ(Admin({"settings", "set", "account-storage-type=2"}).exitCode, 0);

    const RunResult added = Admin({"account", "add", "example.org", "user", "Alias=dina",
                                   "--password-stdin", "NameComment=Dina Vale"},
                                  "pw1\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // An empty stderr shows the mirror succeeded with no warning in this storage mode too.
    EXPECT_EQ(added.err, "");
    EXPECT_EQ(server->Search("(cn=dina@example.org)"),
              "dn: cn=dina@example.org,dc=example,dc=test\n"
              "cn: Dina Vale\ncn: dina@example.org\ngivenName: Dina\nsn: Vale\n"
              "mail: dina@example.org\n");
    ASSERT_EQ(Admin({"account", "delete", "dina@example.org"}).exitCode, 0);
    EXPECT_EQ(server->Search("(cn=dina@example.org)"), "");
    // The comparison lists the accounts of the database.
    const RunResult plan = Admin({"ldap", "sync", "--dry-run"});
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_NE(plan.out.find("add cn=admin@kestrova-demo.test,dc=example,dc=test\n"),
              std::string::npos)
        << plan.out;
}

} // namespace
} // namespace kestrova
