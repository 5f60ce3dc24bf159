// The account store operations over an installation's files: the listing
// cursor and paging, save and delete with their side effects (welcome
// messages, respond.dat, own files, the account cache, the directory hook),
// finding by address, the alias and mailbox checks, the user count, remote
// accounts and the database-mode guard.

#include "store/accounts/AccountOperations.h"

#include "AccountBuilders.h"
#include "AccountTestSupport.h"
#include "TestSupport.h"
#include "store/accounts/AccountAddressIndex.h"
#include "store/accounts/AccountFile.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

using test::List;
using test::User;

// One call to the directory-sync hook as the fixture saw it; the alias is copied out of the record
// because the record passed to the hook is only a reference.
struct HookCall {
    std::string domain;
    std::string alias;
    AccountChangeKind change;
};

// Each test gets a fresh scratch directory and an Installation rooted in it, with the
// directory-sync and service-message hooks replaced so that their calls are recorded instead of
// acted on.
class AccountOperations : public ::testing::Test {
protected:
    // Declared before inst because members are built in declaration order, and inst's initializer
    // reads dir.Path().
    ScratchDir dir;
    Installation inst{dir.Path()};
    // Filled by the syncAccountToDirectory hook in call order; tests that only care about later
    // calls clear it first.
    std::vector<HookCall> synced;
    // Holds (service, message, p1, p2) for each sendServiceMessage call, in order.
    std::vector<std::tuple<int32_t, uint32_t, int32_t, int32_t>> messages;

    // The domains are appended in this order, so the tests' domain indexes 0, 1 and 2 mean
    // a.example, b.example and c.example. Index 0 is also the primary domain that bare logins and
    // addresses fall back to.
    void SetUp() override {
        for (const char* name : {"a.example", "b.example", "c.example"})
            ASSERT_TRUE(inst.Domains().AppendDomain(name));
        // The hook receives the record by reference, so the alias is copied into an owned string
        // before the record goes away.
        inst.Hooks().syncAccountToDirectory = [this](Installation&, std::string_view domain,
                                                     const TAccountRecord& record,
                                                     AccountChangeKind change) {
            synced.push_back({std::string(domain), record.Alias(), change});
        };
        // Returning true tells the caller that the message was delivered, so operations go on as
        // if the service heard it.
        inst.Hooks().sendServiceMessage = [this](Installation&, int32_t service, uint32_t message,
                                                 int32_t p1, int32_t p2) {
            messages.emplace_back(service, message, p1, p2);
            return true;
        };
    }

    // The concatenation relies on dir.Path() ending in a separator; Config and Mail give host
    // paths below config/ and mail/.
    std::string Config(const std::string& name) const { return dir.Path() + "config/" + name; }
    std::string Mail(const std::string& name) const { return dir.Path() + "mail/" + name; }
    std::string UsersFile(const std::string& domain) const { return Config(domain + "/users.cfg"); }

    // A position of -1 appends. The ASSERT only leaves this helper and not the calling test, so a
    // failed save is reported while the test keeps running.
    void Save(int32_t domain, const TAccountRecord& rec, int32_t position = -1) {
        auto saved = SaveAccount(inst, domain, rec, position);
        ASSERT_TRUE(saved.ok()) << saved.message();
    }

    // The aliases of the domain in file order, through a listing.
    std::vector<std::string> Aliases(const std::string& domain) {
        AccountListing listing;
        Status opened = OpenAccounts(inst, domain, listing);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(opened.ok()) << opened.message();
        std::vector<std::string> out;
        while (listing.Next())
            out.push_back(listing.Record().Alias());
        return out;
    }
};

// --- listing -----------------------------------------------------------------

TEST_F(AccountOperations, ListingPagesWithSkipAndKeepsTheCursorBlock) {
    // Five users u0..u4 in a.example, each at the position that matches its number, which the loop
    // below checks record by record.
    for (int i = 0; i < 5; ++i)
        Save(0, User("u" + std::to_string(i), "u" + std::to_string(i), "pw"));

    // Each skip and the positions it should yield. A negative skip such as -3 acts as 0, and a
    // skip of 5 or 9 (at or past the total) yields nothing without failing. Total stays 5 whatever
    // the skip is.
    struct Case {
        int32_t skip;
        std::vector<int32_t> positions;
    } cases[] = {
        {0, {0, 1, 2, 3, 4}}, {-3, {0, 1, 2, 3, 4}}, {2, {2, 3, 4}}, {4, {4}}, {5, {}}, {9, {}},
    };
    for (const Case& c : cases) {
        AccountListing listing;
        // The domain is given in upper case on purpose; the lookup ignores case, but the listing
        // reports the spelling stored in the domain table.
        ASSERT_TRUE(
            OpenAccounts(inst, "A.EXAMPLE", listing, AccountListingOptions::Skipping(c.skip)).ok());
        EXPECT_EQ(listing.Total(), 5);
        EXPECT_EQ(listing.Domain(), "a.example") << "the table's spelling";
        std::vector<int32_t> positions;
        while (listing.Next()) {
            positions.push_back(listing.Position());
            EXPECT_EQ(listing.Record().Alias(), "u" + std::to_string(listing.Position()));
        }
        EXPECT_EQ(positions, c.positions) << "skip " << c.skip;
        EXPECT_FALSE(listing.Failed());
    }

    // The block carries its fields at the offsets the library reads.
    AccountListing listing;
    // An arbitrary option value of 7, used only to show that the byte is copied into the cursor
    // block unchanged.
    AccountListingOptions options = AccountListingOptions::Skipping(1);
    options.option = 7;
    ASSERT_TRUE(OpenAccounts(inst, "a.example", listing, options).ok());
    // A reference into the listing, so the reads after NextAccount and CloseAccounts see the block
    // as those calls leave it.
    const TAccountCursor& cursor = listing.Cursor();
    EXPECT_EQ(cursor.U8(2848), 1) << "open flag";
    EXPECT_EQ(cursor.I32(3184), 0) << "position before the first record returned";
    EXPECT_EQ(cursor.I32(3188), 5) << "total";
    EXPECT_EQ(cursor.Text(3196, 95), "a.example");
    EXPECT_EQ(cursor.U8(3292), 7) << "option byte";
    // NextAccount has the opposite sense to listing.Next(): false means a record was produced.
    // With a skip of 1, the first record produced is u1, which moves the position from 0 to 1.
    EXPECT_FALSE(NextAccount(listing)) << "NextAccount is true only at the end";
    EXPECT_EQ(cursor.I32(3184), 1);
    // The alias sits at offset 260 of the record copied into the block, the same offset that the
    // raw-record check further down writes the alias to.
    EXPECT_EQ(cursor.Text(260, 255), "u1") << "the record at offset 0";
    // Closing clears the open flag but leaves the listing object usable. Any further NextAccount
    // then reports the end instead of reading on.
    CloseAccounts(listing);
    EXPECT_EQ(cursor.U8(2848), 0);
    EXPECT_TRUE(NextAccount(listing)) << "a closed listing is at its end";
}

