// The mailbox/password index answers every question as the scan of the
// users.cfg files does (across domains, bindings, the account itself, letter
// case, unreadable files), sees the accounts added to it, and follows a
// users.cfg that another process changed once it is refreshed.

#include "store/accounts/MailboxClashIndex.h"

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;
using test::User;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

struct Question {
    const char* user;
    const char* password;
    const char* aliases;
    int32_t domain;
    const char* why;
};

// Every question of the table, asked of a fresh index and of the scan: the
// same answer, or the same failure.
void ExpectSameAnswers(Installation& inst, const std::vector<Question>& questions) {
    for (const Question& q : questions) {
        const auto scanned = MailboxPasswordClash(inst, q.user, q.password, q.aliases, q.domain);
        MailboxClashIndex index(inst, q.domain);
        const auto indexed = index.Clash(q.user, q.password, q.aliases);
        ASSERT_EQ(indexed.ok(), scanned.ok()) << q.why << ": " << indexed.message();
        if (scanned.ok())
            EXPECT_EQ(*indexed, *scanned) << q.why;
        else
            EXPECT_EQ(indexed.message(), scanned.message()) << q.why;
    }
}

class MailboxClashIndexTest : public ::testing::Test {
protected:
    ScratchDir dir;
    Installation inst{dir.Path()};

    void SetUp() override {
        for (const char* name : {"a.example", "b.example", "c.example"})
            ASSERT_TRUE(inst.Domains().AppendDomain(name));
        Save(0, User("bob", "bob", "pw"));
        Save(1, User("robert", "BOB", "pw"));
        Save(2, User("bobby", "bob", "other"));
        Save(2, User("carol", "carol", "pw"));
    }
    void Save(int32_t domain, const TAccountRecord& rec) {
        auto saved = SaveAccount(inst, domain, rec, -1);
        ASSERT_TRUE(saved.ok()) << saved.message();
    }
};

TEST_F(MailboxClashIndexTest, AnswersAsTheScanDoes) {
    const std::vector<Question> table = {
        {"bob", "pw", "bob", 0, "b's BOB has the same password"},
        {"BoB", "pw", "new", 2, "mailbox names in any letter case"},
        {"bob", "PW", "new", 2, "passwords byte for byte"},
        {"bob", "pw2", "bob", 0, "another password"},
        {"bob", "", "bob", 0, "an empty password"},
        {"bob", "other", "new", 0, "c's bob"},
        {"bob", "other", "bobby", 2, "the account itself"},
        {"bob", "other", "BOBBY;x", 2, "the account itself, named by any of its aliases"},
        {"bob", "other", "bob2", 2, "another account of the same domain"},
        {"carol", "pw", "carol2", 2, "another account of the same domain"},
        {"nobody", "pw", "new", 1, "a mailbox name no one has"},
        {"bob", "pw", "bob", 5, "no such domain"},
    };
    ExpectSameAnswers(inst, table);

    inst.Settings().SetBool(F::EmailLogin, true);
    ExpectSameAnswers(inst, table);
    inst.Settings().SetBool(F::EmailLogin, false);

    // A domain with its own addresses meets only the domains sharing one.
    ASSERT_TRUE(SetDomainBindings(inst, 0, "10.0.0.1").ok());
    ASSERT_TRUE(SetDomainBindings(inst, 1, "10.0.0.2").ok());
    ExpectSameAnswers(inst, table);
    ASSERT_TRUE(SetDomainBindings(inst, 1, "10.0.0.3;10.0.0.1").ok());
    ExpectSameAnswers(inst, table);

    // An unreadable users.cfg: the scan fails when it gets there, unless it
    // met a clash before it.
    ASSERT_TRUE(SetDomainBindings(inst, 0, "").ok());
    ASSERT_TRUE(SetDomainBindings(inst, 1, "").ok());
    const std::string b = dir.Path() + "config/b.example/users.cfg";
    fs::remove(b);
    fs::create_directory(b);
    ExpectSameAnswers(inst, table);
    ExpectSameAnswers(inst, {{"carol", "pw", "new", 0, "c's carol after the unreadable b"}});
}

TEST_F(MailboxClashIndexTest, SeesTheAccountsAddedToIt) {
    MailboxClashIndex index(inst, 0);
    EXPECT_FALSE(*index.Clash("dave", "pw", "dave"));
    index.Add(User("dave", "Dave", "pw"));
    EXPECT_TRUE(*index.Clash("dave", "pw", "dave2")) << "another account of the domain";
    EXPECT_FALSE(*index.Clash("dave", "pw", "dave")) << "the added account itself";
    EXPECT_FALSE(*index.Clash("dave", "pw3", "dave2"));
    // An added account stays when the domain is read again.
    Save(0, User("frank", "frank", "pw"));
    ASSERT_TRUE(*index.Refresh());
    EXPECT_TRUE(*index.Clash("dave", "pw", "dave2"));
    EXPECT_TRUE(*index.Clash("frank", "pw", "frank2"));
}

// Another process writes users.cfg after the index read it: once in place
// (an appended account) and once by a new file renamed over the old one (a
// deletion). Refresh notices each and the answers follow the file.
TEST(MailboxClashIndexFiles, RefreshFollowsAnotherProcessesWrites) {
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    const RunResult created = RunAdmin(scratch, {"demo", "create", install});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    Installation inst(install);
    ASSERT_TRUE(LoadSettingsFile(inst, true));
    std::string spelled = "kestrova-demo.test";
    const int32_t own = inst.Domains().FindDomainIndex(spelled, true);
    ASSERT_GE(own, 0);

    MailboxClashIndex index(inst, own);
    ASSERT_FALSE(*index.Clash("zed", "pw", "zed"));
    EXPECT_FALSE(*index.Refresh()) << "nothing changed";

    const RunResult added =
        RunAdmin(scratch, {"--install", install, "account", "add", "example.org", "user",
                           "Alias=zed", "Username=zed", "Password=pw"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_FALSE(*index.Clash("zed", "pw", "zed")) << "the index reads nothing by itself";
    EXPECT_TRUE(*index.Refresh());
    EXPECT_TRUE(*index.Clash("zed", "pw", "zed"));
    EXPECT_EQ(*index.Clash("zed", "pw", "zed"),
              *MailboxPasswordClash(inst, "zed", "pw", "zed", own));

    const RunResult deleted =
        RunAdmin(scratch, {"--install", install, "account", "delete", "zed@example.org"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_TRUE(*index.Refresh());
    EXPECT_FALSE(*index.Clash("zed", "pw", "zed"));
    EXPECT_FALSE(*index.Refresh());
}

} // namespace
} // namespace kestrova
