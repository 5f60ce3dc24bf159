// The database storage mode: the same store cases on the files and on the
// account database library over SQLite; the conversions between the two,
// byte for byte; stored-password protection; and the failures an
// administrator meets (missing library, wrong connection text, dropped
// tables), each with its message.

#include "AccountBuilders.h"
#include "AccountTestSupport.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "store/accounts/AccountOperations.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/database/DatabaseConversion.h"
#include "store/domains/DomainOperations.h"
#include "store/history/ChangeJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

#include "store/install/LocalStore.h"
#include "support/DirectoryLock.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Exercises the account store through the program's own operations and through the admin
// executable. The parameterized Store fixture builds one installation with three domains and, for
// the SQLite and PostgreSQL parameters, creates tables and indexes, switches the storage mode and
// registers every domain before each case runs; Save and Listing wrap the store calls so that a
// failure is recorded and the case still goes on. The Database fixture keeps an SQLite connection
// text but leaves tables, mode and domains to each test. The account database library is a
// process-wide singleton, so every fixture sets its path in SetUp and unloads it and clears the
// path in TearDown. The later tests start child processes with posix_spawn and pass environ, so
// each child gets this process's environment.
extern char** environ;

namespace kestrova {
namespace {

using test::PostgresServer;
using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

using test::List;
using test::User;

// Yes to "Are you sure?"; No to the offer to convert after Create Tables.
const DatabaseQuestion kYes = [](std::string_view question) {
    return question == AreYouSureQuestion;
};

// The Store parameter; a PostgreSQL case is skipped when the test server cannot hand out a
// database.
enum class Backend { Files, SQLite, PostgreSQL };

// An installation with the domains a.example, b.example and c.example, its
// accounts in the files or in a fresh SQLite database.
class Store : public ::testing::TestWithParam<Backend> {
protected:
    // The scratch directory whose path, ending in a separator, roots both the installation and the
    // SQLite file.
    ScratchDir dir;
    // Created in SetUp, only after the library path has been set on the singleton.
    std::unique_ptr<Installation> inst;

    void SetUp() override {
        // The path is process-wide state on the singleton, so it must be set before UseDatabase
        // loads the library.
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        inst = std::make_unique<Installation>(dir.Path());
        // The order fixes the domain indexes used by Save: a.example is 0, b.example is 1,
        // c.example is 2.
        for (const char* name : {"a.example", "b.example", "c.example"})
            ASSERT_TRUE(inst->Domains().AppendDomain(name));
        // For Backend::Files neither branch runs, so the installation keeps its default storage
        // and no library is loaded.
        if (GetParam() == Backend::SQLite)
            UseDatabase(*inst, Connection(dir.Path() + "accounts.db"));
        if (GetParam() == Backend::PostgreSQL) {
            std::string why;
            // NewDatabase returns no connection text when the server cannot provide one, and `why`
            // then holds the reason.
            const auto connection = PostgresServer::Instance().NewDatabase(why);
            if (!connection)
                GTEST_SKIP() << why;
            UseDatabase(*inst, *connection);
        }
    }

    void TearDown() override {
        // Other tests expect a process without the library.
        AccountDatabaseLibrary::Instance().Unload();
        // Both steps are needed: Unload drops the loaded library, and the empty path leaves
        // nothing for a later fixture to load unless it sets its own.
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
    }

    // For a file "<dir>accounts.db" this gives "DRIVER=SQLite3;Database=<dir>accounts.db", the
    // same form the Database fixture builds.
    static std::string Connection(const std::string& file) {
        return "DRIVER=SQLite3;Database=" + file;
    }

    // Creates the tables, registers the table's domains and switches the
    // installation to the database mode.
    static void UseDatabase(Installation& installation, const std::string& connection) {
        // The settings get the same text that the tasks below receive, limited to a field of 255.
        installation.Settings().SetText(F::ConnectionEdit, 255, connection);
        LoadDatabaseLibrary(installation);
        // An ASSERT in this helper ends only the helper; gtest still marks the case failed, and
        // SetUp carries on.
        ASSERT_TRUE(AccountDatabaseLibrary::Instance().IsLoaded())
            << AccountDatabaseLibrary::Instance().LoadFailure();
        // CreateTables runs before CreateIndexes. The callback answers yes only to the
        // are-you-sure question, so the offer to convert after CreateTables is declined and no
        // accounts are copied in.
        for (DatabaseTask task : {DatabaseTask::CreateTables, DatabaseTask::CreateIndexes}) {
            const auto result =
                RunDatabaseTask(installation, task, connection,
                                [](std::string_view q) { return q == AreYouSureQuestion; });
            ASSERT_TRUE(result.ok) << result.message;
        }
        // The mode changes only after the tables exist, and the domains are registered after it.
        installation.Settings().SetU8(F::AccountStorageType, 2);
        // Each domain is registered by name, so the database knows all three before a case saves
        // into them.
        for (int32_t i = 0; i < installation.Domains().Count(); ++i) {
            const Status added =
                AddDomainToBackend(installation, installation.Domains().GetDomainName(i));
            ASSERT_TRUE(added.ok()) << added.message();
        }
    }

    // Position -1 saves a new record and returns where it went; a real position overwrites that
    // record. On failure the EXPECT records the message and -2 comes back, so the case keeps
    // running and later comparisons with positions fail.
    int32_t Save(int32_t domain, const TAccountRecord& rec, int32_t position = -1) {
        auto saved = SaveAccount(*inst, domain, rec, position);
        EXPECT_TRUE(saved.ok()) << saved.message();
        return saved.ok() ? *saved : -2;
    }

