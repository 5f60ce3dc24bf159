// The Accounts section's deletes without a window: a domain leaves the table
// on disk with its remote accounts, its settings folder and, when asked, its
// mail folder; an account leaves the store with, when asked, its own mailbox
// folder and nothing above it; a stale position deletes nothing.

#include "consolecore/AccountDelete.h"

#include "SessionFixture.h"
#include "store/files/ConfigFileAccess.h"
#include "store/domains/DomainOperations.h"
#include "store/install/StoreAccess.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Each test starts with the domains a.test at index 0 and b.test at index 1, and each has a
// default domain config written. The domain test checks later that a.test's settings folder goes
// and b.test's stays.
class AccountDeleteTest : public test::SessionFixture {
protected:
    void SetUp() override {
        Open({"a.test", "b.test"});
        for (int32_t i = 0; i < 2; ++i)
            ASSERT_TRUE(WriteDomainConfig(*installation, DefaultDomainConfig(), i).ok());
    }
    // Each call builds a fresh AccountDelete on the fixture's shared state. The first callback
    // counts calls in failures. The second keeps each reported status message in writeFailures,
    // which the stale-position test counts.
    AccountDelete Deleter() {
        return AccountDelete(
            *installation, *session, *store, files, [this] { ++failures; },
            [this](const Status& status) { writeFailures.push_back(status.message()); });
    }
    // A remote account of `domain`, stored at the end of remote.cfg.
    void AddRemote(const std::string& domain, const std::string& user) {
        TRemoteAccountRecord record;
        record.SetDomain(domain);
        record.SetUsername(user);
        // The -1 position appends the record. The returned position is not used here, because
        // Position is taken from the in-memory list below.
        const StoreResult<int32_t> at = store->WriteRemoteAccount(record, -1);
        ASSERT_TRUE(at.ok());
        auto account = std::make_unique<TRemoteAccount>();
        // Position follows the in-memory list, so the list mirrors the order of remote.cfg. After
        // a delete, the test expects these positions to be renumbered.
        account->Position = static_cast<int32_t>(remoteAccounts.size());
        account->Record = record;
        remoteAccounts.push_back(std::move(account));
    }
    std::vector<std::string> RemoteUsersOnDisk() {
        std::vector<std::string> users;
        TRemoteAccountRecord record;
        // This first read at position 0 is used for the total it returns. The loop then reads each
        // record again by position. If this count fails, the helper returns an empty list and the
        // failed expectation shows why.
        const StoreResult<int32_t> count = store->ReadRemoteAccount(0, record);
        EXPECT_TRUE(count.ok());
        for (int32_t i = 0; count.ok() && i < *count; ++i) {
            EXPECT_TRUE(store->ReadRemoteAccount(i, record).ok());
            users.push_back(record.Username());
        }
        return users;
    }
    int32_t UsersOfA() {
        const StoreResult<int32_t> count = store->CountUserAccounts("a.test");
        // -1 marks a failed count, so it can't be confused with the 0 the account test expects.
        return count.ok() ? *count : -1;
    }
    // dir.Path() is joined directly to "mail/", so it must end in a separator. Mail("") names the
    // mail folder itself.
    std::string Mail(const std::string& relative) const { return dir.Path() + "mail/" + relative; }

    // The file access is given an empty write context.
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    std::vector<std::unique_ptr<TRemoteAccount>> remoteAccounts;
    int failures = 0;
    std::vector<std::string> writeFailures;
};

// The four remote accounts alternate between b.test and a.test. Deleting a.test must remove
// "second" and "fourth" both from disk and from the in-memory list, while "first" and "third" stay
// in their order.
TEST_F(AccountDeleteTest, ADomainGoesWithItsRemoteAccountsAndFolders) {
    AddRemote("b.test", "first");
    AddRemote("a.test", "second");
    AddRemote("b.test", "third");
    AddRemote("a.test", "fourth");
    fs::create_directories(Mail("a.test/bob"));
    fs::create_directories(Mail("b.test/kept"));

    // Index 0 is a.test here, and the true flag asks for its mail folder to go as well.
    ASSERT_TRUE(Deleter().DeleteDomain(0, remoteAccounts, true));
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"b.test"}));
    EXPECT_EQ(installation->Domains().Count(), 1);
    EXPECT_FALSE(fs::exists(dir.Path() + "config/a.test"));
    EXPECT_TRUE(fs::exists(dir.Path() + "config/b.test"));
    EXPECT_FALSE(fs::exists(Mail("a.test")));
    EXPECT_TRUE(fs::exists(Mail("b.test/kept")));
    EXPECT_EQ(RemoteUsersOnDisk(), (std::vector<std::string>{"first", "third"}));
    ASSERT_EQ(remoteAccounts.size(), 2u);
    EXPECT_EQ(remoteAccounts[0]->Record.Username(), "first");
    EXPECT_EQ(remoteAccounts[1]->Record.Username(), "third");
    // "third" was stored at position 2. With "second" gone before it, its position moves down to
    // 1.
    EXPECT_EQ(remoteAccounts[1]->Position, 1);
    EXPECT_EQ(failures, 0);

    // Without the folder question the mail stays.
    ASSERT_TRUE(Deleter().DeleteDomain(0, remoteAccounts, false));
    // After the first delete, b.test has moved up to index 0, so the same index now deletes it.
    EXPECT_TRUE(TableOnDisk().empty());
    EXPECT_TRUE(fs::exists(Mail("b.test/kept")));
}