TEST_F(AccountOperations, ListingOfUnknownEmptyAndDamagedDomains) {
    AccountListing listing;
    EXPECT_FALSE(OpenAccounts(inst, "nowhere.example", listing).ok());
    EXPECT_FALSE(listing.IsOpen());

    ASSERT_TRUE(OpenAccounts(inst, "b.example", listing).ok()) << "no users.cfg: nothing to list";
    EXPECT_EQ(listing.Total(), 0);
    EXPECT_FALSE(listing.Next());
    EXPECT_FALSE(listing.Failed());

    // A torn tail is not a record.
    Save(2, User("x", "x", "pw"));
    // One whole record followed by 100 stray bytes. The listing counts only whole records, so the
    // tail is ignored and only "x" is listed.
    std::string bytes = ReadAll(UsersFile("c.example")) + std::string(100, 'z');
    dir.Write("config/c.example/users.cfg", bytes);
    EXPECT_EQ(Aliases("c.example"), std::vector<std::string>{"x"});

    // A users.cfg that is a directory cannot be listed.
    fs::create_directories(Config("b.example/users.cfg"));
    EXPECT_FALSE(OpenAccounts(inst, "b.example", listing).ok());
}

// --- save --------------------------------------------------------------------

TEST_F(AccountOperations, SaveAppendsOverwritesAndTellsTheDirectory) {
    // With the shared-addressbook setting on, every successful save calls the directory hook.
    // Positions trace as follows: two appends give 0 and 1, position 2 equals the count of 2 and
    // so appends as 2, and position 1 overwrites "two" with "TWO".
    inst.Settings().SetBool(F::LDAPSharedAddresbook, true);
    EXPECT_EQ(*SaveAccount(inst, 1, User("one", "one", "pw"), -1), 0);
    EXPECT_EQ(*SaveAccount(inst, 1, User("two", "two", "pw"), -1), 1);
    EXPECT_EQ(*SaveAccount(inst, 1, User("three", "three", "pw"), 2), 2)
        << "a position equal to the count appends";
    EXPECT_EQ(*SaveAccount(inst, 1, User("TWO", "two", "pw"), 1), 1);
    EXPECT_EQ(Aliases("b.example"), (std::vector<std::string>{"one", "TWO", "three"}));

    // Four calls, one per save; the first three are appends and the last is the overwrite at
    // position 1.
    ASSERT_EQ(synced.size(), 4u);
    EXPECT_EQ(synced[0].change, AccountChangeKind::Appended);
    EXPECT_EQ(synced[2].change, AccountChangeKind::Appended);
    EXPECT_EQ(synced[3].change, AccountChangeKind::Overwritten);
    EXPECT_EQ(synced[3].domain, "b.example");
    EXPECT_EQ(synced[3].alias, "TWO");

    // Refused saves change nothing and tell nobody.
    const std::string before = ReadAll(UsersFile("b.example"));
    // Refused cases: position 4 with 3 records (3 would append), an alias of only a space (treated
    // as no alias), a negative position other than -1, and domain index 3, which does not exist.
    EXPECT_FALSE(SaveAccount(inst, 1, User("four", "four", "pw"), 4).ok()) << "beyond the end";
    EXPECT_FALSE(SaveAccount(inst, 1, User(" ", "four", "pw"), -1).ok()) << "no alias";
    EXPECT_FALSE(SaveAccount(inst, 1, User("four", "four", "pw"), -2).ok());
    EXPECT_FALSE(SaveAccount(inst, 3, User("four", "four", "pw"), -1).ok()) << "no domain 3";
    EXPECT_EQ(ReadAll(UsersFile("b.example")), before);
    EXPECT_EQ(synced.size(), 4u);

    // Without the setting the directory hears nothing.
    inst.Settings().SetBool(F::LDAPSharedAddresbook, false);
    Save(1, User("five", "five", "pw"));
    EXPECT_EQ(synced.size(), 4u);
}

// Byte 1 is set to a value that no named field covers, so the comparison proves that the whole
// record is stored, not just its fields.
TEST_F(AccountOperations, SavedRecordsAreStoredScrambledByteForByte) {
    TAccountRecord rec = User("jo", "jo", "secret");
    rec.SetU8(1, 0x5A); // a byte no field uses
    Save(0, rec);
    const std::string stored = ReadAll(UsersFile("a.example"));
    test::RawRecord expected(AccountRecordSize);
    // The expected raw layout has alias at 260, username at 516 and password at 772. Scrambled()
    // turns it into the stored form, and the whole file must match because it holds just this one
    // record.
    expected.U8(0, 0).U8(1, 0x5A).Str(260, "jo").Str(516, "jo").Str(772, "secret");
    const auto diff = test::FirstDifference(stored, expected.Scrambled());
    // gtest evaluates the streamed message only when the check fails, so *diff is read only when a
    // difference exists.
    EXPECT_FALSE(diff) << "first difference at offset " << *diff;
}