    // One row of a listing; the defaulted == lets EXPECT_EQ compare whole vectors of rows.
    struct Listed {
        int32_t position;
        std::string alias;
        bool operator==(const Listed&) const = default;
    };
    // Opens the domain and calls Next until it returns false. Open and walk failures are only
    // recorded, so on failure the result holds the rows read so far, possibly none.
    std::vector<Listed> Listing(const std::string& domain, AccountListingOptions options = {}) {
        AccountListing listing;
        const Status opened = OpenAccounts(*inst, domain, listing, options);
        EXPECT_TRUE(opened.ok()) << opened.message();
        std::vector<Listed> out;
        while (listing.Next())
            out.push_back({listing.Position(), listing.Record().Alias()});
        EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
        return out;
    }
};

// The third lambda names each case, giving suffixes such as Store.X/SQLite. The PostgreSQL branch
// breaks out of the switch so that every path ends in a return.
INSTANTIATE_TEST_SUITE_P(Backends, Store,
                         ::testing::Values(Backend::Files, Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                             switch (backend.param) {
                             case Backend::Files:
                                 return "Files";
                             case Backend::SQLite:
                                 return "SQLite";
                             case Backend::PostgreSQL:
                                 break;
                             }
                             return "PostgreSQL";
                         });

TEST_P(Store, SavesListsFindsAndDeletesAccounts) {
    // Saved in this order, so a.example lists jo, mary, staff; the "jo" saved in b.example checks
    // that listings stay within their domain.
    const int32_t jo = Save(0, User("jo;joe", "jo", "pw"));
    const int32_t mary = Save(0, User("mary", "mary", "pw2"));
    const int32_t staff = Save(0, List("staff"));
    Save(1, User("jo", "jo", "other"));
    EXPECT_EQ(Listing("a.example"),
              (std::vector<Listed>{{jo, "jo;joe"}, {mary, "mary"}, {staff, "staff"}}));
    // Skipping(1) passes over the first record (jo), and positions stay the stored ones.
    EXPECT_EQ(Listing("a.example", AccountListingOptions::Skipping(1)),
              (std::vector<Listed>{{mary, "mary"}, {staff, "staff"}}));
    {
        AccountListing listing;
        // The domain is matched without regard to case and reported in its stored form; Total is
        // known before the first Next, while Position is -1 until then.
        ASSERT_TRUE(OpenAccounts(*inst, "A.EXAMPLE", listing, {}).ok());
        EXPECT_EQ(listing.Total(), 3);
        EXPECT_EQ(listing.Domain(), "a.example");
        EXPECT_EQ(listing.Position(), -1);
    }

    // Lookups by address ignore case and quotes, and stay in the domain.
    auto found = FindAccount(*inst, "\"JOE\"@A.Example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->record.Alias(), "jo;joe");
    EXPECT_EQ((*found)->domain, "a.example");
    // mary exists only in a.example, so the lookup in b.example finds nothing but still succeeds.
    found = FindAccount(*inst, "mary@b.example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_FALSE(found->has_value());
    // Each name in the list is tried: "nobody" matches nothing, and "Mary" matches "mary"
    // regardless of case, so mary's position comes back.
    auto position = FindAccountPosition(*inst, 0, "nobody;Mary");
    ASSERT_TRUE(position.ok()) << position.message();
    EXPECT_EQ(*position, std::optional<int32_t>(mary));

    // "JOE" in "x;JOE" collides with "joe" of "jo;joe", so the alias is not free; c.example holds
    // no accounts, so "joe" is free there.
    auto free = IsAliasFree(*inst, "a.example", "x;JOE");
    ASSERT_TRUE(free.ok()) << free.message();
    EXPECT_FALSE(*free);
    free = IsAliasFree(*inst, "c.example", "joe");
    ASSERT_TRUE(free.ok()) << free.message();
    EXPECT_TRUE(*free);

    // Saving at a position overwrites that record and nothing else.
    TAccountRecord changed = User("mary;maria", "mary", "new");
    // The overwrite returns the same position, and the listing keeps mary at index 1 with her new
    // alias.
    EXPECT_EQ(Save(0, changed, mary), mary);
    EXPECT_EQ(Listing("a.example")[1], (Listed{mary, "mary;maria"}));

    TAccountRecord removed;
    // The out pointer receives the deleted record. The two remaining records keep their order, and
    // jo can no longer be found.
    const Status deleted = DeleteAccount(*inst, 0, jo, &removed);
    ASSERT_TRUE(deleted.ok()) << deleted.message();
    EXPECT_EQ(removed.Alias(), "jo;joe");
    const auto after = Listing("a.example");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].alias, "mary;maria");
    EXPECT_EQ(after[1].alias, "staff");
    found = FindAccount(*inst, "jo@a.example", false);
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());

