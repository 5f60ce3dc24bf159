// The account database library's connection state, its errors and the
// statement helpers every entry point uses.

#include "dblib/AccountDbInternal.h"
#include "support/DirectoryLock.h"
#include "support/OdbcDriverPolicy.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrova::accountdb {

State& S() {
    static State state;
    return state;
}

bool Fail(std::string text) {
    S().error = std::move(text);
    return false;
}

// Turns the driver's diagnostics into advice.
bool FailDb(const OdbcConnection& db) {
    const std::string& state = db.SqlState();
    const std::string& raw = db.Error();
    const std::string lower = LowerCase(raw);
    std::string advice;
    if (state == "IM002")
        advice = "The data source of the connection text is not defined: define it in odbc.ini "
                 "(or ODBCINI), or give a driver connection string such as "
                 "DRIVER=SQLite3;Database=/path/accounts.db.";
    else if (state.starts_with("28"))
        advice = "The database refused the user name or password of the connection text.";
    else if (state.starts_with("08") || state == "HYT00")
        advice = "The database could not be reached: check that it runs and that the "
                 "connection text names it.";
    else if (state == "42S02" || state == "42P01" ||
             lower.find("no such table") != std::string::npos ||
             (lower.find("relation") != std::string::npos &&
              lower.find("does not exist") != std::string::npos))
        advice = "The account tables are missing from the database: create them (Create Tables).";
    else if (state == "42S01" || state == "42P07" ||
             lower.find("already exists") != std::string::npos)
        advice = "The account tables (or indexes) exist in the database already.";
    else if (lower.find("database is locked") != std::string::npos ||
             lower.find("database table is locked") != std::string::npos)
        advice = "The account database is locked by another program and stayed locked for " +
                 std::to_string((DirectoryLock::WaitLimit().count() + 999) / 1000) +
                 " s; nothing was changed. Try again once that program is done.";
    else if (lower.find("unable to open database") != std::string::npos ||
             lower.find("unable to open") != std::string::npos)
        advice = "The database file cannot be opened: check its path and the rights on its "
                 "directory.";
    else
        advice = "The account database reported an error.";
    return Fail(advice + " (" + raw + ")");
}

// The directory this library was loaded from (the program directory).
std::string LibraryDirectory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DBCheckConnection), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The driver list that ODBCSYSINI points the driver manager at, when it is
// set: it must not give the checked driver path another meaning.
bool RedefinedByEnvironment(const std::string& driverConnection) {
    const char* dir = std::getenv("ODBCSYSINI");
    if (!dir || !*dir)
        return false;
    const char* name = std::getenv("ODBCINSTINI");
    const std::string list =
        std::string(dir) + "/" + (name && *name ? std::string(name) : "odbcinst.ini");
    const std::size_t open = driverConnection.find('{');
    const std::size_t close = driverConnection.find('}');
    if (open == std::string::npos || close == std::string::npos)
        return true;
    // A section named after the path would be read before the path itself.
    const std::string path = driverConnection.substr(open + 1, close - open - 1);
    std::FILE* file = std::fopen(list.c_str(), "rb");
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20))
        text.append(buffer, got);
    std::fclose(file);
    return text.find("[" + path + "]") != std::string::npos;
}