TEST_F(AccountOperations, WelcomeMessagesForNewMailboxes) {
    inst.Settings().SetBool(F::UseWelcomeBox, true);
    // The welcome lookup ignores the case of domain names and the spaces around '='. A line "*
    // file" with no '=' applies to any domain: a.example matches the second line, and b.example
    // matches only the '*' line.
    dir.Write("config/messages.dat",
              "other.example=other.txt\r\nA.Example = welcome-a.txt\r\n* all.txt\r\n");
    dir.Write("config/welcome-a.txt", "Subject: hi\r\n\r\nWelcome to a.\r\n");
    dir.Write("config/all.txt", "Subject: hi\r\n\r\nWelcome.\r\n");

    // The fourth argument is the mailbox path with backslashes. With the default mailbox type, the
    // welcome text is written as-is to welcome.tmp in the mailbox directory.
    Save(0, User("pop", "pop", "pw", "a.example\\pop\\"));
    EXPECT_EQ(ReadAll(Mail("a.example/pop/welcome.tmp")), "Subject: hi\r\n\r\nWelcome to a.\r\n");

    // Mailbox type 2 gets inbox/welcome.imap with a 26-byte prefix: sixteen '0' characters, eight
    // hex digits of a stamp, then CRLF, and after it the message from the '*' line.
    TAccountRecord imap = User("imap", "imap", "pw", "b.example\\imap\\");
    imap.User().SetMailboxType(2);
    Save(1, imap);
    const std::string file = ReadAll(Mail("b.example/imap/inbox/welcome.imap"));
    ASSERT_GE(file.size(), 26u);
    EXPECT_EQ(file.substr(0, 16), std::string(16, '0'));
    EXPECT_EQ(file.substr(24, 2), "\r\n");
    EXPECT_EQ(file.substr(26), "Subject: hi\r\n\r\nWelcome.\r\n") << "the '*' line";
    // The stamp follows the packed date layout, with years since 1980 in bits 25..31 and the month
    // in bits 21..24. A year of 1980+44 stores 44, and month 3 stores 3 << 21.
    const uint32_t stamp = static_cast<uint32_t>(std::stoul(file.substr(16, 8), nullptr, 16));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(static_cast<int>(stamp >> 25) + 1980, local.tm_year + 1900) << file.substr(16, 8);
    EXPECT_EQ(static_cast<int>((stamp >> 21) & 15), local.tm_mon + 1);

    // Mailbox type 1 also receives welcome.imap under inbox/.
    TAccountRecord both = User("both", "both", "pw", "a.example\\both\\");
    both.User().SetMailboxType(1);
    Save(0, both);
    EXPECT_TRUE(fs::exists(Mail("a.example/both/inbox/welcome.imap")));

    // No welcome: a saved account saved again, a remote address, another
    // kind, a message file outside the configuration, the setting off.
    fs::remove(Mail("a.example/pop/welcome.tmp"));
    Save(0, User("pop", "pop", "pw", "a.example\\pop\\"), 0);
    EXPECT_FALSE(fs::exists(Mail("a.example/pop/welcome.tmp")));
    TAccountRecord remote = User("fwd", "fwd", "pw", "a.example\\fwd\\");
    // An account in remote-address mode 1 gets no welcome, and its mailbox directory is not even
    // created.
    remote.User().SetRemoteAddressMode(1);
    Save(0, remote);
    EXPECT_FALSE(fs::exists(Mail("a.example/fwd")));
    dir.Write("secret.txt", "not for mailboxes");
    // A message file that resolves outside the configuration directory is not copied into a
    // mailbox.
    dir.Write("config/messages.dat", "c.example=..\\secret.txt\r\n");
    Save(2, User("c1", "c1", "pw", "c.example\\c1\\"));
    EXPECT_FALSE(fs::exists(Mail("c.example/c1/welcome.tmp")));
    inst.Settings().SetBool(F::UseWelcomeBox, false);
    // Even a '*' line delivers nothing once UseWelcomeBox is off.
    dir.Write("config/messages.dat", "*=all.txt\r\n");
    Save(2, User("c2", "c2", "pw", "c.example\\c2\\"));
    EXPECT_FALSE(fs::exists(Mail("c.example/c2/welcome.tmp")));
}

TEST_F(AccountOperations, SavingForgetsRespondDatUnlessRespondingOnce) {
    const std::string respond = Mail("a.example/jo/respond.dat");
    TAccountRecord rec = User("jo", "jo", "pw", "a.example\\jo\\");
    // respond.dat is rewritten before each pass. The first save appends and later ones overwrite
    // position 0, and only respond mode 2 leaves the file in place.
    for (uint8_t mode : {0, 1, 2}) {
        dir.Write("mail/a.example/jo/respond.dat", "someone@else.example\r\n");
        rec.User().SetRespondMode(mode);
        Save(0, rec, mode == 0 ? -1 : 0);
        EXPECT_EQ(fs::exists(respond), mode == 2) << "respond mode " << int(mode);
    }
}

// --- delete ------------------------------------------------------------------

TEST_F(AccountOperations, DeleteRewritesTheFileAndRemovesOwnFilesInsideTheConfiguration) {
    // Positions after these saves: first is 0, note is 1, route is 2. The note's filter file lies
    // inside config/, while the route's "..\\" path points outside it.
    inst.Settings().SetBool(F::LDAPSharedAddresbook, true);
    TAccountRecord note;
    note.SetKindOf(AccountKind::Notification);
    note.SetAlias("note");
    note.Notification().SetFilterFile("a.example\\00001.sms");
    TAccountRecord route;
    route.SetKindOf(AccountKind::StaticRoute);
    route.SetAlias("route");
    route.StaticRoute().SetFilterFile("..\\outside.sr");
    Save(0, User("first", "first", "pw"));
    Save(0, note);
    Save(0, route);
    dir.Write("config/a.example/00001.sms", "condition");
    dir.Write("outside.sr", "not ours");
    // Cleared so that the checks below count only the delete calls.
    synced.clear();

    TAccountRecord removed;
    // The removed record comes back through the optional out pointer, and its own file inside the
    // configuration is deleted along with it.
    ASSERT_TRUE(DeleteAccount(inst, 0, 1, &removed).ok());
    EXPECT_EQ(removed.Alias(), "note");
    EXPECT_FALSE(fs::exists(Config("a.example/00001.sms")));
    EXPECT_EQ(Aliases("a.example"), (std::vector<std::string>{"first", "route"}));

    // Position 1 is now route. Its file outside the configuration is kept, and no .tmp file
    // remains after the rewrite of users.cfg.
    ASSERT_TRUE(DeleteAccount(inst, 0, 1).ok());
    EXPECT_TRUE(fs::exists(dir.Path() + "outside.sr")) << "a file outside stays";
    EXPECT_FALSE(fs::exists(UsersFile("a.example") + ".tmp"));

    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].change, AccountChangeKind::Deleted);
    EXPECT_EQ(synced[0].alias, "note");

    // Position -1 is a successful no-op. Position 1 with one record left is refused, and domain 1
    // with no users.cfg is refused. None of these calls reach the directory hook.
    EXPECT_TRUE(DeleteAccount(inst, 0, -1).ok()) << "-1 deletes nothing";
    EXPECT_FALSE(DeleteAccount(inst, 0, 1).ok()) << "beyond the end";
    EXPECT_FALSE(DeleteAccount(inst, 1, 0).ok()) << "no users.cfg";
    EXPECT_EQ(Aliases("a.example"), std::vector<std::string>{"first"});
    EXPECT_EQ(synced.size(), 2u);

    // Deleting the last account leaves users.cfg in place at zero bytes instead of removing it.
    ASSERT_TRUE(DeleteAccount(inst, 0, 0).ok());
    ASSERT_TRUE(fs::exists(UsersFile("a.example")));
    EXPECT_EQ(fs::file_size(UsersFile("a.example")), 0u) << "the only account leaves an empty file";
}