    // An empty domain counts in every domain: mary in a.example and jo in b.example give 2, and
    // the list staff is not counted. a.example alone gives 1.
    auto users = CountUserAccounts(*inst, "");
    ASSERT_TRUE(users.ok()) << users.message();
    EXPECT_EQ(*users, 2);
    users = CountUserAccounts(*inst, "a.example");
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(*users, 1);
}

// A write at a position that no longer holds the record its caller loaded is
// refused in every back end, and changes nothing.
TEST_P(Store, AStaleWriteByPositionIsRefused) {
    const int32_t ann = Save(0, User("ann", "ann", "pw"));
    Save(0, User("bob", "bob", "pw"));
    const auto loaded = FindAccount(*inst, "ann@a.example", false);
    ASSERT_TRUE(loaded.ok() && loaded->has_value()) << loaded.message();
    // The fingerprint is taken from the bytes as loaded, before the record changes underneath.
    const uint32_t fingerprint = RecordFingerprint((*loaded)->record.Bytes());

    // Another program changes ann first.
    EXPECT_EQ(Save(0, User("ann", "ann", "theirs"), ann), ann);
    // Both the save and the delete carry the old fingerprint, so both get StaleAccountMessage, and
    // the stored password is still "theirs".
    const auto mine = SaveAccount(*inst, 0, User("ann", "ann", "mine"), ann, fingerprint);
    EXPECT_EQ(mine.message(), StaleAccountMessage);
    EXPECT_EQ(DeleteAccount(*inst, 0, ann, nullptr, fingerprint).message(), StaleAccountMessage);
    const auto now = FindAccount(*inst, "ann@a.example", false);
    ASSERT_TRUE(now.ok() && now->has_value());
    EXPECT_EQ((*now)->record.User().Password(), "theirs");

    // With the fingerprint of what is there now, both go through.
    const uint32_t current = RecordFingerprint((*now)->record.Bytes());
    // This fingerprint matches the stored bytes, so the save goes through. The delete needs the
    // fingerprint of the record as this save left it, which is why ann is looked up again first.
    const auto saved = SaveAccount(*inst, 0, User("ann", "ann", "mine"), ann, current);
    ASSERT_TRUE(saved.ok()) << saved.message();
    const auto again = FindAccount(*inst, "ann@a.example", false);
    ASSERT_TRUE(again.ok() && again->has_value());
    const Status deleted =
        DeleteAccount(*inst, 0, ann, nullptr, RecordFingerprint((*again)->record.Bytes()));
    EXPECT_TRUE(deleted.ok()) << deleted.message();
    // Only bob is left in a.example.
    EXPECT_EQ(Listing("a.example").size(), 1u);
}

// Each change of an account is one journal entry in every back end, and a
// change of an existing account keeps the record it replaced (what a revert
// puts back), not only the new one.
TEST_P(Store, EveryAccountChangeIsJournalledWithTheRecordItReplaced) {
    // The history lives in the configuration directory, as in a real
    // installation (the database mode keeps its settings there too).
    std::filesystem::create_directories(ToHostPath(inst->Paths().ConfigDir));
    // Reads the whole journal oldest first on every call, and the callback's true keeps the walk
    // going. Counts are compared with `before`, so entries that already exist are not counted.
    const auto entries = [&] {
        std::vector<JournalEntry> all;
        EXPECT_TRUE(ChangeJournal(inst->Paths().ConfigDir)
                        .Read({}, JournalOrder::OldestFirst, [&](const JournalEntry& entry) {
                            all.push_back(entry);
                            return true;
                        }));
        return all;
    };
    const TAccountRecord first = User("ann", "ann", "first");
    const TAccountRecord second = User("ann", "ann", "second");
    // Copies all AccountRecordSize bytes, so Before and After are compared byte for byte,
    // including bytes that no field uses.
    const auto bytesOf = [](const TAccountRecord& record) {
        return std::string(reinterpret_cast<const char*>(record.Data()), AccountRecordSize);
    };
    const std::size_t before = entries().size();
    const int32_t ann = Save(0, first);
    ASSERT_EQ(entries().size(), before + 1);
    EXPECT_EQ(Save(0, second, ann), ann);
    const auto all = entries();
    ASSERT_EQ(all.size(), before + 2);
    const JournalEntry& saved = all.back();
    // The overwrite is the last entry; its one object is named alias@domain and holds both the
    // first record as Before and the second as After.
    EXPECT_EQ(saved.summary, "account saved");
    ASSERT_EQ(saved.objects.size(), 1u);
    EXPECT_EQ(saved.objects[0].name, "ann@a.example");
    EXPECT_EQ(saved.objects[0].Before(), std::optional<std::string>(bytesOf(first)));
    EXPECT_EQ(saved.objects[0].After(), std::optional<std::string>(bytesOf(second)));
}

TEST_P(Store, ChecksLoginsAndMailboxClashes) {
    Save(0, User("jo", "jo", "pw"));
    // b.example gets alias "jb" with user name "JO", so logins by alias and by user name can be
    // told apart.
    Save(1, User("jb", "JO", "pw2"));
    TAccountRecord any = User("guest", "guest", "");
    // The c.example guest accepts any password, as the "anything" case checks.
    any.User().SetAnyPassword(true);
    Save(2, any);

    struct Case {
        std::string login, password;
        std::optional<std::string> domain; // nothing: refused
    } cases[] = {
        {"jo", "pw", "a.example"},
        {"JO", "pw2", "b.example"},
        {"jb@b.example", "pw2", "b.example"}, // by alias in the login's domain
        {"jo@b.example", "pw2", "b.example"}, // by user name in the login's domain
        {"jo", "PW", std::nullopt},           // passwords are exact
        {"jo@c.example", "pw", "a.example"},  // then every domain by user name
        {"guest", "anything", "c.example"},
        {"nobody", "pw", std::nullopt},
    };
    for (const Case& c : cases) {
        AuthenticationContext context;
        context.login = c.login;
        context.password = c.password;
        // Turned off for every case, including the refused ones.
        context.delayOnFailure = false;
        const auto accepted = AuthenticateAccount(*inst, context);
        // Fatal inside the loop: the first case whose acceptance is wrong ends the test and prints
        // its login and password.
        ASSERT_EQ(accepted.has_value(), c.domain.has_value()) << c.login << "/" << c.password;
        if (accepted) {
            EXPECT_EQ(accepted->domain, *c.domain) << c.login;
        }
    }

    // jo/pw2 exists in b.example: another account may not take it.
    auto clash = MailboxPasswordClash(*inst, "Jo", "pw2", "someone", 0);
    ASSERT_TRUE(clash.ok()) << clash.message();
    EXPECT_TRUE(*clash);
    // The account itself does not clash with its own record.
    clash = MailboxPasswordClash(*inst, "jo", "pw", "jo", 0);
    ASSERT_TRUE(clash.ok()) << clash.message();
    EXPECT_FALSE(*clash);
    // The same login and password as a.example's jo, now for a different account, so it clashes.
    clash = MailboxPasswordClash(*inst, "jo", "pw", "other", 0);
    ASSERT_TRUE(clash.ok());
    EXPECT_TRUE(*clash);
}

TEST_P(Store, DomainOperationsCarryTheAccounts) {
    Save(0, User("jo", "jo", "pw"));
    Save(1, User("bo", "bo", "pw"));
    // The accounts follow the rename: jo is found under z.example.
    const Status renamed = RenameDomain(*inst, "a.example", "z.example");
    ASSERT_TRUE(renamed.ok()) << renamed.message();
    EXPECT_EQ(inst->Domains().GetDomainName(0), "z.example");
    auto found = FindAccount(*inst, "jo@z.example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_TRUE(found->has_value());

    // The order was z, b, c; making index 1 primary gives b, z, c.
    const Status primary = MakeDomainPrimary(*inst, 1);
    ASSERT_TRUE(primary.ok()) << primary.message();
    EXPECT_EQ(inst->Domains().GetDomainName(0), "b.example");
    // After two addresses are set, the domain reports BindingListAddress as its bind address, as
    // the second installation confirms below.
    const Status bound = SetDomainBindings(*inst, 0, "192.0.2.1;192.0.2.2", false);
    ASSERT_TRUE(bound.ok()) << bound.message();

    // Both calls are needed: DeleteDomainFiles removes z.example's accounts, and RemoveDomainEntry
    // removes it from the table, leaving b and c.
    const Status gone = DeleteDomainFiles(*inst, 1);
    ASSERT_TRUE(gone.ok()) << gone.message();
    ASSERT_TRUE(inst->Domains().RemoveDomainEntry(1));

    // The files mode has no shared domain table to read back, so only the database back ends go
    // on.
    if (GetParam() == Backend::Files)
        return;
    // A second installation reads the same list from the database.
    Installation other(dir.Path());
    other.Settings().SetText(F::ConnectionEdit, 255, inst->Settings().Text(F::ConnectionEdit, 255));
    other.Settings().SetU8(F::AccountStorageType, 2);
    ASSERT_TRUE(RefreshDomainTable(other).ok());
    ASSERT_EQ(other.Domains().Count(), 2);
    EXPECT_EQ(other.Domains().GetDomainName(0), "b.example");
    EXPECT_EQ(other.Domains().GetDomainName(1), "c.example");
    EXPECT_EQ(other.Domains().Entry(0)->BindAddress(), BindingListAddress);
    found = FindAccount(other, "jo@z.example", false);
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value()); // deleted with its domain
}

// --- the database only --------------------------------------------------------

class Database : public ::testing::Test {
protected:
    // Members are initialised in declaration order: dir comes before inst, dbFile and connection,
    // which all use its path.
    ScratchDir dir;
    Installation inst{dir.Path()};
    std::string dbFile = dir.Path() + "accounts.db";
    std::string connection = "DRIVER=SQLite3;Database=" + dbFile;

