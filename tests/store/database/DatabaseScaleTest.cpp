// The database storage mode with more accounts than one page or one write:
// the conversion into the database in bulk (byte for byte, with its progress,
// its cancel and its failures, which leave the database empty), the
// conversion back, and the planner's use of the indexes for every lookup.

#include "AccountTestSupport.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "dblib/AccountDbSql.h"
#include "dblib/Odbc.h"
#include "dblib/RecordPacking.h"
#include "store/accounts/AccountOperations.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/database/DatabaseConversion.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "store/settings/SettingsFile.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <pty.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova {
namespace {

using test::PostgresServer;
using test::ReadAll;
using test::ScratchDir;
namespace fs = std::filesystem;
namespace F = SettingsOffset;

const DatabaseQuestion kYes = [](std::string_view question) {
    return question == AreYouSureQuestion;
};

enum class Backend { SQLite, PostgreSQL };

// More accounts than the library holds back (1000) and than the first two
// listing pages (500 and 1000), in two domains, and an empty third.
constexpr int kBigDomain = 1634;
constexpr int kSmallDomain = 321;

// Account i of a domain: every other one with every byte set, the rest plain
// users that can log on; two aliases each.
std::string AccountBytes(const std::string& prefix, int i) {
    test::RawRecord rec(AccountRecordSize);
    if (i % 2 == 0)
        rec.Noise(static_cast<uint32_t>(i + 1)).U8(0, 0);
    const std::string name = prefix + std::to_string(i);
    rec.Str(260, name + ";alt-" + name).Str(516, name).Str(772, "pw" + std::to_string(i));
    return rec.Scrambled();
}

class Scale : public ::testing::TestWithParam<Backend> {
protected:
    ScratchDir dir;
    std::unique_ptr<Installation> inst;
    std::string connection;
    std::string big, small;

    void SetUp() override {
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        if (GetParam() == Backend::SQLite) {
            connection = "DRIVER=SQLite3;Database=" + dir.Path() + "accounts.db;SyncPragma=OFF";
        } else {
            std::string why;
            const auto pg = PostgresServer::Instance().NewDatabase(why);
            if (!pg)
                GTEST_SKIP() << why;
            connection = *pg;
        }
        inst = std::make_unique<Installation>(dir.Path());
        for (const char* name : {"big.example", "small.example", "empty.example"})
            ASSERT_TRUE(inst->Domains().AppendDomain(name));
        for (int i = 0; i < kBigDomain; ++i)
            big += AccountBytes("b", i);
        for (int i = 0; i < kSmallDomain; ++i)
            small += AccountBytes("s", i);
        dir.Write("config/big.example/users.cfg", big);
        dir.Write("config/small.example/users.cfg", small);
        inst->Settings().SetText(F::ConnectionEdit, 255, connection);
        inst->Settings().SetBool(F::ODBCPasswordEncryption, true);
        LoadDatabaseLibrary(*inst);
        ASSERT_TRUE(SetDomainBindings(*inst, 1, "192.0.2.7", false).ok());
        ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    }

    void TearDown() override {
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
    }

    DatabaseTaskResult Run(DatabaseTask task, const DatabaseProgress& progress = {}) {
        return RunDatabaseTask(*inst, task, connection, kYes, progress);
    }

    int32_t DomainsInDatabase() {
        DatabaseSession db(*inst);
        return db.Fn().DBGetDomainCount();
    }

    std::string UsersFile(const std::string& domain) const {
        return dir.Path() + "config/" + domain + "/users.cfg";
    }

    // The records of a listing of `domain`, with their positions.
    std::vector<std::pair<int32_t, std::string>> Listed(const std::string& domain) {
        std::vector<std::pair<int32_t, std::string>> out;
        AccountListing listing;
        const Status opened = OpenAccounts(*inst, domain, listing, {});
        EXPECT_TRUE(opened.ok()) << opened.message();
        while (listing.Next()) {
            const TAccountRecord record = listing.Record();
            out.emplace_back(listing.Position(),
                             std::string(record.Bytes().begin(), record.Bytes().end()));
        }
        EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
        return out;
    }