// --- find --------------------------------------------------------------------

TEST_F(AccountOperations, FindByAddressQuotesAndCase) {
    // In a.example, list is at 0 and "jo;joanna" at 1; b.example has its own "jo". Aliases
    // separated by ';' each match.
    Save(0, List("list", "owner@a.example"));
    Save(0, User("jo;joanna", "jo", "pw"));
    Save(1, User("jo", "jo-b", "pw"));

    // Cases: quotes are removed from the local part ("jo"anna becomes joanna), angle brackets are
    // stripped, and case is ignored. A bare name falls back to the primary domain. An empty local
    // part or a mere prefix ("j") matches nothing, and lists are found like users. The last
    // argument is false here, which keeps the account cache out of the lookup.
    struct Case {
        const char* address;
        const char* domain; // nullptr: not found
    } cases[] = {
        {"jo@a.example", "a.example"},
        {"\"jo\"@a.example", "a.example"},
        {"\"jo\"anna@A.EXAMPLE", "a.example"},
        {"<JoAnna@a.example>", "a.example"},
        {"jo", "a.example"}, // the primary domain
        {"jo@b.example", "b.example"},
        {"jo@nowhere.example", nullptr},
        {"\"\"@a.example", nullptr},
        {"@a.example", nullptr},
        {"j@a.example", nullptr},
        {"list@a.example", "a.example"},
    };
    for (const Case& c : cases) {
        auto found = FindAccount(inst, c.address, false);
        ASSERT_TRUE(found.ok()) << c.address;
        ASSERT_EQ(found->has_value(), c.domain != nullptr) << c.address;
        if (c.domain) {
            EXPECT_EQ((*found)->domain, c.domain) << c.address;
        }
    }
}

// A ":folder" suffix on the local part can rewrite IMAPDelivery in the returned record. Only jo
// takes it (type 2, delivery "Inbox;1"). nd (type 1, ";2") and pop (default type) keep their
// stored value, as does an empty folder.
TEST_F(AccountOperations, FolderNameSelectsADirectDeliveryFolder) {
    TAccountRecord imap = User("jo", "jo", "pw");
    imap.User().SetMailboxType(2);
    imap.User().SetIMAPDelivery("Inbox;1");
    TAccountRecord noDirect = User("nd", "nd", "pw");
    noDirect.User().SetMailboxType(1);
    noDirect.User().SetIMAPDelivery("Inbox;2");
    TAccountRecord pop = User("pop", "pop", "pw");
    pop.User().SetIMAPDelivery("Inbox;1");
    Save(0, imap);
    Save(0, noDirect);
    Save(0, pop);

    struct Case {
        const char* address;
        const char* delivery;
    } cases[] = {
        {"jo:Sent Items@a.example", "Sent Items;!"},
        {"\"jo: Archive\\2024\"@a.example", "Archive\\2024;!"},
        {"jo:@a.example", "Inbox;1"},
        {"nd:Sent@a.example", "Inbox;2"},
        {"pop:Sent@a.example", "Inbox;1"},
    };
    for (const Case& c : cases) {
        auto found = FindAccount(inst, c.address, false);
        ASSERT_TRUE(found.ok() && found->has_value()) << c.address;
        EXPECT_EQ((*found)->record.User().IMAPDelivery(), c.delivery) << c.address;
    }
    // A 200-character folder yields exactly 91 'f' characters: the folder fills the field, and the
    // ";!" that would follow is cut off.
    auto longFolder = FindAccount(inst, "jo:" + std::string(200, 'f') + "@a.example", false);
    ASSERT_TRUE(longFolder.ok() && longFolder->has_value());
    EXPECT_EQ((*longFolder)->record.User().IMAPDelivery(), std::string(91, 'f'))
        << "folder, \";\" and \"!\" cut to the field";
}

TEST_F(AccountOperations, AliasSearchInOtherLocalDomains) {
    Save(2, User("sales", "sales", "pw"));
    Save(1, User("other", "other", "pw"));

    EXPECT_FALSE(FindAccount(inst, "sales@a.example", false)->has_value()) << "setting off";

    inst.Settings().SetBool(F::SearchAlias, true);
    auto found = FindAccount(inst, "sales@a.example", false);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->domain, "c.example");
    EXPECT_FALSE(FindAccount(inst, "nobody@a.example", false)->has_value());

    // An alias domain does not send unknown aliases elsewhere.
    TDomainConfig config = DefaultDomainConfig();
    config.SetU8(DomainConfigOffset::DomainType, static_cast<uint8_t>(DomainKind::Alias));
    ASSERT_TRUE(WriteDomainConfig(inst, config, 0).ok());
    EXPECT_FALSE(FindAccount(inst, "sales@a.example", false)->has_value());
    EXPECT_TRUE(FindAccount(inst, "sales@b.example", false)->has_value()) << "b is Standard";
}

TEST_F(AccountOperations, CacheAnswersFindsAndForgetsSavedDomains) {
    // Storage type 0 and a cache setting of 1 make the sizing hook give 1048576 / 8544 entries,
    // which is 122 by integer division.
    inst.Settings().SetU8(F::AccountStorageType, 0);
    inst.Settings().SetI32(F::MemoryModeCache, 1);
    inst.Hooks().sizeAccountCache(inst);
    EXPECT_EQ(inst.AccountCache().Capacity(), 1048576 / 8544);

    Save(0, User("jo", "jo", "pw"));
    // Passing true uses the cache. The entry is kept under the lower-case alias "jo" even though
    // the query said "JO".
    ASSERT_TRUE(FindAccount(inst, "JO@a.example", true)->has_value());
    EXPECT_EQ(inst.AccountCache().Used(), 1);
    EXPECT_TRUE(inst.AccountCache()
                    .Lookup("jo", "a.example", AccountCacheValidation::FileStamp)
                    .has_value());
    // Saving into a domain drops that domain's cache entries, so the next find reads the file
    // again and sees the new password.
    Save(0, User("jo", "jo", "new"), 0);
    EXPECT_EQ(inst.AccountCache().Used(), 0) << "a save forgets the domain";
    auto found = FindAccount(inst, "jo@a.example", true);
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->record.User().Password(), "new");
    ASSERT_TRUE(DeleteAccount(inst, 0, 0).ok());
    EXPECT_EQ(inst.AccountCache().Used(), 0) << "a delete forgets the domain";
    EXPECT_FALSE(FindAccount(inst, "jo@a.example", true)->has_value());
}

