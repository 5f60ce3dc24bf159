// The shared address book: the entry of an account, the escaping of its name,
// the bypass list and the configuration file without a server; then saves,
// changes and deletes of the store mirrored into a real slapd and read back
// with ldapsearch, a stopped server, the complete pass and the comparison of
// store and directory.

#include "store/directory/DirectorySync.h"

#include "AccountBuilders.h"
#include "SlapdServer.h"
#include "TestSupport.h"
#include "store/accounts/AccountOperations.h"
#include "store/directory/DirectoryConfig.h"
#include "store/directory/DirectoryEntry.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/Strings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
using test::SlapdServer;
namespace F = SettingsOffset;

// Passes test::User the alias and its first ';'-separated field, so "ann;asmith" passes "ann". The
// name comment gets ";a comment" appended. The expected entries carry only the text before that
// semicolon, so the comment part never reaches the directory.
TAccountRecord NamedUser(const std::string& alias, const std::string& name) {
    TAccountRecord rec = test::User(alias, GetField(alias, 0, ';'), "pw");
    rec.SetNameComment(name + ";a comment");
    return rec;
}

// A configuration with only the two suffixes set. An empty user suffix, the default, puts entries
// directly under the suffix, as the DirectoryBase checks below show.
DirectoryConfig Config(const std::string& suffix, const std::string& userSuffix = {}) {
    DirectoryConfig config;
    config.DirectorySuffix = suffix;
    config.DirectoryUserSuffix = userSuffix;
    return config;
}

// --- without a server ---------------------------------------------------------

TEST(DirectoryEntry, NameRuleAndEntryName) {
    // The user suffix's %s is replaced by the domain. For d.test the base becomes
    // ou=d.test,o=mail, and every expected entry name is cn= and the first address, followed by
    // that base.
    const DirectoryConfig config = Config("o=mail", "ou=%s,o=mail");
    // One account as saved and the entry expected for it. In a name of several words the first
    // word is the given name and the rest the surname. A single word or an empty name gives no
    // given name. The surname then falls back to the name, or to the alias when the name is empty.
    // cn lists the name and then the first address.
    struct Case {
        std::string alias, name;
        std::vector<std::string> cn, givenName, sn, mail;
        std::string dn;
    } cases[] = {
        {"ann;asmith",
         "Ann Lee Smith",
         {"Ann Lee Smith", "ann@d.test"},
         {"Ann"},
         {"Lee Smith"},
         {"ann@d.test", "asmith@d.test"},
         "cn=ann@d.test,ou=d.test,o=mail"},
        {"ann",
         "Ann",
         {"Ann", "ann@d.test"},
         {},
         {"Ann"},
         {"ann@d.test"},
         "cn=ann@d.test,ou=d.test,o=mail"},
        {"bob",
         "",
         {"bob", "bob@d.test"},
         {},
         {"bob"},
         {"bob@d.test"},
         "cn=bob@d.test,ou=d.test,o=mail"},
        // The mail list ends at the first empty item.
        {"c;;d",
         "C D",
         {"C D", "c@d.test"},
         {"C"},
         {"D"},
         {"c@d.test"},
         "cn=c@d.test,ou=d.test,o=mail"},
        // Latin-1 texts go out as UTF-8.
        {"j\xF6rg",
         "J\xF6rg M\xFCller",
         {"J\xC3\xB6rg M\xC3\xBCller", "j\xC3\xB6rg@d.test"},
         {"J\xC3\xB6rg"},
         {"M\xC3\xBCller"},
         {"j\xC3\xB6rg@d.test"},
         "cn=j\xC3\xB6rg@d.test,ou=d.test,o=mail"},
    };
    // SCOPED_TRACE tags each failure with the case's alias, since every case runs even after one
    // fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        const DirectoryEntry entry =
            MakeDirectoryEntry(NamedUser(c.alias, c.name), "d.test", config);
        EXPECT_EQ(entry.Name, c.dn);
        EXPECT_EQ(entry.ObjectClass, std::vector<std::string>{"inetOrgPerson"});
        EXPECT_EQ(entry.Cn, c.cn);
        EXPECT_EQ(entry.GivenName, c.givenName);
        EXPECT_EQ(entry.Sn, c.sn);
        EXPECT_EQ(entry.Mail, c.mail);
    }
    // Without a user suffix the base is the suffix itself. A configuration with neither suffix
    // yields an empty base.
    EXPECT_EQ(DirectoryBase(Config("o=mail"), "d.test"), "o=mail");
    EXPECT_EQ(DirectoryBase(Config("", ""), "d.test"), "");
}