    void ExpectFilesUntouched() {
        EXPECT_EQ(ReadAll(UsersFile("big.example")), big);
        EXPECT_EQ(ReadAll(UsersFile("small.example")), small);
        for (const char* domain : {"big.example", "small.example", "empty.example"})
            EXPECT_FALSE(fs::exists(UsersFile(domain) + ".tmp")) << domain;
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, Scale, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                             return backend.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
                         });

TEST_P(Scale, BulkConversionKeepsEveryByteAndReportsProgress) {
    std::vector<std::pair<int64_t, int64_t>> reports;
    auto result = Run(DatabaseTask::ConvertToDatabase, [&](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    });
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    EXPECT_EQ(reports.back(), std::make_pair(int64_t{kBigDomain + kSmallDomain},
                                             int64_t{kBigDomain + kSmallDomain}));
    EXPECT_EQ(DomainsInDatabase(), 3);
    // The lookup indexes are there: creating them again is no failure.
    EXPECT_TRUE(Run(DatabaseTask::CreateIndexes).ok);

    // Served from the database: by alias, by log-in, with the bindings.
    inst->Settings().SetU8(F::AccountStorageType, 2);
    inst->Domains().SetFilledFromDatabase(false);
    auto found = FindAccount(*inst, "alt-b1233@big.example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->record.User().Password(), "pw1233");
    for (const auto& [login, address, ok] :
         {std::tuple{"b777@big.example", "", true}, std::tuple{"alt-b777@big.example", "", true},
          std::tuple{"s5@small.example", "192.0.2.7", true},
          std::tuple{"s5@small.example", "192.0.2.8", false},
          std::tuple{"b779@small.example", "", false}}) {
        AuthenticationContext context;
        context.login = login;
        context.password = std::string(login).starts_with("s5") ? "pw5" : "pw777";
        context.connectingAddress = address;
        context.delayOnFailure = false;
        EXPECT_EQ(AuthenticateAccount(*inst, context).has_value(), ok) << login << " " << address;
    }
    // A new account comes after the converted ones (the counter went on).
    int32_t last = 0;
    {
        AccountListing listing;
        ASSERT_TRUE(OpenAccounts(*inst, "big.example", listing, {}).ok());
        EXPECT_EQ(listing.Total(), kBigDomain);
        while (listing.Next())
            last = std::max(last, listing.Position());
        EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();
    }
    TAccountRecord fresh;
    fresh.SetKindOf(AccountKind::User);
    fresh.SetAlias("fresh");
    auto saved = SaveAccount(*inst, 0, fresh, -1);
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_GT(*saved, last);
    const Status removed = DeleteAccount(*inst, 0, *saved);
    ASSERT_TRUE(removed.ok()) << removed.message();

    // And back, byte for byte, with the progress counted again.
    inst->Settings().SetU8(F::AccountStorageType, 1);
    fs::remove(UsersFile("big.example"));
    reports.clear();
    result = Run(DatabaseTask::ConvertToFiles, [&](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    });
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, kBigDomain + kSmallDomain);
    for (const auto& [domain, bytes] :
         {std::pair{"big.example", big}, std::pair{"small.example", small}}) {
        const std::string back = ReadAll(UsersFile(domain));
        ASSERT_EQ(back.size(), bytes.size()) << domain;
        const auto at = test::FirstDifference(back, bytes);
        EXPECT_FALSE(at.has_value()) << domain << " differs at offset " << *at;
    }
    EXPECT_EQ(ReadAll(UsersFile("empty.example")), "");

    // The tables made again under the library's prepared statements: they
    // are prepared again, and a second conversion works.
    ASSERT_TRUE(Run(DatabaseTask::DropTables).ok);
    ASSERT_TRUE(Run(DatabaseTask::CreateTables).ok);
    result = Run(DatabaseTask::ConvertToDatabase);
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    inst->Settings().SetU8(F::AccountStorageType, 2);
    found = FindAccount(*inst, "s320@small.example", false);
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_TRUE(found->has_value());
}

TEST_P(Scale, ACancelledOrFailedConversionChangesNothing) {
    // Cancelled in the middle of the first domain, past the first many-row
    // write, and at the very end.
    for (const int64_t stopAt : {int64_t{0}, int64_t{1100}, int64_t{kBigDomain + kSmallDomain}}) {
        auto result = Run(DatabaseTask::ConvertToDatabase,
                          [&](int64_t done, int64_t) { return done < stopAt; });
        EXPECT_FALSE(result.ok) << stopAt;
        EXPECT_TRUE(result.cancelled) << stopAt;
        EXPECT_EQ(result.message, ConversionCancelledMessage);
        EXPECT_EQ(DomainsInDatabase(), 0) << stopAt;
        ExpectFilesUntouched();
    }

    // A domain whose accounts cannot be read fails the conversion after the
    // first domain went in whole.
    fs::remove(UsersFile("small.example"));
    fs::create_directories(UsersFile("small.example"));
    auto result = Run(DatabaseTask::ConvertToDatabase);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, ConversionErrorMessage);
    EXPECT_EQ(DomainsInDatabase(), 0);
    fs::remove(UsersFile("small.example"));
    dir.Write("config/small.example/users.cfg", small);