    // Unlike Store, nothing is created here; each test loads the library and creates tables,
    // domains and mode itself.
    void SetUp() override {
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        inst.Settings().SetText(F::ConnectionEdit, 255, connection);
    }
    void TearDown() override {
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
    }

    // Every task runs with the fixture's connection and kYes, so the offer to convert after
    // CreateTables is declined.
    DatabaseTaskResult Run(DatabaseTask task) {
        return RunDatabaseTask(inst, task, connection, kYes);
    }
    std::string UsersFile(const std::string& domain) const {
        return dir.Path() + "config/" + domain + "/users.cfg";
    }
};

TEST_F(Database, ConversionKeepsEveryRecordByteForByte) {
    // Records with every byte set, also the ones no field uses.
    std::string a, b;
    // Seeds 1 to 3 go into a.example's file and seed 4 into b.example's, giving files of three and
    // one records named n1 to n4; only n1 gets the password text.
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        test::RawRecord rec(AccountRecordSize);
        rec.Noise(seed).U8(0, seed % 2 ? 0 : 3).Str(260, "n" + std::to_string(seed));
        if (seed == 1)
            rec.Str(772, "Secret-Passw0rd");
        (seed <= 3 ? a : b) += rec.Scrambled();
    }
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    ASSERT_TRUE(inst.Domains().AppendDomain("b.example"));
    // empty.example has no users file, and after converting back it gets an empty one.
    ASSERT_TRUE(inst.Domains().AppendDomain("empty.example"));
    dir.Write("config/a.example/users.cfg", a);
    dir.Write("config/b.example/users.cfg", b);
    // With protection on, the password text must not appear in the database file, and a key file
    // appears in the configuration directory.
    inst.Settings().SetBool(F::ODBCPasswordEncryption, true);
    LoadDatabaseLibrary(inst);
    ASSERT_TRUE(SetDomainBindings(inst, 1, "192.0.2.7", false).ok());

    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    // The conversion leaves the storage type at the value it had before, 1.
    auto result = Run(DatabaseTask::ConvertToDatabase);
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    EXPECT_EQ(result.message, "Conversion successful.");
    EXPECT_EQ(inst.Settings().AccountStorageType(), 1); // restored
    // The protected password is nowhere in the database file.
    EXPECT_EQ(ReadAll(dbFile).find("Secret-Passw0rd"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.Path() + "config/accountdb.key"));

