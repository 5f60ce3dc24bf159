#pragma once
// A small layer over the ODBC C interface for the account database library:
// one connection, prepared statements with bound parameters, and the
// driver's diagnostics turned into one line of text.

#include <cstdint>
#include <deque>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::accountdb {

// The database products whose SQL differs where the library cares.
enum class Dialect { SQLite, PostgreSQL, Other };

class OdbcConnection {
public:
    OdbcConnection() = default;
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects with "DSN;username;password", or with a driver connection
    // string when the text holds "=" (DRIVER=...;Database=...). False with
    // Error() set when the database does not answer.
    bool Connect(std::string_view connection);
    void Disconnect();
    bool IsConnected() const { return dbc_ != SQL_NULL_HDBC; }
    Dialect GetDialect() const { return dialect_; }

    // Runs statements one after another inside one transaction.
    bool Begin();
    bool Commit();
    void Rollback();

    SQLHDBC Handle() const { return dbc_; }
    // Changes with every connect and disconnect: a statement of an earlier
    // connection is gone with it.
    uint64_t Generation() const { return generation_; }
    const std::string& Error() const { return error_; }
    const std::string& SqlState() const { return state_; }
    void SetError(std::string state, std::string text) {
        state_ = std::move(state);
        error_ = std::move(text);
    }
    // Takes the diagnostics of a failed call on `handle`.
    void TakeDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

private:
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    Dialect dialect_ = Dialect::Other;
    uint64_t generation_ = 0;
    std::string error_;
    std::string state_;
};

class OdbcStatement {
public:
    explicit OdbcStatement(OdbcConnection& connection);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    OdbcStatement& Text(std::string_view value);
    OdbcStatement& Int(int64_t value);
    OdbcStatement& Blob(const uint8_t* data, std::size_t size);
    OdbcStatement& NullBlob();

    // Prepares, binds what was added and runs `sql`; false with the
    // connection's error set. A statement that runs the text it ran last is
    // not prepared again: the server keeps its plan and the call costs one
    // round trip.
    bool Execute(std::string_view sql);
    // Closes the result of the last run and forgets its values, so that the
    // statement can run again.
    void Reset();
    // Moves to the next row: true on a row, false at the end or on a failure
    // (then Failed() is true).
    bool Fetch();
    bool Failed() const { return failed_; }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t RowCount();

    std::optional<int64_t> GetInt(int column);
    std::optional<std::string> GetText(int column);
    // Binary column; nothing for NULL.
    std::optional<std::string> GetBlob(int column);

private:
    struct Parameter {
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        std::string bytes;
        int64_t number = 0;
        SQLLEN length = 0;
    };
    OdbcConnection& connection_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    uint64_t generation_ = 0;
    std::deque<Parameter> parameters_;
    std::string prepared_;
    bool failed_ = false;
};

} // namespace kestrova::accountdb