TEST_F(AccountOperations, FindPositionAndAliasFreedomUseGroups) {
    // groups.dat makes an alias "[staff]" stand for ann and bob. In b.example the positions are
    // first 0, "Info;Sales" 1 and "[staff]" 2.
    dir.Write("config/groups.dat", "[staff]\r\nann\r\nbob\r\n");
    Save(1, User("first", "first", "pw"));
    Save(1, User("Info;Sales", "info", "pw"));
    Save(1, User("[staff]", "staff", "pw"));

    // A match ignores case and may be any name in a ';' list on either side: "x;sales" hits
    // position 1. "sal" does not match as a prefix, and the empty list matches nothing.
    // IsAliasFree must be true exactly when there is no position.
    struct Case {
        const char* aliases;
        std::optional<int32_t> position;
    } cases[] = {
        {"info", 1}, {"SALES", 1},          {"x;sales", 1},
        {"bob", 2},  {"sal", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto position = FindAccountPosition(inst, 1, c.aliases);
        ASSERT_TRUE(position.ok()) << c.aliases;
        EXPECT_EQ(*position, c.position) << c.aliases;
        auto isFree = IsAliasFree(inst, "B.example", c.aliases);
        ASSERT_TRUE(isFree.ok());
        EXPECT_EQ(*isFree, !c.position.has_value()) << c.aliases;
    }
    // Domain 0 has no users.cfg, so it finds nothing and every alias is free. An unknown domain
    // name or index 7 is an error instead.
    EXPECT_FALSE(FindAccountPosition(inst, 0, "info")->has_value()) << "no users.cfg";
    EXPECT_TRUE(*IsAliasFree(inst, "a.example", "info"));
    EXPECT_FALSE(IsAliasFree(inst, "nowhere.example", "info").ok());
    EXPECT_FALSE(FindAccountPosition(inst, 7, "info").ok());
}

// The address index answers as a scan of the file would, is reused while the
// file is unchanged, and is never believed over the file.
TEST_F(AccountOperations, AddressIndexAnswersAsTheScanAndIsNeverOlderThanTheFile) {
    // The guard's destructor resets the tuning to its default even when an ASSERT ends the test
    // early, so later tests never see this tuning.
    struct TuningGuard {
        explicit TuningGuard(AddressIndexTuning t) { SetAddressIndexTuning(t); }
        ~TuningGuard() { SetAddressIndexTuning({}); }
    } keepFreshIndexes{AddressIndexTuning{0, true}};

    dir.Write("config/groups.dat", "[staff]\r\nann\r\nbob\r\n");
    // Positions: first 0, then u1..u39 at 1..39, whose aliases carry the spaces "uN; AliasN ",
    // then [staff] 40, "carol;BOB" 41 and "alias7" 42.
    Save(0, User("first", "first", "pw"));
    for (int i = 1; i < 40; ++i)
        Save(0, User("u" + std::to_string(i) + "; Alias" + std::to_string(i) + " ", "u", "pw"));
    Save(0, User("[staff]", "staff", "pw"));   // 40
    Save(0, User("carol;BOB", "carol", "pw")); // 41: bob is matched by 40 first
    Save(0, User("alias7", "dup", "pw"));      // 42: alias7 is also 7's

    // The first match in file order wins. ALIAS7 gives 7 and not 42, and bob gives 40 through the
    // group and not 41. Spaces around names are trimmed, so "x; carol ;y" gives 41. "alias" and
    // "u" (a username, not an alias) match nothing.
    struct Case {
        const char* aliases;
        std::optional<int32_t> position;
    } cases[] = {
        {"first", 0},        {"U1", 1},           {"alias39", 39},
        {"ALIAS7", 7},       {"bob", 40},         {"ann", 40},
        {"carol", 41},       {"x; carol ;y", 41}, {"alias", std::nullopt},
        {"u", std::nullopt}, {"", std::nullopt},
    };
    auto check = [&](const char* when) {
        for (const Case& c : cases) {
            auto position = FindAccountPosition(inst, 0, c.aliases);
            ASSERT_TRUE(position.ok()) << when << ": " << c.aliases;
            EXPECT_EQ(*position, c.position) << when << ": " << c.aliases;
            EXPECT_EQ(*IsAliasFree(inst, "a.example", c.aliases), !c.position.has_value())
                << when << ": " << c.aliases;
        }
    };
    check("first lookups");
    // The index-build counter taken after the first round; the second round must not raise it
    // while the file is unchanged.
    const uint64_t builds = AddressIndexBuilds();
    check("again");
    EXPECT_EQ(AddressIndexBuilds(), builds) << "an unchanged file is not read again";
    // The index answers address lookups too: "Carol" finds the record whose username is carol.
    auto found = FindAccount(inst, "Carol@a.example", false);
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_EQ((*found)->record.User().Username(), "carol");

    // Record 41 rewritten behind the store's back with the same size, and
    // the file's modification time set back to what it was.
    const std::string path = UsersFile("a.example");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto rewrite = [&](const std::string& aliases) {
        const TAccountRecord rec = User(aliases, "carol", "pw");
        std::string bytes(AccountRecordSize, '\0');
        for (std::size_t i = 0; i < AccountRecordSize; ++i)
            bytes[i] = static_cast<char>(rec.U8(i) ^ test::kScrambleKey[i % 16]);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // pwrite at 41 * AccountRecordSize replaces exactly record 41, so the file size stays the
        // same.
        ASSERT_EQ(
            ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(41 * AccountRecordSize)),
            static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        // The access and modification times are restored. Setting them still moves the change
        // time, which is what the index notices below.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // After the rewrite, "dave" is found at 41 and "carol" is gone, with the index built again.
    rewrite("dave");
    EXPECT_EQ(*FindAccountPosition(inst, 0, "dave"), std::optional<int32_t>(41));
    EXPECT_FALSE(FindAccountPosition(inst, 0, "carol")->has_value());
    EXPECT_GT(AddressIndexBuilds(), builds) << "the change time moved: the index was made again";

    // A file system whose times did not move: the index still points at 41
    // for "dave", and the record read there says otherwise.
    SetAddressIndexTuning(AddressIndexTuning{0, false});
    EXPECT_EQ(*FindAccountPosition(inst, 0, "dave"), std::optional<int32_t>(41));
    rewrite("erin");
    EXPECT_FALSE(FindAccountPosition(inst, 0, "dave")->has_value());
    EXPECT_TRUE(*IsAliasFree(inst, "a.example", "dave"));
    EXPECT_EQ(*FindAccountPosition(inst, 0, "erin"), std::optional<int32_t>(41));
    EXPECT_EQ(*FindAccountPosition(inst, 0, "bob"), std::optional<int32_t>(40));
}

// --- mailbox / password clash ------------------------------------------------

TEST_F(AccountOperations, MailboxPasswordClashAcrossDomainsAndBindings) {
    // Mailbox names are compared without case: a's bob and b's robert share the mailbox
    // "bob"/"BOB" and the password "pw", while c's bobby uses "other".
    Save(0, User("bob", "bob", "pw"));
    Save(1, User("robert", "BOB", "pw"));
    Save(2, User("bobby", "bob", "other"));

    // Checking a's bob: the mailbox name "bob" with "pw" is also b's.
    EXPECT_TRUE(*MailboxPasswordClash(inst, "bob", "pw", "bob", 0));
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "pw2", "bob", 0));
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "", "bob", 0)) << "empty password";
    EXPECT_TRUE(*MailboxPasswordClash(inst, "bob", "other", "new", 0)) << "c's bob";
    // An account is not compared with itself, meaning the same alias in the same domain. A
    // different alias in c still meets bobby, and domain index 5 is an error.
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "other", "bobby", 2)) << "itself";
    EXPECT_TRUE(*MailboxPasswordClash(inst, "bob", "other", "bob2", 2))
        << "a different account of the same domain";
    EXPECT_FALSE(MailboxPasswordClash(inst, "bob", "pw", "bob", 5).ok());

    // With full-address logins, mailbox names from different domains cannot be confused, so no
    // clash is reported.
    inst.Settings().SetBool(F::EmailLogin, true);
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "pw", "bob", 0))
        << "logins with the full address cannot be confused";
    inst.Settings().SetBool(F::EmailLogin, false);

    // Bindings: a domain with its own addresses meets only domains sharing one.
    ASSERT_TRUE(SetDomainBindings(inst, 0, "10.0.0.1").ok());
    ASSERT_TRUE(SetDomainBindings(inst, 1, "10.0.0.2").ok());
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "pw", "bob", 0));
    ASSERT_TRUE(SetDomainBindings(inst, 1, "10.0.0.3;10.0.0.1").ok());
    EXPECT_TRUE(*MailboxPasswordClash(inst, "bob", "pw", "bob", 0));
    EXPECT_FALSE(*MailboxPasswordClash(inst, "bob", "other", "bob", 0))
        << "c has no addresses in common with a";
    // Within a bound domain two accounts still clash.
    Save(0, User("bob2", "bob", "same"));
    EXPECT_TRUE(*MailboxPasswordClash(inst, "bob", "same", "bob3", 0));
}