    // Then it runs through, and a cancelled conversion back to the files
    // leaves every account file as it was.
    result = Run(DatabaseTask::ConvertToDatabase);
    ASSERT_TRUE(result.ok) << result.message << " " << result.detail;
    for (const int64_t stopAt : {int64_t{1}, int64_t{kBigDomain + 10}}) {
        result =
            Run(DatabaseTask::ConvertToFiles, [&](int64_t done, int64_t) { return done < stopAt; });
        EXPECT_TRUE(result.cancelled) << stopAt;
        ExpectFilesUntouched();
    }
}

// An earlier library kept every record whole; records are now kept packed
// where that is shorter. A database holding both forms lists, finds, logs on
// and converts back to the same bytes, and a value in neither form is
// reported as damage rather than read as a record.
TEST_P(Scale, RecordsKeptWholeOrPackedReadBackAlike) {
    const auto converted = Run(DatabaseTask::ConvertToDatabase);
    ASSERT_TRUE(converted.ok) << converted.message << " " << converted.detail;
    inst->Settings().SetU8(F::AccountStorageType, 2);
    inst->Domains().SetFilledFromDatabase(false);
    const auto before = Listed("big.example");
    ASSERT_EQ(before.size(), static_cast<std::size_t>(kBigDomain));

    accountdb::OdbcConnection db;
    ASSERT_TRUE(db.Connect(connection)) << db.Error();
    std::map<int64_t, std::string> stored;
    {
        accountdb::OdbcStatement st(db);
        ASSERT_TRUE(st.Execute("SELECT id, record FROM kestrova_accounts")) << db.Error();
        while (st.Fetch())
            stored[st.GetInt(1).value_or(-1)] = st.GetBlob(2).value_or("");
        ASSERT_FALSE(st.Failed()) << db.Error();
    }
    // Every record packs smaller here: the protected password field alone is
    // a long run of zeros.
    for (const auto& [id, value] : stored)
        ASSERT_LT(value.size(), AccountRecordSize) << id;
    // Every other packed one written back whole, as an earlier library kept it.
    auto put = [&](int64_t id, const std::string& value) {
        accountdb::OdbcStatement st(db);
        st.Blob(reinterpret_cast<const uint8_t*>(value.data()), value.size()).Int(id);
        ASSERT_TRUE(st.Execute("UPDATE kestrova_accounts SET record = ? WHERE id = ?"))
            << db.Error();
    };
    // Two of every four, so that both the plain and the full accounts (which
    // alternate) are found in both forms.
    std::set<int64_t> rewritten;
    int row = 0;
    for (const auto& [id, value] : stored) {
        if (row++ % 4 >= 2)
            continue;
        std::string bytes(AccountRecordSize, '\0');
        ASSERT_TRUE(accountdb::RecordPacking::Unpack(
            value, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()))
            << id;
        put(id, bytes);
        rewritten.insert(id);
    }
    EXPECT_GT(rewritten.size(), 700u);

    EXPECT_EQ(Listed("big.example"), before);
    // A plain account (an odd one) in each form, found and logged on.
    std::map<bool, int> plainByForm;
    for (const auto& [position, bytes] : before) {
        TAccountRecord record;
        std::copy(bytes.begin(), bytes.end(), record.Data());
        const int i = std::stoi(record.User().Username().substr(1));
        if (i % 2 == 1)
            plainByForm.emplace(rewritten.contains(position), i);
    }
    ASSERT_EQ(plainByForm.size(), 2u);
    for (const auto& [keptWhole, i] : plainByForm) {
        const std::string user = "b" + std::to_string(i);
        auto found = FindAccount(*inst, "alt-" + user + "@big.example", false);
        ASSERT_TRUE(found.ok()) << found.message();
        ASSERT_TRUE(found->has_value()) << user;
        EXPECT_EQ((*found)->record.User().Username(), user);
        AuthenticationContext login;
        login.login = user + "@big.example";
        login.password = "pw" + std::to_string(i);
        login.delayOnFailure = false;
        EXPECT_TRUE(AuthenticateAccount(*inst, login).has_value()) << user << " " << keptWhole;
    }

    // One byte short of a record, or a packed value cut short: damage, where
    // the listing stops.
    const int64_t victim = before[10].first;
    const std::string packed = stored.at(before[11].first);
    ASSERT_LT(packed.size(), AccountRecordSize);
    for (const std::string& bad :
         {std::string(AccountRecordSize - 1, '\0'), packed.substr(0, packed.size() - 1)}) {
        put(victim, bad);
        AccountListing listing;
        ASSERT_TRUE(OpenAccounts(*inst, "big.example", listing, {}).ok());
        int n = 0;
        while (listing.Next())
            ++n;
        EXPECT_EQ(n, 10) << bad.size();
        EXPECT_TRUE(listing.Failed());
        EXPECT_NE(listing.FailureMessage().find("damaged"), std::string::npos)
            << listing.FailureMessage();
    }
    put(victim, stored.at(victim));

    // Back to the files, byte for byte.
    inst->Settings().SetU8(F::AccountStorageType, 1);
    fs::remove(UsersFile("big.example"));
    fs::remove(UsersFile("small.example"));
    auto back = Run(DatabaseTask::ConvertToFiles);
    ASSERT_TRUE(back.ok) << back.message << " " << back.detail;
    EXPECT_EQ(ReadAll(UsersFile("big.example")), big);
    EXPECT_EQ(ReadAll(UsersFile("small.example")), small);
}