// Each case stores one user in domain 0 and deletes it with the folder flag set. Only a mailbox
// path two levels deep inside the mail folder loses its folder. A single level may be shared with
// others, and a path that climbs out of the mail folder is left alone.
TEST_F(AccountDeleteTest, AnAccountTakesOnlyItsOwnMailboxFolder) {
    // The mailbox path as stored, whether its folder goes.
    struct Case {
        const char* mailboxPath;
        const char* folder;
        bool deleted;
    };
    const Case cases[] = {
        {"a.test\\bob\\", "a.test/bob", true},
        {"bob\\", "bob", false},                       // one level: the folder may be shared
        {"..\\..\\outside\\", "../../outside", false}, // climbs out of the mail folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailboxPath);
        TAccountRecord record;
        record.SetKind(AccountKindCode::User);
        record.SetAlias("bob");
        record.User().SetUsername("bob");
        record.User().SetMailboxPath(c.mailboxPath);
        // The account is appended to domain 0 (a.test), and the returned position is what
        // DeleteAccount is handed.
        const StoreResult<int32_t> at = store->SaveAccount(0, record, -1);
        ASSERT_TRUE(at.ok());
        fs::create_directories(Mail(c.folder));

        // The domain is built by hand with one account, so a successful delete must take
        // AccountTotal from 1 to 0.
        TDomain domain;
        domain.Index = 0;
        domain.AccountTotal = 1;
        domain.Accounts.push_back(std::make_unique<TUser>());
        TUser& user = *domain.Accounts.back();
        user.Position = *at;
        user.Record = record;
        ASSERT_TRUE(Deleter().DeleteAccount(domain, user, true));
        EXPECT_EQ(domain.AccountTotal, 0);
        // The folder must exist after the delete exactly when the case says it is kept.
        EXPECT_EQ(fs::exists(Mail(c.folder)), !c.deleted);
        // Each case adds one account and deletes it, so a.test is back to 0 users after every
        // case.
        EXPECT_EQ(UsersOfA(), 0);
    }
    // Even the case that climbs out of it leaves the mail folder itself in place.
    EXPECT_TRUE(fs::exists(Mail("")));
    EXPECT_EQ(failures, 0);
}

// Three users are appended to a.test at positions 0, 1 and 2. A copy of "two" that carries a
// changed Fingerprint must be refused.
TEST_F(AccountDeleteTest, AStalePositionDeletesNothingAndDropMovesTheRestUp) {
    TDomain domain;
    domain.Index = 0;
    for (const char* alias : {"one", "two", "three"}) {
        TAccountRecord record;
        record.SetKind(AccountKindCode::User);
        record.SetAlias(alias);
        const StoreResult<int32_t> at = store->SaveAccount(0, record, -1);
        ASSERT_TRUE(at.ok());
        auto user = std::make_unique<TUser>();
        user->Position = *at;
        user->Record = record;
        domain.Accounts.push_back(std::move(user));
    }
    domain.AccountTotal = 3;

    // Another program's record now stands where "two" was read.
    TUser stale = *domain.Accounts[1];
    // A Fingerprint different from the one on the read record is enough for DeleteAccount to
    // refuse the delete.
    stale.Fingerprint = 0x12345678;
    EXPECT_FALSE(Deleter().DeleteAccount(domain, stale, false));
    // The refusal is reported once through the write-failure callback, not through the failure
    // counter, and neither the in-memory total nor the store changes.
    EXPECT_EQ(writeFailures.size(), 1u);
    EXPECT_EQ(domain.AccountTotal, 3);
    EXPECT_EQ(UsersOfA(), 3);

    // The pointer is taken before the delete, and DropAccount gets it together with its list index
    // 1.
    const TUser* two = domain.Accounts[1].get();
    ASSERT_TRUE(Deleter().DeleteAccount(domain, *two, false));
    // With false, accounts after the dropped one move up both in ListIndex and in Position.
    // "three" goes from position 2 to 1.
    AccountDelete::DropAccount(domain, two, 1, false);
    ASSERT_EQ(domain.Accounts.size(), 2u);
    EXPECT_EQ(domain.Accounts[1]->Record.Alias(), "three");
    EXPECT_EQ(domain.Accounts[1]->ListIndex, 1);
    EXPECT_EQ(domain.Accounts[1]->Position, 1);
    // Database positions stay as they are.
    AccountDelete::DropAccount(domain, domain.Accounts[0].get(), 0, true);
    // "three" is now first in the list but keeps position 1.
    EXPECT_EQ(domain.Accounts[0]->Position, 1);
}

