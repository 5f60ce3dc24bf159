// The log database dialog's tools against real databases: the SQLite file
// of the test and the PostgreSQL server the test run starts. Test, create and
// drop report the fixed texts or the library's reason, ask before they
// change anything, and give the library its own connection back.

#include "store/settings/LogDatabaseTools.h"

#include "PostgresServer.h"
#include "TestSupport.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "support/Notifier.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

enum class LogBackend { SQLite, PostgreSQL };

class LogDatabase : public ::testing::TestWithParam<LogBackend> {
protected:
    void SetUp() override {
        library.SetLibraryPath(KESTROVA_ACCOUNTDB_LIBRARY_FILE);
        ASSERT_TRUE(library.Load()) << library.LoadFailure();
        if (GetParam() == LogBackend::SQLite) {
            connection = "DRIVER=SQLite3;Database=" + dir.Path() + "log.db";
        } else {
            std::string why;
            const auto made = test::PostgresServer::Instance().NewDatabase(why);
            if (!made)
                GTEST_SKIP() << why;
            connection = *made;
        }
        library.Fn().DBSetConnection(DBText(own).In());
    }
    void TearDown() override {
        library.Unload();
        library.SetLibraryPath({});
    }
    std::string Current() const {
        DBText current;
        library.Fn().DBGetConnection(current.Buffer());
        return current.Text();
    }

    AccountDatabaseLibrary& library = AccountDatabaseLibrary::Instance();
    test::ScratchDir dir;
    std::string connection;
    const std::string own = "DRIVER=SQLite3;Database=/nonexistent/accounts.db";
    ScriptedNotifier notifier;
};

TEST_P(LogDatabase, TestsCreatesAndDropsTheLogTables) {
    {
        LogDatabaseTools tools(library);
        tools.Open();
        tools.TestConnection(notifier, connection);
        EXPECT_EQ(notifier.Count(LogDatabaseText::TestSuccessful), 1u);
        // Trying a text does not change the library's connection.
        EXPECT_EQ(Current(), own);

        notifier.QueueAnswer(Answer::No);
        tools.ChangeTables(notifier, connection, true);
        EXPECT_EQ(notifier.Count(LogDatabaseText::AreYouSure), 1u);
        EXPECT_EQ(notifier.Count(LogDatabaseText::CreationSuccessful), 0u);
        notifier.QueueAnswer(Answer::Yes);
        tools.ChangeTables(notifier, connection, true);
        EXPECT_EQ(notifier.Count(LogDatabaseText::CreationSuccessful), 1u);
        // The tables exist now: the library's reason, once.
        notifier.QueueAnswer(Answer::Yes);
        tools.ChangeTables(notifier, connection, true);
        ASSERT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
        EXPECT_FALSE(notifier.Notices().back().text.empty());
        notifier.QueueAnswer(Answer::Yes);
        tools.ChangeTables(notifier, connection, false);
        EXPECT_EQ(notifier.Count(LogDatabaseText::RemovalSuccessful), 1u);
        // A connection that fails stops before the question.
        notifier.Clear();
        tools.ChangeTables(notifier, "DRIVER=SQLite3;Database=/nonexistent/dir/x.db", false);
        EXPECT_EQ(notifier.Count(LogDatabaseText::AreYouSure), 0u);
        ASSERT_EQ(notifier.Notices().size(), 1u);
        EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);
        EXPECT_EQ(notifier.PendingAnswers(), 0u);
    }
    // Closed: the library has its own connection again.
    EXPECT_EQ(Current(), own);
}

TEST_P(LogDatabase, WithoutTheLibraryEveryToolSaysSo) {
    library.Unload();
    library.SetLibraryPath(dir.Path() + "missing.so");
    LogDatabaseTools tools(library);
    tools.Open();
    tools.TestConnection(notifier, connection);
    tools.ChangeTables(notifier, connection, true);
    EXPECT_EQ(notifier.Count("ODBC library error."), 2u);
    EXPECT_EQ(notifier.Count(LogDatabaseText::AreYouSure), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, LogDatabase,
                         ::testing::Values(LogBackend::SQLite, LogBackend::PostgreSQL),
                         [](const ::testing::TestParamInfo<LogBackend>& backend) {
                             return backend.param == LogBackend::SQLite ? "SQLite" : "PostgreSQL";
                         });

} // namespace
} // namespace kestrova