    // A second conversion into the same database is refused.
    result = Run(DatabaseTask::ConvertToDatabase);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, DatabaseNotEmptyMessage);

    // a.example's file is removed and b.example's replaced with "stale", so matching bytes
    // afterwards can only come from the database.
    fs::remove(UsersFile("a.example"));
    dir.Write("config/b.example/users.cfg", "stale");
    result = Run(DatabaseTask::ConvertToFiles);
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    // gtest evaluates the streamed message only when the check fails, so *at is read only when a
    // difference exists.
    for (const auto& [domain, bytes] : {std::pair{"a.example", a}, std::pair{"b.example", b}}) {
        const std::string back = ReadAll(UsersFile(domain));
        ASSERT_EQ(back.size(), bytes.size()) << domain;
        const auto at = test::FirstDifference(back, bytes);
        EXPECT_FALSE(at.has_value()) << domain << " differs at offset " << *at;
    }
    EXPECT_EQ(ReadAll(UsersFile("empty.example")), "");
    // No users.cfg.tmp remains beside the rewritten file.
    EXPECT_FALSE(fs::exists(UsersFile("a.example") + ".tmp"));

    // In the database mode the accounts are served from the database.
    inst.Settings().SetU8(F::AccountStorageType, 2);
    inst.Domains().SetFilledFromDatabase(false);
    auto found = FindAccount(inst, "n1@a.example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->record.User().Password(), "Secret-Passw0rd");
}

TEST_F(Database, TheSearchConditionFiltersTheListing) {
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    LoadDatabaseLibrary(inst);
    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    inst.Settings().SetU8(F::AccountStorageType, 2);
    ASSERT_TRUE(AddDomainToBackend(inst, "a.example").ok());
    for (const char* name : {"ann", "bob", "amy"})
        ASSERT_TRUE(SaveAccount(inst, 0, User(name, name, "pw"), -1).ok());
    AccountListingOptions options;
    // 'a%' matches ann and amy but not bob, so Total is 2 and the rows come in saving order.
    options.filter = "username LIKE 'a%'";
    AccountListing listing;
    ASSERT_TRUE(OpenAccounts(inst, "a.example", listing, options).ok());
    EXPECT_EQ(listing.Total(), 2);
    std::vector<std::string> names;
    while (listing.Next())
        names.push_back(listing.Record().Alias());
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "amy"}));

    // A condition that is not one condition is refused, and bad SQL is
    // explained.
    Status opened = Status::Ok();
    // Each is refused by its shape: "; DROP" adds a statement, ") OR (" breaks out of the
    // enclosing condition, "--" opens a comment, and the last two leave a quote or a parenthesis
    // open.
    for (const char* bad : {"1=1; DROP TABLE kestrova_accounts", "1=1) OR (1=1", "1=1 -- x",
                            "username = 'a", "(1=1"}) {
        options.filter = bad;
        opened = OpenAccounts(inst, "a.example", listing, options);
        EXPECT_FALSE(opened.ok()) << bad;
        EXPECT_NE(opened.message().find("one SQL condition"), std::string::npos)
            << opened.message();
    }
    // Quoted text may hold any of those characters.
    options.filter = "username <> 'x;y)--'";
    opened = OpenAccounts(inst, "a.example", listing, options);
    EXPECT_TRUE(opened.ok()) << opened.message();
    EXPECT_EQ(listing.Total(), 3);
    // This passes the shape check and fails in the database, whose message names the unknown
    // column.
    options.filter = "no_such_column = 1";
    opened = OpenAccounts(inst, "a.example", listing, options);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("no_such_column"), std::string::npos) << opened.message();
}

