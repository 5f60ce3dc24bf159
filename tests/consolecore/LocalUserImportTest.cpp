// The import of this machine's users into a domain over a scratch
// installation: the prepared records, the template, accounts that are already
// there, refusals that do not stop the import, and the passwords.

#include "consolecore/LocalUserImport.h"

#include "AccountBuilders.h"
#include "SessionFixture.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {
namespace {

class LocalUserImport : public test::SessionFixture {
protected:
    void SetUp() override {
        Open({"a.test"});
        // An existing account that answers to "ann" through its alias list.
        TAccountRecord existing = test::User("anne;ann", "anne", "secret1");
        ASSERT_TRUE(store->SaveAccount(0, existing, -1).ok());
    }
    std::vector<TAccountRecord> Accounts() {
        std::vector<TAccountRecord> all;
        AccountListing listing;
        EXPECT_TRUE(store->OpenAccounts("a.test", listing).ok());
        while (listing.Next())
            all.push_back(listing.Record());
        return all;
    }
};

TEST(LocalUserImportRules, PreparedRecord) {
    TAccountRecord start;
    start.User().SetMailboxType(2);
    const TAccountRecord r =
        PrepareImportedUser(start, "a.test", {"Bob.Smith", "Bob Smith", 1001}, false, "pw12");
    EXPECT_EQ(r.KindOf(), AccountKind::User);
    EXPECT_EQ(r.Alias(), "bob.smith");
    EXPECT_EQ(r.User().Username(), "bob.smith");
    EXPECT_EQ(r.User().MailboxPath(), "a.test\\bob.smith\\");
    EXPECT_EQ(r.NameComment(), "Bob Smith");
    EXPECT_EQ(r.User().Password(), "pw12");
    EXPECT_FALSE(r.User().UseNTPassword());
    EXPECT_EQ(r.User().MailboxType(), 2) << "the start record is kept";
    const TAccountRecord u = PrepareImportedUser(
        TAccountRecord(), "a.test", {std::string(140, 'x'), "Ren\xc3\xa9", 1002}, true, "");
    EXPECT_EQ(u.User().Username(), std::string(127, 'x'));
    EXPECT_EQ(u.NameComment(), "Ren\xe9") << "Latin-1 in the store";
    EXPECT_TRUE(u.User().UseNTPassword());
}

TEST_F(LocalUserImport, ImportsNewUsersSkipsPresentOnesAndGoesOnAfterARefusal) {
    dir.Write("default.ini",
              "MailboxType=1\r\nLimitMailboxSize=1\r\nLimitMailboxSizeValue=900\r\n");
    installation->Settings().SetOn(SettingsNumber::UseAccountDefaults, true);
    const std::vector<platform::LocalUser> users = {
        {"Ann", "Ann Other", 1000},       // "ann" is taken
        {"bob", "Bob Builder", 1001},     // new
        {"c(x", "Bad Name", 1002},        // characters the editor refuses
        {"dora", "Dora Explorer", 1003}}; // new, after the refusal
    const LocalUserImportResult result =
        ImportLocalUsers(*installation, *store, notifier, false, 0, users, false);
    EXPECT_EQ(result.created, (std::vector<std::string>{"bob", "dora"}));
    EXPECT_EQ(result.present, 1);
    EXPECT_EQ(result.refused, 1);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].text, kCheckCharactersMessage);

    const auto all = Accounts();
    ASSERT_EQ(all.size(), 3u);
    std::set<std::string> passwords;
    for (const TAccountRecord& r : {all[1], all[2]}) {
        EXPECT_EQ(r.User().MailboxType(), 2) << r.Alias() << ": from the template";
        EXPECT_EQ(r.User().MailboxLimit(), 900);
        EXPECT_EQ(r.User().Password().size(), 16u) << "never an open account";
        passwords.insert(r.User().Password());
    }
    EXPECT_EQ(passwords.size(), 2u);
    EXPECT_EQ(all[2].NameComment(), "Dora Explorer");

    // Importing the same users again creates nothing.
    const LocalUserImportResult again =
        ImportLocalUsers(*installation, *store, notifier, false, 0, users, false);
    EXPECT_TRUE(again.created.empty());
    EXPECT_EQ(again.present, 3);
    EXPECT_EQ(Accounts().size(), 3u);
}

TEST_F(LocalUserImport, PasswordsFollowThePolicy) {
    installation->Settings().SetBool(SettingsOffset::PasswordPolicyActive, true);
    installation->Settings().SetU8(SettingsOffset::PasswordMinimumLength, 20);
    installation->Settings().SetU8(SettingsOffset::PasswordSpecialCharacters, 4);
    const LocalUserImportResult result =
        ImportLocalUsers(*installation, *store, notifier, false, 0, {{"eve", "", 1005}}, false);
    ASSERT_EQ(result.created.size(), 1u)
        << (notifier.Notices().empty() ? "" : notifier.Notices()[0].text);
    const std::string password = Accounts().back().User().Password();
    EXPECT_EQ(password.size(), 20u);
    EXPECT_EQ(std::count_if(password.begin(), password.end(), ::isdigit), 4);
}

// The mailbox names and passwords of the installation are read once for an
// import and each account it makes is counted in: users of the import that
// clash with each other, an account of another domain under the same name,
// and an unreadable users.cfg of another domain give what the editor's own
// checks give.
class LocalUserImportDomains : public test::SessionFixture {
protected:
    void SetUp() override {
        Open({"a.test", "b.test"});
        TAccountRecord carl = test::User("carl", "carl", "carl-secret1");
        ASSERT_TRUE(store->SaveAccount(1, carl, -1).ok());
    }
};

TEST_F(LocalUserImportDomains, ClashesWithinTheImportAndWithOtherDomains) {
    const std::vector<platform::LocalUser> users = {
        {"Dan", "Dan One", 1000},
        {"carl", "Carl in a.test", 1001}, // b.test has a carl: another domain
        {"dan", "Dan Two", 1002},         // the first Dan took "dan"
        {"DAN", "Dan Three", 1003}};
    const LocalUserImportResult result =
        ImportLocalUsers(*installation, *store, notifier, false, 0, users, false);
    EXPECT_EQ(result.created, (std::vector<std::string>{"dan", "carl"}));
    EXPECT_EQ(result.present, 2);
    EXPECT_EQ(result.refused, 0);
    EXPECT_TRUE(notifier.Notices().empty());

    // An unreadable users.cfg in the other domain (a pipe nobody writes):
    // every user is refused as a store failure, and nothing waits on it.
    const auto other = accountops::UsersFileOf(*installation, "b.test");
    ASSERT_TRUE(other.ok());
    const std::string host = ToHostPath(*other);
    ASSERT_EQ(::unlink(host.c_str()), 0);
    ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0);
    const LocalUserImportResult blocked = ImportLocalUsers(
        *installation, *store, notifier, false, 0, {{"erin", "", 1004}, {"fay", "", 1005}}, false);
    EXPECT_TRUE(blocked.created.empty());
    EXPECT_EQ(blocked.refused, 2);
    ASSERT_EQ(notifier.Notices().size(), 2u);
    for (const auto& notice : notifier.Notices())
        EXPECT_EQ(notice.text, SessionText::FileError);
}

} // namespace
} // namespace kestrova