// --- count -------------------------------------------------------------------

TEST_F(AccountOperations, CountUserAccounts) {
    // Lists are not counted: a.example has two users and one list, so the count is 2. An empty
    // name counts across all domains (3), and an unknown name is an error.
    Save(0, User("u1", "u1", "pw"));
    Save(0, List("l1", "u1"));
    Save(0, User("u2", "u2", "pw"));
    Save(2, User("u3", "u3", "pw"));
    EXPECT_EQ(*CountUserAccounts(inst, "a.EXAMPLE"), 2);
    EXPECT_EQ(*CountUserAccounts(inst, "b.example"), 0);
    EXPECT_EQ(*CountUserAccounts(inst, ""), 3);
    EXPECT_FALSE(CountUserAccounts(inst, "nowhere.example").ok());
}

// --- logins ------------------------------------------------------------------

class AccountLogins : public AccountOperations {
protected:
    // Stands in for the real sleeper, so failed logins record their wait instead of blocking.
    std::vector<std::chrono::milliseconds> waits;

    std::optional<AuthenticatedAccount> Login(const std::string& login, const std::string& password,
                                              const std::string& address = {}) {
        AuthenticationContext context;
        context.login = login;
        context.password = password;
        context.connectingAddress = address;
        context.sleep = [this](std::chrono::milliseconds ms) {
            waits.push_back(ms);
        };
        return AuthenticateAccount(inst, context);
    }
    // The first alias of the found account with its domain, or "-" when no account was found.
    std::string Who(const std::optional<AuthenticatedAccount>& account) {
        return account ? account->record.FirstAlias() + "@" + account->domain : "-";
    }
};

TEST_F(AccountLogins, WhereALoginIsLookedFor) {
    // a's "ann;anna" (mailbox ann) and b's "ann" (mailbox ann2) share an alias, which lets the
    // cases tell alias matches from mailbox matches. c holds only a list.
    Save(0, User("ann;anna", "ann", "pw-a"));
    Save(1, User("bob", "bob", "pw-b"));
    Save(1, User("ann", "ann2", "pw-b2"));
    Save(2, List("list", "bob"));

    struct Case {
        bool emailLogin;
        bool convert;
        const char* login;
        const char* password;
        const char* who;
    } cases[] = {
        {false, false, "ann", "pw-a", "ann@a.example"},
        {false, false, " ANN ", "pw-a", "ann@a.example"},
        {false, false, "bob", "pw-b", "bob@b.example"},
        {false, false, "ann", "wrong", "-"},
        {false, false, "anna@a.example", "pw-a", "ann@a.example"}, // by alias
        {false, false, "ann@b.example", "pw-b2", "ann@b.example"}, // alias in its domain
        {false, false, "ann@b.example", "pw-a", "ann@a.example"},  // mailbox in another
        {false, false, "bob@a.example", "pw-b", "bob@b.example"},
        {false, false, "bob@nowhere.example", "pw-b", "-"},
        {false, false, "list", "", "-"},
        {false, false, "bob%b.example", "pw-b", "-"},
        {false, true, "bob%b.example", "pw-b", "bob@b.example"},
        {false, true, "anna/a.example", "pw-a", "ann@a.example"},
        {true, false, "ann", "pw-a", "-"},
        {true, false, "anna@a.example", "pw-a", "ann@a.example"},
        {true, false, "bob@a.example", "pw-b", "-"},
        {true, true, "bob%B.EXAMPLE", "pw-b", "bob@b.example"},
    };
    for (const Case& c : cases) {
        inst.Settings().SetBool(F::EmailLogin, c.emailLogin);
        inst.Settings().SetBool(F::ConvertAuth, c.convert);
        EXPECT_EQ(Who(Login(c.login, c.password)), c.who)
            << c.login << " email " << c.emailLogin << " convert " << c.convert;
    }
}