TEST_F(Database, ListingsPageAcrossTheLibrarysBatches) {
    // The extra option goes both into the fixture's connection, which Run uses, and into the
    // settings.
    connection += ";SyncPragma=OFF";
    inst.Settings().SetText(F::ConnectionEdit, 255, connection);
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    ASSERT_TRUE(inst.Domains().AppendDomain("b.example"));
    LoadDatabaseLibrary(inst);
    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    inst.Settings().SetU8(F::AccountStorageType, 2);
    ASSERT_TRUE(AddDomainToBackend(inst, "a.example").ok());
    ASSERT_TRUE(AddDomainToBackend(inst, "b.example").ok());
    // i % 3 == 2 sends 411 of the 1234 accounts (i = 2, 5, … 1232) to b.example, so a.example gets
    // 823 interleaved with them.
    constexpr int kAccounts = 1234;
    std::vector<int32_t> positions;
    for (int i = 0; i < kAccounts; ++i) {
        const std::string name = "u" + std::to_string(i);
        // Every third account goes to the other domain, between the others.
        if (i % 3 == 2) {
            ASSERT_TRUE(SaveAccount(inst, 1, User(name, name, "pw"), -1).ok());
            continue;
        }
        auto saved = SaveAccount(inst, 0, User(name, name, "pw"), -1);
        ASSERT_TRUE(saved.ok()) << saved.message();
        positions.push_back(*saved);
    }
    // Skips 499 to 501 surround a count of 500, 822 leaves one record, 823 leaves none, and 5000
    // is past the end.
    for (const int32_t skip : {0, 499, 500, 501, 822, 823, 5000}) {
        AccountListing listing;
        ASSERT_TRUE(
            OpenAccounts(inst, "a.example", listing, AccountListingOptions::Skipping(skip)).ok());
        EXPECT_EQ(listing.Total(), static_cast<int32_t>(positions.size()));
        std::vector<int32_t> seen;
        while (listing.Next())
            seen.push_back(listing.Position());
        EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
        // The skip is clamped to 823, so 5000 expects an empty list while Total stays 823.
        const auto from = std::min<std::size_t>(static_cast<std::size_t>(skip), positions.size());
        EXPECT_EQ(seen, std::vector<int32_t>(positions.begin() + static_cast<std::ptrdiff_t>(from),
                                             positions.end()))
            << "skip " << skip;
    }
}

TEST_F(Database, FailuresAreExplainedAndNeverCrash) {
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));

    // No library in the program directory.
    AccountDatabaseLibrary::Instance().SetLibraryPath(dir.Path() + "missing.so");
    LoadDatabaseLibrary(inst);
    inst.Settings().SetU8(F::AccountStorageType, 2);
    AccountListing listing;
    Status failed = OpenAccounts(inst, "a.example", listing, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.message().starts_with("ODBC library error.")) << failed.message();
    EXPECT_FALSE(SaveAccount(inst, 0, User("jo", "jo", "pw"), -1).ok());
    EXPECT_FALSE(RefreshDomainTable(inst).ok());
    auto result = Run(DatabaseTask::TestConnection);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "ODBC library error.");
    // The failures leave no configuration directory behind.
    EXPECT_FALSE(fs::exists(dir.Path() + "config"));

    // A data source that is not defined.
    AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
    LoadDatabaseLibrary(inst);
    // A three-part text naming an undefined source gets a message that mentions odbc.ini; the
    // literal "DSN;username;password" gets one about the connection text.
    result = RunDatabaseTask(inst, DatabaseTask::TestConnection, "NoSuchSource;user;pw", kYes);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("odbc.ini"), std::string::npos) << result.message;
    result = RunDatabaseTask(inst, DatabaseTask::TestConnection, "DSN;username;password", kYes);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("connection text"), std::string::npos) << result.message;

    // The tables dropped under a running installation.
    inst.Settings().SetU8(F::AccountStorageType, 1);
    ASSERT_TRUE(Run(DatabaseTask::TestConnection).ok);
    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    inst.Settings().SetU8(F::AccountStorageType, 2);
    ASSERT_TRUE(AddDomainToBackend(inst, "a.example").ok());
    ASSERT_TRUE(SaveAccount(inst, 0, User("jo", "jo", "pw"), -1).ok());
    result = Run(DatabaseTask::DropTables);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.message, "Table removal successful.");
    // With the tables dropped, open, save, find and refresh all fail, and the open message
    // mentions "create them".
    failed = OpenAccounts(inst, "a.example", listing, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.message().find("create them"), std::string::npos) << failed.message();
    auto saved = SaveAccount(inst, 0, User("jo", "jo", "pw"), -1);
    EXPECT_FALSE(saved.ok());
    auto found = FindAccount(inst, "jo@a.example", false);
    EXPECT_FALSE(found.ok());
    EXPECT_FALSE(RefreshDomainTable(inst).ok());
    // Cancelling asks and changes nothing.
    result = RunDatabaseTask(inst, DatabaseTask::CreateTables, connection,
                             [](std::string_view) { return false; });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(RefreshDomainTable(inst).ok());
}

TEST_F(Database, CreateTablesOffersToConvertTheCurrentDomains) {
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    dir.Write("config/a.example/users.cfg", test::RawRecord(AccountRecordSize)
                                                .Str(260, "jo")
                                                .Str(516, "jo")
                                                .Str(772, "pw")
                                                .Scrambled());
    LoadDatabaseLibrary(inst);
    std::vector<std::string> asked;
    // Answering yes to everything records both questions in order and lets CreateTables convert
    // the existing domain at once.
    const auto result = RunDatabaseTask(inst, DatabaseTask::CreateTables, connection,
                                        [&](std::string_view question) {
                                            asked.emplace_back(question);
                                            return true;
                                        });
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    EXPECT_EQ(asked, (std::vector<std::string>{std::string(AreYouSureQuestion),
                                               std::string(ConvertNowQuestion)}));
    EXPECT_EQ(result.message, "Conversion successful.");
    // In mode 2 the login is checked against the record the conversion wrote.
    inst.Settings().SetU8(F::AccountStorageType, 2);
    AuthenticationContext login;
    login.login = "jo@a.example";
    login.password = "pw";
    login.delayOnFailure = false;
    EXPECT_TRUE(AuthenticateAccount(inst, login).has_value());
}