// A listing reads a page at a time; between its pages another process deletes
// and adds accounts. Each account that stayed is listed once, in position
// order, one deleted before its page was read is not, and one added is listed
// after the others. (One deleted after its page was read is listed as it was
// when the page was read.)
TEST_P(Scale, AListingAcrossPagesSeesWhatOthersChangeBetweenThem) {
    const auto converted = Run(DatabaseTask::ConvertToDatabase);
    ASSERT_TRUE(converted.ok) << converted.message << " " << converted.detail;
    inst->Settings().SetU8(F::AccountStorageType, 2);
    inst->Domains().SetFilledFromDatabase(false);
    ASSERT_TRUE(SaveSettingsFile(*inst));
    auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", dir.Path()});
        const auto result = test::RunAdmin(dir, args);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    };

    AccountListing listing;
    ASSERT_TRUE(OpenAccounts(*inst, "big.example", listing, {}).ok());
    EXPECT_EQ(listing.Total(), kBigDomain);
    std::vector<std::pair<int32_t, std::string>> seen;
    auto read = [&](int n) {
        for (int i = 0; i < n && listing.Next(); ++i)
            seen.emplace_back(listing.Position(), listing.Record().Alias());
    };
    // At the end of the first page: the first of the next page goes, one
    // already listed goes, one comes. Then again at the end of the second.
    struct Step {
        int read;
        const char* unread;
        const char* listed;
        const char* added;
    };
    const int second = accountdb::sql::ListingPageAfter(accountdb::sql::FirstListingPage);
    ASSERT_GT(kBigDomain, accountdb::sql::FirstListingPage + second);
    for (const Step& step : {Step{accountdb::sql::FirstListingPage, "b500", "b3", "late1"},
                             Step{second, "b1501", "b504", "late2"}}) {
        read(step.read);
        admin({"account", "delete", std::string(step.unread) + "@big.example"});
        admin({"account", "delete", std::string(step.listed) + "@big.example"});
        admin({"account", "add", "big.example", "user", std::string("Alias=") + step.added,
               "Password=pw"});
    }
    read(kBigDomain + 10);
    EXPECT_FALSE(listing.Failed()) << listing.FailureMessage();

    std::vector<std::string> expected;
    for (int i = 0; i < kBigDomain; ++i)
        if (i != 500 && i != 1501)
            expected.push_back("b" + std::to_string(i) + ";alt-b" + std::to_string(i));
    expected.push_back("late1");
    expected.push_back("late2");
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, expected[i]) << i;
        if (i > 0) {
            EXPECT_GT(seen[i].first, seen[i - 1].first) << i;
        }
    }
}