namespace {

// The value of one attribute of a driver connection string ("KEY=VALUE;..."),
// matched without regard to case; nothing when it is not there.
std::optional<std::string> AttributeOf(const std::string& connection, std::string_view key) {
    std::size_t start = 0;
    while (start < connection.size()) {
        std::size_t end = connection.find(';', start);
        if (end == std::string::npos)
            end = connection.size();
        const std::string part = connection.substr(start, end - start);
        const std::size_t eq = part.find('=');
        if (eq != std::string::npos && LowerCase(Trim(part.substr(0, eq))) == key)
            return Trim(part.substr(eq + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// The file of an SQLite database that the connection string names.
std::optional<std::string> SqliteDatabaseFile(const std::string& connection) {
    const auto driver = AttributeOf(connection, "driver");
    if (!driver || LowerCase(*driver).find("sqlite") == std::string::npos)
        return std::nullopt;
    auto file = AttributeOf(connection, "database");
    if (!file || file->empty() || (*file)[0] != '/')
        return std::nullopt;
    return file;
}

} // namespace

// Connects `db` with a connection text whose driver is one of the system's
// (OdbcDriverPolicy): a driver from anywhere else is never loaded.
bool ConnectChecked(OdbcConnection& db, const std::string& connection) {
    State& s = S();
    const auto places =
        OdbcDriverPolicy::SystemPlaces(s.configDir, {s.configDir, LibraryDirectory()});
    const auto checked = OdbcDriverPolicy::Check(connection, places);
    switch (checked.verdict) {
    case OdbcDriverPolicy::Verdict::Empty:
        return Fail("No account database connection is set: enter the connection text "
                    "(DSN;username;password, or a driver connection string) in the database "
                    "settings.");
    case OdbcDriverPolicy::Verdict::Undefined:
    case OdbcDriverPolicy::Verdict::Refused:
        return Fail(checked.message);
    case OdbcDriverPolicy::Verdict::Accepted:
        break;
    }
    if (RedefinedByEnvironment(checked.driverConnection))
        return Fail("The ODBC driver list that ODBCSYSINI names redefines the driver " +
                    checked.driverConnection.substr(0, checked.driverConnection.find(';')) +
                    ": it is not used.");
    // The SQLite driver waits for a database another program holds locked
    // as long as its "Timeout" says (100 s unless set): as long as the
    // installation's lock here, then the statement fails as locked.
    std::string connect = checked.driverConnection;
    const long long waitMs = DirectoryLock::WaitLimit().count();
    if (SqliteDatabaseFile(connect) && !AttributeOf(connect, "timeout")) {
        if (!connect.empty() && connect.back() != ';')
            connect += ';';
        connect += "Timeout=" + std::to_string(waitMs);
    }
    if (!db.Connect(connect)) {
        const auto file = SqliteDatabaseFile(connect);
        struct stat st {};
        if (file && AttributeOf(connect, "nocreat") && ::stat(file->c_str(), &st) != 0)
            return Fail("The account database file " + *file +
                        " does not exist; it is not made again empty: restore it from a backup "
                        "(or create the tables again where a new database is meant).");
        return FailDb(db);
    }
    if (db.GetDialect() == Dialect::SQLite) {
        // A database file another program holds locked is waited for as
        // long as the installation's lock is, not for the driver's own
        // (much longer) time, and then reported as locked.
        OdbcStatement pragma(db);
        if (!pragma.Execute("PRAGMA busy_timeout = " + std::to_string(waitMs)))
            return FailDb(db);
    }
    return true;
}

bool Connected() {
    State& s = S();
    if (s.db.IsConnected()) {
        // An open connection keeps working on a database file that was
        // deleted meanwhile, and what it stores then is lost with it.
        if (s.db.GetDialect() == Dialect::SQLite) {
            if (const auto file = SqliteDatabaseFile(s.connection)) {
                struct stat st {};
                if (::stat(file->c_str(), &st) != 0) {
                    Disconnect();
                    return Fail("The account database file " + *file +
                                " is gone (it was deleted or moved while in use); it is not made "
                                "again empty: restore it from a backup.");
                }
            }
        }
        return true;
    }
    return ConnectChecked(s.db, s.connection);
}

// A failed statement: the connection is dropped when it was lost, so that the
// next call connects again.
bool StatementFailed() {
    State& s = S();
    FailDb(s.db);
    if (s.db.SqlState().starts_with("08"))
        Disconnect();
    return false;
}

void Disconnect() {
    State& s = S();
    if (s.bulk && s.db.IsConnected())
        s.db.Rollback();
    s.bulk.reset();
    s.statements.clear();
    s.db.Disconnect();
}

// The cache holds the statements of the library's fixed texts and of the
// listings' conditions; a run of many different conditions must not make it
// grow without end.
constexpr std::size_t MaxCachedStatements = 64;

Prepared::Prepared(std::string_view sql) {
    State& s = S();
    auto it = s.statements.find(sql);
    if (it == s.statements.end()) {
        if (s.statements.size() >= MaxCachedStatements)
            std::erase_if(s.statements, [](const auto& entry) { return !entry.second->busy; });
        it = s.statements.emplace(std::string(sql), std::make_shared<CachedStatement>(s.db)).first;
    }
    if (it->second->busy) {
        // The same text is running further up this call (a nested lookup).
        own_ = std::make_unique<OdbcStatement>(s.db);
        statement_ = own_.get();
        return;
    }
    entry_ = it->second;
    entry_->busy = true;
    entry_->statement.Reset();
    statement_ = &entry_->statement;
}

Prepared::~Prepared() {
    if (!entry_)
        return;
    entry_->statement.Reset();
    entry_->busy = false;
}

std::string BlobType() {
    return S().db.GetDialect() == Dialect::PostgreSQL ? "BYTEA" : "BLOB";
}

bool Exec(std::string_view sql) {
    OdbcStatement st(S().db);
    return st.Execute(sql) || StatementFailed();
}

std::optional<int64_t> QueryInt(OdbcStatement& st, std::string_view sql) {
    if (!st.Execute(sql) || !st.Fetch()) {
        if (st.Failed())
            StatementFailed();
        return std::nullopt;
    }
    const auto value = st.GetInt(1);
    if (st.Failed()) {
        StatementFailed();
        return std::nullopt;
    }
    return value;
}

} // namespace kestrova::accountdb