TEST_F(AccountLogins, PasswordsStatesAndBindings) {
    // AnyPassword accepts any password, state 1 refuses the login, and the NT account with system
    // log-on allowed still fails here.
    TAccountRecord any = User("any", "any", "");
    any.User().SetAnyPassword(true);
    TAccountRecord disabled = User("off", "off", "pw");
    disabled.User().SetState(1);
    TAccountRecord nt = User("nt", "nt", "");
    nt.User().SetUseNTPassword(true);
    nt.User().SetNTAccount("WORKGROUP;nt");
    Save(0, any);
    Save(0, disabled);
    Save(0, nt);
    EXPECT_EQ(Who(Login("any", "whatever")), "any@a.example");
    EXPECT_EQ(Who(Login("off", "pw")), "-") << "login disabled";
    AuthenticationContext context;
    context.login = "nt";
    context.password = "secret";
    context.allowSystemLogon = true;
    // This context has no sleep hook, so delayOnFailure is turned off to avoid the real wait.
    context.delayOnFailure = false;
    EXPECT_FALSE(AuthenticateAccount(inst, context)) << "no system log-on on this platform";

    // With bindings the connecting address picks the domain and must be in
    // the binding list of the domain that accepts.
    Save(1, User("sam", "sam", "pw"));
    Save(2, User("sam", "sam", "pw"));
    ASSERT_TRUE(SetDomainBindings(inst, 0, "10.0.0.1").ok());
    ASSERT_TRUE(SetDomainBindings(inst, 2, "10.0.0.3").ok());
    EXPECT_EQ(Who(Login("sam", "pw", "10.0.0.3")), "sam@c.example");
    EXPECT_EQ(Who(Login("sam", "pw", "10.0.0.9")), "sam@b.example") << "b has no list";
    EXPECT_EQ(Who(Login("sam", "pw")), "sam@b.example");
    EXPECT_EQ(Who(Login("any", "x", "10.0.0.3")), "-") << "a's list does not hold it";
}

TEST_F(AccountLogins, FailedLoginsWaitUnlessAskedNotTo) {
    Save(0, User("jo", "jo", "pw"));
    // Success does not wait. A wrong password and an empty login each wait the default 3000 ms.
    EXPECT_TRUE(Login("jo", "pw"));
    EXPECT_TRUE(waits.empty()) << "success does not wait";
    EXPECT_FALSE(Login("jo", "bad"));
    EXPECT_FALSE(Login("", ""));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000),
                                                             std::chrono::milliseconds(3000)}));

    // The installation may shorten the wait, or drop it (a test's daemon).
    waits.clear();
    // A delay of 250 ms is used as the wait, and a delay of 0 skips the sleeper entirely, so only
    // one wait is recorded. The default is restored afterwards.
    inst.SetFailedLoginDelay(std::chrono::milliseconds(250));
    EXPECT_FALSE(Login("jo", "bad"));
    inst.SetFailedLoginDelay(std::chrono::milliseconds(0));
    EXPECT_FALSE(Login("jo", "bad"));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)}));
    inst.SetFailedLoginDelay(std::chrono::milliseconds(3000));

    AuthenticationContext context;
    context.login = "jo";
    context.password = "bad";
    context.delayOnFailure = false;
    // delayOnFailure false skips the default sleeper; 2 s is a loose bound well below the 3000 ms
    // delay.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AuthenticateAccount(inst, context));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // The default sleeper really waits (the only real wait in the suite).
    context.delayOnFailure = true;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(AuthenticateAccount(inst, context));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(AccountLogins, CachedLoginsAndActivity) {
    // A cache of 8 entries, so that cached logins can be checked. idle expires after 30 idle days;
    // bee has no inactivity limit.
    inst.AccountCache().Resize(8);
    TAccountRecord idle = User("idle;other", "idle", "pw", "a.example\\idle\\");
    idle.User().SetInactivityDays(30);
    Save(0, idle);
    Save(1, User("bee", "bee", "pw", "b.example\\bee\\"));

    AuthenticationContext context;
    context.login = "idle";
    context.password = "pw";
    context.useCache = true;
    // useCache stores the account under its first alias "idle". The login also creates an empty
    // active.dat in the mailbox, but only for accounts with an inactivity limit.
    auto account = AuthenticateAccount(inst, context);
    ASSERT_TRUE(account);
    EXPECT_TRUE(inst.AccountCache()
                    .Lookup("idle", "a.example", AccountCacheValidation::FileStamp)
                    .has_value())
        << "kept under its first alias";
    const auto activity = ActivityFilePath(inst, account->record);
    ASSERT_TRUE(activity);
    EXPECT_EQ(ToHostPath(*activity), Mail("a.example/idle/active.dat"));
    ASSERT_TRUE(fs::exists(Mail("a.example/idle/active.dat")));
    EXPECT_EQ(fs::file_size(Mail("a.example/idle/active.dat")), 0u);
    EXPECT_FALSE(fs::exists(Mail("b.example/bee"))) << "only accounts that expire when idle";
    context.login = "bee";
    EXPECT_TRUE(AuthenticateAccount(inst, context));
    EXPECT_FALSE(fs::exists(Mail("b.example/bee")));

    // A cached account of a domain the login may not use is not taken.
    inst.Settings().SetBool(F::EmailLogin, true);
    context.login = "idle@b.example";
    context.delayOnFailure = false;
    EXPECT_FALSE(AuthenticateAccount(inst, context));
}