// kestrova-admin on a terminal: the progress line, and Ctrl-C during the
// conversion rolls it back.
TEST(StoreConvertCommand, ShowsProgressOnATerminalAndCtrlCCancels) {
    ScratchDir dir;
    const std::string connection =
        "DRIVER=SQLite3;Database=" + dir.Path() + "accounts.db;SyncPragma=OFF";
    {
        Installation inst(dir.Path());
        ASSERT_TRUE(inst.Domains().AppendDomain("big.example"));
        std::string records;
        for (int i = 0; i < 20000; ++i)
            records += AccountBytes("u", i);
        dir.Write("config/big.example/users.cfg", records);
        inst.Settings().SetText(F::ConnectionEdit, 255, connection);
        ASSERT_TRUE(SaveSettingsFile(inst));
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        LoadDatabaseLibrary(inst);
        ASSERT_TRUE(RunDatabaseTask(inst, DatabaseTask::CreateTables, connection, kYes).ok);
        AccountDatabaseLibrary::Instance().Unload();
    }
    // Runs the conversion on a terminal; `interrupt` sends SIGINT once the
    // progress line shows. Returns the exit code and the screen.
    auto convert = [&](bool interrupt, std::string& screen) {
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execl(KESTROVA_ADMIN_EXE, KESTROVA_ADMIN_EXE, "--install", dir.Path().c_str(),
                    "store", "convert", "--to", "database", "--yes", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        bool sent = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // EIO once the child closed the terminal
            screen.append(buffer, static_cast<std::size_t>(n));
            // The handler is in place once the line shows.
            if (interrupt && !sent && screen.find("Converting: ") != std::string::npos) {
                ::kill(pid, SIGINT);
                sent = true;
            }
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    auto domainsInDatabase = [&] {
        Installation inst(dir.Path());
        inst.Settings().SetText(F::ConnectionEdit, 255, connection);
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        LoadDatabaseLibrary(inst);
        int32_t n = -1;
        {
            DatabaseSession db(inst);
            n = db.Fn().DBGetDomainCount();
        }
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
        return n;
    };

    std::string screen;
    EXPECT_EQ(convert(true, screen), 1) << screen;
    EXPECT_NE(screen.find(ConversionCancelledMessage), std::string::npos) << screen;
    EXPECT_EQ(domainsInDatabase(), 0);

    screen.clear();
    EXPECT_EQ(convert(false, screen), 0) << screen;
    EXPECT_NE(screen.find("\rConverting: 20000 of 20000 accounts (100%)"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Conversion successful."), std::string::npos) << screen;
    EXPECT_EQ(domainsInDatabase(), 1);
}

// SQLite's plan for each lookup: a search of an index with every value the
// lookup gives, never a scan, and never a whole domain for one listing page.
TEST(DatabasePlans, SQLiteSearchesAnIndexForEveryLookup) {
    ScratchDir dir;
    const std::string connection = "DRIVER=SQLite3;Database=" + dir.Path() + "accounts.db";
    {
        Installation inst(dir.Path());
        AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        inst.Settings().SetText(F::ConnectionEdit, 255, connection);
        LoadDatabaseLibrary(inst);
        for (DatabaseTask task : {DatabaseTask::CreateTables, DatabaseTask::CreateIndexes})
            ASSERT_TRUE(RunDatabaseTask(inst, task, connection, kYes).ok);
        AccountDatabaseLibrary::Instance().Unload();
        AccountDatabaseLibrary::Instance().SetLibraryPath({});
    }
    accountdb::OdbcConnection db;
    ASSERT_TRUE(db.Connect(connection)) << db.Error();
    for (const std::string& sql :
         {std::string(accountdb::sql::RecordByPosition), std::string(accountdb::sql::RecordById),
          std::string(accountdb::sql::RecordByAlias), std::string(accountdb::sql::MailboxInDomain),
          std::string(accountdb::sql::MailboxByName), std::string(accountdb::sql::UsersByName),
          accountdb::sql::ListingPage("", 500, 0, false),
          accountdb::sql::ListingPage("", accountdb::sql::LargestListingPage, 0, false)}) {
        accountdb::OdbcStatement st(db);
        for (char c : sql)
            if (c == '?')
                st.Text("x");
        ASSERT_TRUE(st.Execute("EXPLAIN QUERY PLAN " + sql)) << db.Error();
        std::vector<std::string> plan;
        while (st.Fetch())
            plan.push_back(st.GetText(4).value_or(""));
        EXPECT_FALSE(plan.empty()) << sql;
        for (const std::string& step : plan) {
            EXPECT_FALSE(step.starts_with("SCAN ")) << sql << "\n" << step;
            // The domain alone would be the whole domain (the domain table,
            // "d", is searched by its key).
            if (!step.starts_with("SEARCH d ")) {
                EXPECT_EQ(step.find("(domain_key=?)"), std::string::npos) << sql << "\n" << step;
            }
        }
    }
}

// The planner's choice for each lookup, on a table big enough for an index to
// matter and with its statistics up to date: never a whole read of the
// accounts (or the aliases), neither with the values of one call nor with the
// generic plan a prepared statement falls back to.
class Plans : public ::testing::TestWithParam<Backend> {};

INSTANTIATE_TEST_SUITE_P(Backends, Plans, ::testing::Values(Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend>&) { return "PostgreSQL"; });

TEST_P(Plans, EveryLookupReadsAnIndex) {
    std::string why;
    const auto connection = PostgresServer::Instance().NewDatabase(why);
    if (!connection)
        GTEST_SKIP() << why;
    ScratchDir dir;
    Installation inst(dir.Path());
    AccountDatabaseLibrary::Instance().SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
    inst.Settings().SetText(F::ConnectionEdit, 255, *connection);
    LoadDatabaseLibrary(inst);
    for (DatabaseTask task : {DatabaseTask::CreateTables, DatabaseTask::CreateIndexes})
        ASSERT_TRUE(RunDatabaseTask(inst, task, *connection, kYes).ok);
    AccountDatabaseLibrary::Instance().Unload();
    AccountDatabaseLibrary::Instance().SetLibraryPath({});

    accountdb::OdbcConnection db;
    ASSERT_TRUE(db.Connect(*connection)) << db.Error();
    auto exec = [&](const std::string& sql) {
        accountdb::OdbcStatement st(db);
        EXPECT_TRUE(st.Execute(sql)) << sql << ": " << db.Error();
    };
    // 20 000 users, two aliases each, in a large domain and three of 1000: a
    // lookup that reads its whole domain shows as hundreds of rows removed by
    // a filter.
    exec("INSERT INTO kestrova_domains (domain_key, ordinal, bindings, entry) SELECT 'd' || g || "
         "'.example', g, '', decode(repeat('00', 96), 'hex') FROM generate_series(0, 3) g");
    exec("INSERT INTO kestrova_accounts (id, domain_key, kind, username, username_key, alias, "
         "secret, record) SELECT g, CASE WHEN g % 20 < 3 THEN 'd' || (3 - g % 20) ELSE 'd0' END || "
         "'.example', 0, 'u' || g, 'u' || g, "
         "'u' || g || ';a' || g, NULL, decode(repeat('00', 2848), 'hex') "
         "FROM generate_series(1, 20000) g");
    exec("INSERT INTO kestrova_aliases (account_id, domain_key, alias_key) SELECT g, CASE WHEN g % "
         "20 < 3 THEN "
         "'d' || (3 - g % 20) ELSE 'd0' END || '.example', v || g FROM generate_series(1, 20000) "
         "g, (VALUES ('u'), ('a')) x(v)");
    exec("ANALYZE");

    struct Lookup {
        const char* what;
        std::string sql;
        std::vector<std::string> values;
    };
    const std::vector<Lookup> lookups = {
        {"by alias", std::string(accountdb::sql::RecordByAlias), {"'d3.example'", "'a7000'"}},
        {"by position", std::string(accountdb::sql::RecordByPosition), {"7000", "'d3.example'"}},
        {"by position alone", std::string(accountdb::sql::RecordById), {"7000"}},
        {"log-in in its domain",
         std::string(accountdb::sql::MailboxInDomain),
         {"'d3.example'", "'d3.example'", "'u7000'", "'d3.example'", "'u7000'"}},
        {"log-in by user name", std::string(accountdb::sql::MailboxByName), {"'u7000'"}},
        {"mailbox clash", std::string(accountdb::sql::UsersByName), {"'u7000'"}},
        {"listing page",
         accountdb::sql::ListingPage("", 500, 0, true),
         {"'d3.example'", "5000", "'d3.example'"}},
        {"largest listing page",
         accountdb::sql::ListingPage("", accountdb::sql::LargestListingPage, 0, true),
         {"'d3.example'", "5000", "'d3.example'"}},
        // One row late in the large domain: a few pages of the index and the
        // table, not every row of the domain before it.
        {"one row late in a listing",
         accountdb::sql::ListingPage("", 1, 0, true),
         {"'d0.example'", "19990", "'d0.example'"}},
    };
    int n = 0;
    for (const Lookup& lookup : lookups) {
        // "?" becomes "$1", "$2", ... for PREPARE.
        std::string text;
        int parameter = 0;
        for (const char c : lookup.sql)
            text += c == '?' ? "$" + std::to_string(++parameter) : std::string(1, c);
        ASSERT_EQ(parameter, static_cast<int>(lookup.values.size())) << lookup.what;
        std::string arguments;
        for (const std::string& v : lookup.values)
            arguments += (arguments.empty() ? "" : ", ") + v;
        const std::string name = "lookup" + std::to_string(++n);
        exec("PREPARE " + name + " AS " + text);
        for (const char* mode : {"force_custom_plan", "force_generic_plan"}) {
            exec(std::string("SET plan_cache_mode = ") + mode);
            accountdb::OdbcStatement st(db);
            ASSERT_TRUE(st.Execute("EXPLAIN (ANALYZE, BUFFERS, COSTS OFF, TIMING OFF) EXECUTE " +
                                   name + "(" + arguments + ")"))
                << db.Error();
            std::string plan;
            while (st.Fetch())
                plan += st.GetText(1).value_or("") + "\n";
            // Pages read for one row late in a listing: a handful.
            if (std::string_view(lookup.what) == "one row late in a listing") {
                int pages = 0;
                for (const std::string_view kind : {"hit=", "read="})
                    if (const std::size_t at = plan.find("Buffers: shared ");
                        at != std::string::npos)
                        if (const std::size_t k = plan.find(kind, at);
                            k != std::string::npos && k < plan.find('\n', at))
                            pages += std::atoi(plan.c_str() + k + kind.size());
                EXPECT_LT(pages, 20) << lookup.what << " " << mode << "\n" << plan;
            }
            // Rows read and thrown away: a few of the domain table at most.
            constexpr std::string_view removed = "Rows Removed by Filter: ";
            for (std::size_t at = plan.find(removed); at != std::string::npos;
                 at = plan.find(removed, at + 1))
                EXPECT_LT(std::atoi(plan.c_str() + at + removed.size()), 10)
                    << lookup.what << " " << mode << "\n"
                    << plan;
            EXPECT_NE(plan.find("Index"), std::string::npos) << lookup.what << " " << mode << "\n"
                                                             << plan;
            EXPECT_EQ(plan.find("Seq Scan on kestrova_accounts"), std::string::npos)
                << lookup.what << " " << mode << "\n"
                << plan;
            EXPECT_EQ(plan.find("Seq Scan on kestrova_aliases"), std::string::npos)
                << lookup.what << " " << mode << "\n"
                << plan;
        }
    }
}

} // namespace
} // namespace kestrova