// The question text names the account and says what happens to its mail. RemovesMail is true only
// when the mail directory is set, the folder is asked for and the mailbox path has a folder of its
// own.
TEST(AccountDeleteQuestion, NamesWhatGoesAndWhatHappensToTheMail) {
    struct Case {
        const char* what;
        uint8_t kind;
        const char* mailboxPath;
        bool mailDirectorySet, deleteDirectory;
        const char* text;
        bool removesMail;
    };
    const Case accounts[] = {
        {"kept", AccountKindCode::User, "a.test\\tina", true, false,
         "The account tina@a.test is deleted.\nThe mail in its mailbox directory is kept.", false},
        {"deleted", AccountKindCode::User, "a.test\\tina", true, true,
         "The account tina@a.test is deleted.\nIts mailbox directory goes too, with all the "
         "mail in it: it is moved to the trash, where it can be restored until the trash is "
         "purged.",
         true},
        {"bare folder", AccountKindCode::User, "tina", true, true,
         "The account tina@a.test is deleted.\nIts mailbox path names no directory of its own: "
         "the mail is kept.",
         false},
        {"no mail directory", AccountKindCode::User, "a.test\\tina", false, true,
         "The account tina@a.test is deleted.\nThe mail directory is not set: no mail is "
         "deleted.",
         false},
        {"no mailbox", AccountKindCode::MailingList, "", true, true,
         "The account tina@a.test is deleted.", false},
    };
    for (const Case& c : accounts) {
        SCOPED_TRACE(c.what);
        TAccountRecord record;
        record.SetKind(c.kind);
        record.SetAlias("tina;tina.svoboda");
        // Only user accounts carry a mailbox path. The mailing-list case therefore has none and
        // gets just the first sentence.
        if (c.kind == AccountKindCode::User)
            record.User().SetMailboxPath(c.mailboxPath);
        const DeleteQuestionDetail detail =
            AccountDeleteDetail(record, "a.test", c.mailDirectorySet, c.deleteDirectory);
        EXPECT_EQ(detail.Text, c.text);
        EXPECT_EQ(detail.RemovesMail, c.removesMail);
    }

    struct DomainCase {
        int32_t accounts;
        bool mailDirectorySet, deleteDirectory;
        const char* text;
        bool removesMail;
    };
    // The cases check the plural ("100000 accounts", with no digit grouping), the singular ("1
    // account") and a separate sentence for a domain with no accounts.
    const DomainCase domains[] = {
        {100000, true, true,
         "The domain a.test and its 100000 accounts are deleted.\nThe domain's mail directory "
         "goes too, with all the mail of its accounts: it is moved to the trash, where it can "
         "be restored until the trash is purged.",
         true},
        {1, true, false,
         "The domain a.test and its 1 account are deleted.\nThe domain's mail directory is "
         "kept.",
         false},
        {0, false, true,
         "The domain a.test is deleted; it holds no accounts.\nThe mail directory is not set: "
         "no mail is deleted.",
         false},
    };
    for (const DomainCase& c : domains) {
        SCOPED_TRACE(c.accounts);
        const DeleteQuestionDetail detail =
            DomainDeleteDetail("a.test", c.accounts, c.mailDirectorySet, c.deleteDirectory);
        EXPECT_EQ(detail.Text, c.text);
        EXPECT_EQ(detail.RemovesMail, c.removesMail);
    }

    TRemoteAccountRecord remote;
    remote.SetName("home");
    remote.SetUsername("tina");
    remote.SetServer("pop.example.test");
    // A remote account's question names its name, user and server. Its RemovesMail is false, since
    // mail collected before is kept.
    const DeleteQuestionDetail detail = RemoteAccountDeleteDetail(remote);
    EXPECT_EQ(detail.Text, "The remote account home is deleted.\nMail of tina on "
                           "pop.example.test is no longer collected; mail collected before is "
                           "kept.");
    EXPECT_FALSE(detail.RemovesMail);
}

} // namespace
} // namespace kestrova