// Characters that separate or quote parts of a distinguished name get a backslash. '#' is escaped
// only at the start and a space only at either end. A NUL byte becomes the hex pair \00. The
// length-taking std::string constructor keeps the NUL inside the input.
TEST(DirectoryEntry, NamesAreEscapedSoAnAliasNamesOnlyItsOwnEntry) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a,b", "a\\,b"},   {"a+b", "a\\+b"},
        {"a=b", "a\\=b"},   {"a\\b", "a\\\\b"},
        {"a\"b", "a\\\"b"}, {"<a>", "\\<a\\>"},
        {"a;b", "a\\;b"},   {"#a#", "\\#a#"},
        {" a ", "\\ a\\ "}, {std::string("a\0b", 3), "a\\00b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeDnValue(c.in), c.out) << c.in;
    // An alias shaped like extra name parts stays one value. The comma, equals and plus are
    // escaped, so the name still ends in @d.test,o=mail and cannot point at cn=victim.
    const DirectoryEntry entry =
        MakeDirectoryEntry(test::User("x,cn=victim+y", "x", "pw"), "d.test", Config("o=mail"));
    EXPECT_EQ(entry.Name, "cn=x\\,cn\\=victim\\+y@d.test,o=mail");
}

TEST(DirectoryEntry, BypassList) {
    const std::string list = "# accounts that stay private\n"
                             "boss@a.test\n"
                             "@hidden.test\n"
                             "sales*@B.TEST\n"
                             "127.0.0.*\n"
                             "*.internal\n";
    const struct {
        std::string address, domain;
        bool listed;
    } cases[] = {
        {"boss@a.test", "a.test", true},
        {"BOSS@A.test", "A.test", true},
        {"other@a.test", "a.test", false},
        {"x@hidden.test", "hidden.test", true},
        {"sales1@b.test", "b.test", true},
        {"Sales1@b.test", "b.test", false},
        {"x@corp.internal", "corp.internal", true},
        // The IP-pattern line lists nothing, even an address that looks alike.
        {"127.0.0.1@x.test", "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DirectoryBypassLists(list, c.address, c.domain), c.listed) << c.address;
    // A lone '*' lists every address.
    EXPECT_TRUE(DirectoryBypassLists("*\n", "any@x.test", "x.test"));
}

// Keywords are read regardless of case (SUFFIX, StartTLS), and tabs and a CRLF ending are
// accepted. Surrounding quotes are stripped, and a later line wins (suffix dc=later). Keywords
// that are not used, such as database, are skipped. Fields the text does not mention, like the
// root password set here, are kept.
TEST(DirectoryEntry, ConfigurationFileLines) {
    DirectoryConfig config;
    config.DirectoryRootPassword = "kept";
    ApplyDirectoryConfigText("  SUFFIX\t\"dc=a,dc=b\"\r\n"
                             "usersuffix ou=%s,dc=a,dc=b\n"
                             "rootdn   \"cn=root, dc=a\"\n"
                             "suffix dc=later\n"
                             "database mdb\n",
                             config);
    EXPECT_EQ(config.DirectorySuffix, "dc=later");
    EXPECT_EQ(config.DirectoryUserSuffix, "ou=%s,dc=a,dc=b");
    EXPECT_EQ(config.DirectoryRootDN, "cn=root, dc=a");
    EXPECT_EQ(config.DirectoryRootPassword, "kept");
    // With no clienttls line the TLS mode stays None.
    EXPECT_EQ(config.Tls, DirectoryTls::None);
    ApplyDirectoryConfigText("clienttls StartTLS\nclienttlscacert /etc/ca.pem\n", config);
    EXPECT_EQ(config.Tls, DirectoryTls::StartTls);
    EXPECT_EQ(config.TlsCACertificate, "/etc/ca.pem");

    // The file below the program directory; none: false and nothing changed.
    ScratchDir dir;
    // The installation is rooted at the scratch folder. The settings file named by
    // KESTROVA_CONSOLE_SETTINGS does not exist yet.
    Installation inst{dir.Path()};
    ::setenv("KESTROVA_CONSOLE_SETTINGS", (dir.Path() + "none.ini").c_str(), 1);
    // A copy, so that after the failed load it can be compared with the original.
    DirectoryConfig loaded = config;
    EXPECT_FALSE(LoadDirectoryConfig(inst.Paths(), loaded));
    EXPECT_EQ(loaded.DirectoryUserSuffix, config.DirectoryUserSuffix);
    // The installer's InstallDir is the fallback.
    ScratchDir other;
    other.Write("ldap/slapd.conf", "suffix dc=fallback\n");
    // The settings file now exists and names the other folder as InstallDir. The scratch folder
    // still has no ldap/slapd.conf, so the load can succeed only through that entry.
    dir.Write("none.ini", "[General]\nInstallDir=" + other.Path() + "\n");
    EXPECT_TRUE(LoadDirectoryConfig(inst.Paths(), loaded));
    EXPECT_EQ(loaded.DirectorySuffix, "dc=fallback");
    // The stale flag reads clear after the load and set once MarkDirectoryConfigStale has run.
    EXPECT_FALSE(DirectoryConfigStale());
    MarkDirectoryConfigStale();
    EXPECT_TRUE(DirectoryConfigStale());
    ::unsetenv("KESTROVA_CONSOLE_SETTINGS");
}

// --- against slapd -------------------------------------------------------------

class DirectorySync : public ::testing::Test {
protected:
    // One server for the suite; each test starts from an empty directory.
    static void SetUpTestSuite() { server = std::make_unique<SlapdServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    // Created once per suite, so slapd starts only once for all fixture tests. It is reset in
    // TearDownTestSuite, whose destructor call stops the server and removes its folder.
    static inline std::unique_ptr<SlapdServer> server;

    // A fresh scratch folder per test for the installation's files, including the
    // config/ldapbypass.dat and logs/directory.log that the tests write and read.
    ScratchDir dir;
    // Built in SetUp only after ldap/slapd.conf is in place in the scratch folder.
    std::unique_ptr<Installation> inst;

    // A failure in the suite's server constructor fails every test with its problem text. Start
    // returns at once while slapd runs, and restarts it if an earlier test stopped it; if that
    // fails, the test is skipped. Clear removes every entry below the suffix, so each test sees
    // only its own saves. Domain indexes 0 and 1 are a.test and b.test.
    void SetUp() override {
        ASSERT_TRUE(server->Running()) << server->Problem();
        if (!server->Start())
            GTEST_SKIP() << server->Problem();
        server->Clear();
        dir.Write("ldap/slapd.conf", server->InstallationConfig());
        inst = std::make_unique<Installation>(dir.Path());
        inst->Settings().SetBool(F::LDAPSharedAddresbook, true);
        inst->Settings().SetU16(F::LDAPPortEdit, static_cast<uint16_t>(server->Port()));
        for (const char* name : {"a.test", "b.test"})
            ASSERT_TRUE(inst->Domains().AppendDomain(name));
    }

    // A position of -1 appends. Passing the position returned by an earlier save changes that
    // account instead, which the log calls a change rather than an add. Returns -1 after recording
    // a failed save.
    int32_t Save(int32_t domain, const TAccountRecord& rec, int32_t position = -1) {
        auto saved = SaveAccount(*inst, domain, rec, position);
        EXPECT_TRUE(saved.ok()) << saved.message();
        return saved.ok() ? *saved : -1;
    }
    // The tests expect mirroring failures in this file, and an empty file when none occurred.
    std::string Log() const { return ReadAll(dir.Path() + "logs/directory.log"); }
};

// Search sorts entries by name and drops objectClass lines, so cn=ann2@ comes before cn=ann@
// because '2' sorts before '@'. The list saved in b.test produces no entry.
TEST_F(DirectorySync, SavedUsersAppearAsEntries) {
    Save(0, NamedUser("ann;asmith", "Ann Lee Smith"));
    Save(0, NamedUser("ann2", "Ann"));
    Save(1, NamedUser("bob", ""));
    Save(1, test::List("list"));
    EXPECT_EQ(server->Search(), "dn: cn=ann2@a.test,dc=example,dc=test\n"
                                "cn: Ann\ncn: ann2@a.test\nsn: Ann\nmail: ann2@a.test\n"
                                "dn: cn=ann@a.test,dc=example,dc=test\n"
                                "cn: Ann Lee Smith\ncn: ann@a.test\ngivenName: Ann\nsn: Lee Smith\n"
                                "mail: ann@a.test\nmail: asmith@a.test\n"
                                "dn: cn=bob@b.test,dc=example,dc=test\n"
                                "cn: bob\ncn: bob@b.test\nsn: bob\nmail: bob@b.test\n");
    EXPECT_EQ(Log(), "");
}

// Saving at the first account's position changes that account. The expected entry shows that the
// change replaced every attribute: the given name and the second address of "Ann Lee Smith" are
// gone.
TEST_F(DirectorySync, ChangeModifiesMissingEntryIsAddedDeleteRemoves) {
    const int32_t at = Save(0, NamedUser("ann;asmith", "Ann Lee Smith"));
    Save(0, NamedUser("ann", "Ann"), at);
    EXPECT_EQ(server->Search(), "dn: cn=ann@a.test,dc=example,dc=test\n"
                                "cn: Ann\ncn: ann@a.test\nsn: Ann\nmail: ann@a.test\n")
        << "the change replaced every attribute and dropped the given name";

    // Removing the entry by hand shows that changing an entry the directory no longer has adds it
    // back.
    ASSERT_EQ(server->Tool("ldapdelete", {"cn=ann@a.test,dc=example,dc=test"}), 0);
    Save(0, NamedUser("ann", "Ann Smith"), at);
    EXPECT_EQ(server->Search(), "dn: cn=ann@a.test,dc=example,dc=test\n"
                                "cn: Ann Smith\ncn: ann@a.test\ngivenName: Ann\nsn: Smith\n"
                                "mail: ann@a.test\n");

    TAccountRecord removed;
    ASSERT_TRUE(DeleteAccount(*inst, 0, at, &removed).ok());
    EXPECT_EQ(server->Search(), "");
    EXPECT_EQ(Log(), "");
}

// The bypass file covers boss exactly, all of b.test, and sales1 through a pattern with an
// upper-case domain. The IP-like line hides nothing, so only ann is mirrored. Rewriting the file
// to '*' before carl's save keeps carl out, so the file is read again for that save.
TEST_F(DirectorySync, BypassedAccountsAndOtherKindsStayOut) {
    dir.Write("config/ldapbypass.dat", "boss@a.test\n@b.test\nsales*@A.TEST\n127.0.0.*\n");
    for (const char* alias : {"boss", "sales1", "ann"})
        Save(0, NamedUser(alias, ""));
    Save(1, NamedUser("bob", ""));
    EXPECT_EQ(server->Search("(cn=*)"), "dn: cn=ann@a.test,dc=example,dc=test\n"
                                        "cn: ann\ncn: ann@a.test\nsn: ann\nmail: ann@a.test\n");
    dir.Write("config/ldapbypass.dat", "*\n");
    Save(0, NamedUser("carl", ""));
    EXPECT_EQ(server->Search("(cn=carl@a.test)"), "");
}

// A real entry cn=victim is planted first. Adding and then deleting the account with alias
// x,cn=victim+y must leave it exactly as before. slapd reports the account's name with hex escapes
// such as \2C for the comma.
TEST_F(DirectorySync, AnAliasWithSeparatorsNamesOnlyItsOwnEntry) {
    ASSERT_EQ(server->Tool("ldapadd", {},
                           "dn: cn=victim,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                           "cn: victim\nsn: Victim\n"),
              0);
    const std::string before = server->Search("(cn=victim)");
    const TAccountRecord rec = NamedUser("x,cn=victim+y", "Eve");
    // Called directly with a domain name and a change kind, without saving to the account store.
    const auto result = MirrorAccountToDirectory(*inst, "a.test", rec, AccountChangeKind::Appended);
    EXPECT_EQ(result.state, DirectoryMirrorResult::Mirrored) << result.detail;
    EXPECT_EQ(server->Search("(cn=victim)"), before);
    EXPECT_EQ(server->Search("(sn=Eve)"),
              "dn: cn=x\\2Ccn\\3Dvictim\\2By@a.test,dc=example,dc=test\n"
              "cn: Eve\ncn: x,cn=victim+y@a.test\nsn: Eve\nmail: x,cn=victim+y@a.test\n");
    EXPECT_EQ(MirrorAccountToDirectory(*inst, "a.test", rec, AccountChangeKind::Deleted).state,
              DirectoryMirrorResult::Mirrored);
    EXPECT_EQ(server->Search("(cn=victim)"), before);
    EXPECT_EQ(server->Search("(sn=Eve)"), "");
}

// The save succeeds at position 0 although slapd is down. The log names the address, the operation
// and the port tried, and the entry is still absent after the restart.
TEST_F(DirectorySync, AStoppedServerLeavesTheSaveDoneAndTheFailureLogged) {
    server->Stop();
    const int32_t at = Save(0, NamedUser("ann", "Ann"));
    EXPECT_EQ(at, 0);
    const std::string log = Log();
    EXPECT_NE(log.find("not mirrored: ann@a.test (add): "), std::string::npos) << log;
    EXPECT_NE(log.find(std::to_string(server->Port())), std::string::npos) << log;
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->Search(), "");

    // A refused bind names the directory's answer.
    dir.Write("ldap/slapd.conf", server->InstallationConfig("rootpw wrong\n"));
    // The installation's config now ends in rootpw wrong, which overrides the earlier rootpw
    // because the last line wins. slapd reads its own file in its own folder and keeps the real
    // password. This change, saved at the same position, is therefore refused.
    Save(0, NamedUser("ann", "Ann"), at);
    EXPECT_NE(Log().find("not mirrored: ann@a.test (change): the directory refused the bind"),
              std::string::npos)
        << Log();
}

TEST_F(DirectorySync, ADirectoryThatNeverAnswersCostsABoundedWait) {
    // A peer that takes the connection and then says nothing.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose a free loopback port, which getsockname reads back for the
    // port setting.
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    inst->Settings().SetU16(F::LDAPPortEdit, ntohs(addr.sin_port));
    // Nothing ever accepts, yet the kernel completes the connection into the listen backlog. The
    // client connects and then waits for a bind reply that never comes, and the test returning
    // shows that wait is bounded.
    const int32_t at = Save(0, NamedUser("ann", "Ann"));
    ::close(silent);
    EXPECT_EQ(at, 0) << "the save is done";
    EXPECT_NE(Log().find("not mirrored: ann@a.test (add): the directory at localhost:" +
                         std::to_string(ntohs(addr.sin_port)) + " did not answer the bind"),
              std::string::npos)
        << Log();
}

// A configuration with root credentials but no suffix: nothing is sent, and nothing is logged as a
// failure.
TEST_F(DirectorySync, NoSuffixOrNoLibraryMeansNothingIsSent) {
    dir.Write("ldap/slapd.conf", "rootdn cn=admin,dc=example,dc=test\nrootpw secret\n");
    Save(0, NamedUser("ann", "Ann"));
    EXPECT_EQ(server->Search(), "");
    EXPECT_EQ(Log(), "");

    // With a usable configuration restored, KESTROVA_LDAP_LIBRARY names a library file that does
    // not exist. The save still completes and the failure is logged for bob's add.
    dir.Write("ldap/slapd.conf", server->InstallationConfig());
    ::setenv("KESTROVA_LDAP_LIBRARY", "/nonexistent/libldap.so", 1);
    Save(0, NamedUser("bob", "Bob"));
    ::unsetenv("KESTROVA_LDAP_LIBRARY");
    EXPECT_EQ(server->Search(), "");
    EXPECT_NE(Log().find("bob@a.test (add): the LDAP client library cannot be loaded"),
              std::string::npos)
        << Log();
}

// The organizational units are added first, because slapd adds an entry only below an existing
// parent. With usersuffix ou=%s,dc=example,dc=test, an account of b.test lands under ou=b.test.
TEST_F(DirectorySync, UserSuffixPerDomain) {
    for (const char* ou : {"a.test", "b.test"})
        ASSERT_EQ(server->Tool("ldapadd", {},
                               std::string("dn: ou=") + ou +
                                   ",dc=example,dc=test\n"
                                   "objectClass: organizationalUnit\nou: " +
                                   ou + "\n"),
                  0);
    dir.Write("ldap/slapd.conf",
              server->InstallationConfig("usersuffix ou=%s,dc=example,dc=test\n"));
    Save(1, NamedUser("bob", "Bob"));
    EXPECT_EQ(server->Search("(cn=bob@b.test)"),
              "dn: cn=bob@b.test,ou=b.test,dc=example,dc=test\n"
              "cn: Bob\ncn: bob@b.test\nsn: Bob\nmail: bob@b.test\n");
}

TEST_F(DirectorySync, CompleteSynchronizationAddsOnlyWhatIsMissing) {
    // Synchronisation is off, so the saves reach only the store. The hand-made entry for ann, with
    // a different surname, stands for one already present. The pass counts all three users as done
    // and skips the list. It reports progress four times, the last at 3 of 3. It leaves ann's
    // entry untouched and adds carl's.
    inst->Settings().SetBool(F::LDAPSharedAddresbook, false);
    Save(0, NamedUser("ann", "Ann"));
    Save(0, NamedUser("bob", "Bob"));
    Save(1, NamedUser("carl", "Carl"));
    Save(1, test::List("list"));
    ASSERT_EQ(server->Tool("ldapadd", {},
                           "dn: cn=ann@a.test,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                           "cn: ann@a.test\nsn: Edited\n"),
              0);
    std::vector<DirectoryPassProgress> steps;
    const DirectoryPassResult result = CompleteUserSynchronization(
        *inst, [&](const DirectoryPassProgress& step) { steps.push_back(step); });
    EXPECT_TRUE(result.problem.empty()) << result.problem;
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.done, 3);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps.back().done, 3);
    EXPECT_EQ(steps.back().total, 3);
    EXPECT_EQ(server->Search("(cn=ann@a.test)"),
              "dn: cn=ann@a.test,dc=example,dc=test\ncn: ann@a.test\nsn: Edited\n")
        << "an entry that exists stays as it is";
    EXPECT_NE(server->Search("(cn=carl@b.test)"), "");

    // A cancel flag set before the pass begins makes it report cancellation without adding
    // anything to the emptied directory.
    std::atomic<bool> cancel{true};
    server->Clear();
    EXPECT_TRUE(CompleteUserSynchronization(*inst, {}, &cancel).cancelled);
    EXPECT_EQ(server->Search(), "");
}

TEST_F(DirectorySync, PlanListsMissingChangedAndStaleEntries) {
    // Synchronisation is off, so the directory first holds only the hand-made entries: gone,
    // Printer and an outdated bob. Without stale removal the plan holds ann's add and then bob's
    // change. With it, gone's removal comes third, and Printer never appears. After applying the
    // plan, a new plan is empty and counts both accounts as unchanged.
    inst->Settings().SetBool(F::LDAPSharedAddresbook, false);
    Save(0, NamedUser("ann", "Ann"));
    Save(0, NamedUser("bob", "Bob"));
    // A stale entry of an account deleted while synchronisation was off, an
    // entry that is not the synchronisation's, and one that differs.
    ASSERT_EQ(server->Tool("ldapadd", {},
                           "dn: cn=gone@a.test,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                           "cn: gone@a.test\nsn: Gone\n\n"
                           "dn: cn=Printer,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                           "cn: Printer\nsn: Printer\n\n"
                           "dn: cn=bob@a.test,dc=example,dc=test\nobjectClass: inetOrgPerson\n"
                           "cn: bob@a.test\nsn: Old\n"),
              0);
    DirectoryPlan plan;
    ASSERT_TRUE(PlanDirectorySync(*inst, false, plan).ok());
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].action, DirectoryPlanItem::Add);
    EXPECT_EQ(plan.items[0].name, "cn=ann@a.test,dc=example,dc=test");
    EXPECT_EQ(plan.items[1].action, DirectoryPlanItem::Change);
    EXPECT_EQ(plan.items[1].name, "cn=bob@a.test,dc=example,dc=test");

    ASSERT_TRUE(PlanDirectorySync(*inst, true, plan).ok());
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[2].action, DirectoryPlanItem::Remove);
    EXPECT_EQ(plan.items[2].name, "cn=gone@a.test,dc=example,dc=test");

    const DirectoryPassResult done = ApplyDirectoryPlan(*inst, plan, {});
    EXPECT_EQ(done.failed, 0) << (done.failures.empty() ? done.problem : done.failures[0]);
    ASSERT_TRUE(PlanDirectorySync(*inst, true, plan).ok());
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.unchanged, 2);
    EXPECT_NE(server->Search("(cn=Printer)"), "") << "not an account's entry: left alone";
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