TEST_F(Database, LookupsUseTheCacheForThirtySecondsAndTheLibraryKeepsItsExtras) {
    ASSERT_TRUE(inst.Domains().AppendDomain("a.example"));
    LoadDatabaseLibrary(inst);
    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    inst.Settings().SetU8(F::AccountStorageType, 2);
    ASSERT_TRUE(AddDomainToBackend(inst, "a.example").ok());
    ASSERT_TRUE(SaveAccount(inst, 0, User("jo;joe", "jo", "pw"), -1).ok());
    // With room for 8 entries, the lookup below with the cache flag set stores jo's record under
    // the name it was looked up by.
    inst.AccountCache().Resize(8);
    auto found = FindAccount(inst, "jo@a.example", true);
    ASSERT_TRUE(found.ok() && found->has_value()) << found.message();

    // The address list of a query, one address a line, in a file of the
    // configuration directory.
    fs::create_directories(dir.Path() + "config");
    // Fn exposes the library's functions directly; DBText passes text in through In and receives
    // the written file's name through Buffer.
    const auto& fn = AccountDatabaseLibrary::Instance().Fn();
    DBText file;
    ASSERT_TRUE(fn.DBEmailFile(
        DBText(connection).In(),
        DBText("SELECT alias_key || '@' || domain_key FROM kestrova_aliases ORDER BY alias_key")
            .In(),
        file.Buffer(), 0))
        << AccountDatabaseLibrary::Instance().ErrorString();
    // One address per alias row, ordered by alias_key and ended with CRLF.
    EXPECT_EQ(ReadAll(file.Text()), "jo@a.example\r\njoe@a.example\r\n");
    fs::remove(file.Text());
    // The second create fails because the tables exist, and the library's error text says so; the
    // drop then succeeds.
    EXPECT_TRUE(fn.DBCreateLogTables(0));
    EXPECT_FALSE(fn.DBCreateLogTables(0)); // exists already
    EXPECT_NE(AccountDatabaseLibrary::Instance().ErrorString().find("exist"), std::string::npos);
    EXPECT_TRUE(fn.DBDropLogTables(0));

    // With the tables gone the cache still answers; the database does not.
    ASSERT_TRUE(Run(DatabaseTask::DropTables).ok);
    // The cache answers "JO" without regard to case; without the cache flag the dropped tables
    // make the lookup fail, and "joe" was never looked up, so it is not cached.
    found = FindAccount(inst, "JO@a.example", true);
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_TRUE(found->has_value());
    EXPECT_FALSE(FindAccount(inst, "jo@a.example", false).ok());
    EXPECT_FALSE(FindAccount(inst, "joe@a.example", true).ok()); // never cached
}