TEST_F(AccountLogins, SecondsSinceActivity) {
    const std::string file = Mail("x/active.dat");
    // A missing file has no activity time. TouchActivity takes the stored path form and creates
    // the file.
    EXPECT_FALSE(SecondsSinceActivity(file).has_value());
    ASSERT_TRUE(TouchActivity(ToStoredPath(file)).ok());
    const std::time_t then = std::time(nullptr) - 100;
    // The modification time is set to then + 0.4 s. Elapsed times round to whole seconds: 99.6 s
    // gives 100, 99.8 s gives 100, and 100.75 s gives 101.
    const timespec times[2] = {{then, 400000000}, {then, 400000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto now = std::chrono::system_clock::from_time_t(then + 100);
    EXPECT_EQ(SecondsSinceActivity(file, now), 100) << "rounded";
    EXPECT_EQ(SecondsSinceActivity(file, now + std::chrono::milliseconds(200)), 100);
    EXPECT_EQ(
        SecondsSinceActivity(file, now + std::chrono::milliseconds(150) + std::chrono::seconds(1)),
        101);
}

// --- remote accounts ---------------------------------------------------------

TEST_F(AccountOperations, RemoteAccountsWithTheirFiles) {
    TRemoteAccountRecord record;
    // The return value is the number of records; with no remote.cfg it is 0, and the record is
    // left alone.
    EXPECT_EQ(*ReadRemoteAccount(inst, 0, record), 0) << "no remote.cfg";

    TRemoteAccountRecord first;
    first.SetName("first");
    first.SetDomain("a.example");
    first.SetFileBase(RemoteFileBase("a.example", "first"));
    TRemoteAccountRecord second = first;
    second.SetName("second");
    second.SetFileBase("..\\escape");
    // Appends return 0 and 1. Position 1 overwrites and returns 1, and position 5 with two records
    // is refused.
    EXPECT_EQ(*WriteRemoteAccount(inst, first, -1), 0);
    EXPECT_EQ(*WriteRemoteAccount(inst, second, -1), 1);
    EXPECT_EQ(*WriteRemoteAccount(inst, second, 1), 1);
    EXPECT_FALSE(WriteRemoteAccount(inst, second, 5).ok());

    // A read returns the count (2) and fills the record. A position past the end returns the same
    // count and leaves the record as it was, here a default.
    EXPECT_EQ(*ReadRemoteAccount(inst, 1, record), 2);
    EXPECT_EQ(record.Name(), "second");
    record = TRemoteAccountRecord();
    EXPECT_EQ(*ReadRemoteAccount(inst, 2, record), 2);
    EXPECT_TRUE(record == TRemoteAccountRecord()) << "a position past the end reads nothing";

    // The files that RemoteFileBase gives for "first": the base and its .hdr, .dom and .rt
    // variants, all removed with the account. second's base points outside the configuration, and
    // its file survives.
    for (const char* suffix : {"", ".hdr", ".dom", ".rt"})
        dir.Write(std::string("config/a.example/remote.first.dat") + suffix, "x");
    dir.Write("escape", "not ours");
    TRemoteAccountRecord removed;
    ASSERT_TRUE(DeleteRemoteAccount(inst, 0, &removed).ok());
    EXPECT_EQ(removed.Name(), "first");
    for (const char* suffix : {"", ".hdr", ".dom", ".rt"})
        EXPECT_FALSE(fs::exists(Config(std::string("a.example/remote.first.dat") + suffix)))
            << suffix;
    ASSERT_TRUE(DeleteRemoteAccount(inst, 0).ok());
    EXPECT_TRUE(fs::exists(dir.Path() + "escape"));
    // After both deletes remote.cfg remains at zero bytes, and a further delete at position 0
    // fails.
    EXPECT_EQ(fs::file_size(Config("remote.cfg")), 0u);
    EXPECT_FALSE(DeleteRemoteAccount(inst, 0).ok());

    // Each successful write and delete tells the POP3 service to reload.
    using Message = std::tuple<int32_t, uint32_t, int32_t, int32_t>;
    // Five messages: three successful writes and two successful deletes. The refused write and the
    // failed delete send nothing.
    EXPECT_EQ(messages, std::vector<Message>(5, Message{1, 1280, 0, 0}));
}

// --- modes and the access layer ----------------------------------------------

TEST_F(AccountOperations, DatabaseModeNeverFallsBackToTheFiles) {
    Save(0, User("jo", "jo", "pw"));
    const std::string before = ReadAll(UsersFile("a.example"));
    // Storage type 2 makes every file operation fail instead of reading or writing users.cfg, and
    // the listing error names the database.
    inst.Settings().SetU8(F::AccountStorageType, 2);

    AccountListing listing;
    const Status opened = OpenAccounts(inst, "a.example", listing);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("database"), std::string::npos) << opened.message();
    EXPECT_FALSE(FindAccount(inst, "jo@a.example", false).ok());
    EXPECT_FALSE(FindAccountPosition(inst, 0, "jo").ok());
    EXPECT_FALSE(SaveAccount(inst, 0, User("x", "x", "pw"), -1).ok());
    EXPECT_FALSE(DeleteAccount(inst, 0, 0).ok());
    EXPECT_FALSE(IsAliasFree(inst, "a.example", "x").ok());
    EXPECT_FALSE(MailboxPasswordClash(inst, "jo", "pw", "x", 0).ok());
    EXPECT_FALSE(CountUserAccounts(inst, "").ok());
    AuthenticationContext context;
    context.login = "jo";
    context.password = "pw";
    context.delayOnFailure = false;
    EXPECT_FALSE(AuthenticateAccount(inst, context));
    // Nothing was written: users.cfg is unchanged and no b.example configuration directory was
    // created.
    EXPECT_EQ(ReadAll(UsersFile("a.example")), before);
    EXPECT_FALSE(fs::exists(Config("b.example")));
}

TEST_F(AccountOperations, TheLocalStoreServesTheSameOperations) {
    // LocalStore is used through a StoreAccess reference, so the checks go through that interface;
    // results must match the free functions, such as position 0 for the first save.
    LocalStore local(inst);
    StoreAccess& store = local;
    auto saved = store.SaveAccount(1, User("jo", "jo", "pw"), -1);
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(*saved, 0);
    EXPECT_EQ(*store.FindAccountPosition(1, "JO"), 0);
    EXPECT_FALSE(*store.IsAliasFree("b.example", "jo"));
    EXPECT_EQ(*store.CountUserAccounts(""), 1);
    auto found = store.FindAccount("jo@b.example");
    ASSERT_TRUE(found.ok() && found->has_value());
    AccountListing listing;
    ASSERT_TRUE(store.OpenAccounts("b.example", listing).ok());
    ASSERT_TRUE(listing.Next());
    // The listing and the find must produce equal records for the same account.
    EXPECT_TRUE(listing.Record() == (*found)->record);
    listing.Close();
    EXPECT_TRUE(store.DeleteAccount(1, 0).ok());
    EXPECT_FALSE(store.DeleteAccount(1, 0).ok());

    TRemoteAccountRecord remote;
    remote.SetName("r");
    EXPECT_EQ(*store.WriteRemoteAccount(remote, -1), 0);
    TRemoteAccountRecord read;
    // The read returns the count 1 and a record equal to the one written.
    EXPECT_EQ(*store.ReadRemoteAccount(0, read), 1);
    EXPECT_TRUE(read == remote);
    EXPECT_TRUE(store.DeleteRemoteAccount(0).ok());
}

} // namespace
} // namespace kestrova