// The connection protected as the configuration asks: ldaps on the SSL port,
// or StartTLS on the directory port, each checking the directory's
// certificate against the configured CA; an untrusted certificate sends
// nothing.
TEST(DirectorySyncTls, LdapsAndStartTlsCheckTheCertificate) {
    // With TLS the server also listens with ldaps on SslPort and presents a self-signed
    // certificate for localhost.
    SlapdServer server(true);
    ASSERT_TRUE(server.Running()) << server.Problem();
    ScratchDir dir;
    Installation inst{dir.Path()};
    inst.Settings().SetBool(F::LDAPSharedAddresbook, true);
    inst.Settings().SetU16(F::LDAPPortEdit, static_cast<uint16_t>(server.Port()));
    inst.Settings().SetU16(F::LDAPSSLEdit, static_cast<uint16_t>(server.SslPort()));
    ASSERT_TRUE(inst.Domains().AppendDomain("a.test"));
    // Names the server's own certificate as the CA. Without this line the self-signed certificate
    // is not trusted and the connection fails.
    const std::string trust = "clienttlscacert " + server.CertificateFile() + "\n";
    const struct {
        const char* alias;
        std::string lines;
        bool mirrored;
    } cases[] = {
        // Untrusted first: a trusted connection before must not vouch for it.
        {"carl", "clienttls ldaps\n", false},       {"dora", "clienttls starttls\n", false},
        {"ann", "clienttls ldaps\n" + trust, true}, {"bob", "clienttls starttls\n" + trust, true},
        {"emma", "clienttls ldaps\n", false},
    };
    // Each case rewrites the installation's config and mirrors a different alias, so the search
    // shows exactly which cases reached the directory. emma, last, shows that an untrusted setup
    // still fails after trusted ones succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        dir.Write("ldap/slapd.conf", server.InstallationConfig(c.lines));
        const auto result = MirrorAccountToDirectory(inst, "a.test", NamedUser(c.alias, "X"),
                                                     AccountChangeKind::Appended);
        EXPECT_EQ(result.state,
                  c.mirrored ? DirectoryMirrorResult::Mirrored : DirectoryMirrorResult::Failed)
            << result.detail;
        EXPECT_EQ(server.Search("(cn=" + std::string(c.alias) + "@a.test)").empty(), !c.mirrored);
    }
}

} // namespace
} // namespace kestrova