TEST_F(Database, StoreCommandsAskAndReport) {
    // Creates a demo installation under the scratch directory; the lambda below prefixes
    // "--install <demo>" to every later call.
    ASSERT_EQ(test::RunAdmin(dir, {"--install", dir.Path(), "demo", "create", dir.Path() + "demo"})
                  .exitCode,
              0);
    const std::string install = dir.Path() + "demo";
    auto admin = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return test::RunAdmin(dir, args, input);
    };
    ASSERT_EQ(admin({"settings", "set", "ConnectionEdit=" + connection}).exitCode, 0);
    auto r = admin({"store", "test-connection"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ODBC connection test successful.\n");
    // "n\n" on standard input declines the are-you-sure question: exit code 1, and the question
    // appears on standard error.
    r = admin({"store", "create-tables"}, "n\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Are you sure?"), std::string::npos) << r.err;
    r = admin({"store", "create-tables"}, "y\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // --yes answers the questions, so nothing is read from standard input.
    r = admin({"store", "convert", "--to", "database", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Conversion successful.\n");
    r = admin({"account", "list", "kestrova-demo.test"});
    const std::string fromFiles = r.out;
    // The same listing in files mode and then in mode 2 must match once each line's text before
    // the first tab is removed.
    ASSERT_EQ(admin({"settings", "set", "account-storage-type=2"}).exitCode, 0);
    r = admin({"account", "list", "kestrova-demo.test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The same accounts in the same order; positions are the database's.
    auto column = [](const std::string& text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            // Keeps each line from its first tab onward, so "3\tjohn…" becomes "\tjohn…".
            out.push_back(line.substr(line.find('\t')));
            // A last line without '\n' makes find return npos; start then jumps to the end and the
            // loop stops.
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    };
    EXPECT_EQ(column(r.out), column(fromFiles));
    r = admin({"domain", "add", "new.example"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = admin(
        {"account", "add", "new.example", "user", "Alias=zed", "Username=zed", "Password=pw"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = admin({"account", "show", "zed@new.example"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = admin({"store", "test-connection", "--connection", "NoSuchSource;u;p"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("odbc.ini"), std::string::npos) << r.err;
    // An unknown --to value gives exit code 2, apart from the 1 of failed operations.
    r = admin({"store", "convert", "--to", "sideways"});
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

// Whether the process waits for a flock (a "->" line of /proc/locks).
bool WaitsForFlock(pid_t pid) {
    // Each /proc/locks line begins with a number and a colon. A waiting request has "->" after it,
    // as in "2: -> FLOCK ADVISORY WRITE 1234 …", so arrow, kind and owner fall into place; a held
    // lock has "FLOCK" in the arrow slot and fails the test.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, owner;
        fields >> number >> arrow >> kind >> advisory >> mode >> owner;
        if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid))
            return true;
    }
    return false;
}

// A settings change stored while `store convert --to database` runs (here:
// while the conversion waits for the lock to save the settings) stays.
TEST_F(Database, ASettingsChangeMadeWhileAConversionRunsStays) {
    ASSERT_EQ(test::RunAdmin(dir, {"--install", dir.Path(), "demo", "create", dir.Path() + "demo"})
                  .exitCode,
              0);
    const std::string install = dir.Path() + "demo";
    auto admin = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return test::RunAdmin(dir, args, input);
    };
    ASSERT_EQ(admin({"settings", "set", "ConnectionEdit=" + connection}).exitCode, 0);
    ASSERT_EQ(admin({"store", "create-tables"}, "y\n").exitCode, 0);
    // A second view of the demo installation, used to take its lock and to change its settings
    // while the child waits.
    Installation served(install);
    pid_t pid = -1;
    {
        DirectoryLock lock;
        // Held until the end of the block; the spawned conversion blocks on it when saving its
        // settings.
        ASSERT_TRUE(LockInstallation(served.Paths(), lock).ok());
        std::vector<std::string> args = {KESTROVA_ADMIN_EXE, "--install", install, "store",
                                         "convert",          "--to",      "database", "--yes"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output and error go to files, so a failure message can be read
        // after it ends.
        posix_spawn_file_actions_addopen(&actions, 1, (dir.Path() + "convert.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir.Path() + "convert.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(posix_spawn(&pid, KESTROVA_ADMIN_EXE, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Polls every 5 ms until the child waits on the flock. If it ends first, FAIL ends the
        // test, and the lock is released as the block unwinds.
        while (!WaitsForFlock(pid)) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                FAIL() << "the conversion ended without waiting: "
                       << ReadAll(dir.Path() + "convert.err");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Loaded, changed to 2626 and stored while this process still holds the lock; the
        // conversion saves its settings only after the block releases it.
        LocalStore local(served);
        ASSERT_TRUE(local.LoadSettingsRecord());
        served.Settings().SetValue(SettingsNumber::SMTPPortEdit, 2626);
        ASSERT_TRUE(local.StoreSettingsRecord());
    }
    int status = 0;
    // Reaps the child; it must exit with 0, and the port must still read 2626.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(dir.Path() + "convert.err");
    const auto got = admin({"settings", "get", "SMTPPortEdit"});
    EXPECT_EQ(got.out, "2626\n");
}

} // namespace
} // namespace kestrova

namespace kestrova {
namespace {

// A database another process holds locked is waited for as long as the
// installation's lock, then reported; a database file that is gone is
// reported and never made again, empty.
TEST_F(Database, ALockedDatabaseEndsItsWaitAndAGoneFileIsNotMadeAgain) {
    ASSERT_EQ(test::RunAdmin(dir, {"--install", dir.Path(), "demo", "create", dir.Path() + "demo"})
                  .exitCode,
              0);
    const std::string install = dir.Path() + "demo";
    auto admin = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), {"--install", install});
        return test::RunAdmin(dir, args, input);
    };
    ASSERT_EQ(admin({"settings", "set", "ConnectionEdit=" + connection}).exitCode, 0);
    ASSERT_EQ(admin({"store", "create-tables"}, "y\n").exitCode, 0);
    ASSERT_EQ(admin({"store", "convert", "--to", "database", "--yes"}).exitCode, 0);
    ASSERT_EQ(admin({"settings", "set", "account-storage-type=2"}).exitCode, 0);
    ASSERT_EQ(admin({"account", "show", "john@kestrova-demo.test"}).exitCode, 0);

    // Another process takes the database's exclusive lock for a few seconds.
    const std::string held = dir.Path() + "held";
    // Opens the SQLite file, takes an exclusive lock, creates the marker file and holds the lock
    // for 30 s.
    const std::string script = "import sqlite3,time\n"
                               "c=sqlite3.connect('" + dbFile + "',isolation_level=None)\n"
                               "c.execute('BEGIN EXCLUSIVE')\n"
                               "open('" + held + "','w').close()\n"
                               "time.sleep(30)\n";
    const std::string scriptFile = dir.Write("hold.py", script);
    pid_t holder = -1;
    {
        std::vector<std::string> args = {"/usr/bin/python3", scriptFile};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&holder, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    // Waits at most 400 × 10 ms = 4 s for the marker.
    for (int i = 0; i < 400 && !std::filesystem::exists(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(held));
    ::setenv("KESTROVA_LOCK_WAIT_SECONDS", "1", 1);
    const auto started = std::chrono::steady_clock::now();
    const auto shown = admin({"account", "show", "john@kestrova-demo.test"});
    const auto added = admin({"account", "add", "kestrova-demo.test", "user", "Alias=zed"});
    // Covers both runs; under 15 s is far below the 30 s hold, so each wait ended at its
    // one-second limit.
    const auto waited = std::chrono::steady_clock::now() - started;
    ::unsetenv("KESTROVA_LOCK_WAIT_SECONDS");
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("The account database is locked by another program"),
              std::string::npos)
        << shown.err;
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_NE(added.err.find("The account database is locked by another program"),
              std::string::npos)
        << added.err;
    EXPECT_LT(waited, std::chrono::seconds(15)) << "the waits did not end at their limit";

    // The file goes away: reported, and not made again.
    ASSERT_EQ(::rename(dbFile.c_str(), (dbFile + ".away").c_str()), 0);
    const auto gone = admin({"account", "show", "john@kestrova-demo.test"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_NE(gone.err.find("does not exist; it is not made again empty"), std::string::npos)
        << gone.err;
    EXPECT_FALSE(std::filesystem::exists(dbFile));
}

} // namespace
} // namespace kestrova
