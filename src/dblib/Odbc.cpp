/*
 * Wraps the ODBC C calls in two classes: OdbcConnection owns one environment handle and one
 * connection handle, and OdbcStatement takes a statement handle from a connection, collects
 * parameters, prepares and runs SQL, and reads the columns of fetched rows. Each failing call is
 * turned by TakeDiagnostics into one state code and one line of text stored on the connection, so
 * callers read Error() and SqlState() there after a false or empty result. The connection's
 * generation counter is the state the two classes share: each statement copies it when built and
 * will not run or free its handle once a connect or disconnect has moved it on. A statement is
 * used as Text/Int/Blob/NullBlob calls, then Execute, then Fetch and the Get calls, then Reset
 * before the next run.
 */
#include "dblib/Odbc.h"

#include <algorithm>
#include <cctype>

namespace kestrova::accountdb {

namespace {

// SQL_SUCCESS_WITH_INFO counts as success: the call worked and only left extra diagnostics behind.
bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Each byte goes through unsigned char because tolower is undefined for negative values other than
// EOF; used to match DBMS names regardless of case.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

OdbcConnection::~OdbcConnection() {
    Disconnect();
}

// Joins up to four diagnostic records as "[state] message" pairs separated by "; ", stopping at
// the first record SQLGetDiagRec cannot return. Only the first record's SQLSTATE becomes the
// connection's state. With two records the error reads "what: [S1] m1; [S2] m2".
void OdbcConnection::TakeDiagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
    std::string text;
    std::string firstState;
    for (SQLSMALLINT i = 1; i <= 4; ++i) {
        // Six bytes hold the five-character SQLSTATE and its terminator; the zeroed buffers stay
        // terminated even if the driver writes nothing.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        if (!Succeeded(SQLGetDiagRec(type, handle, i, state, &native, message,
                                     static_cast<SQLSMALLINT>(sizeof message), &length)))
            break;
        if (firstState.empty())
            firstState = reinterpret_cast<const char*>(state);
        if (!text.empty())
            text += "; ";
        text += std::string("[") + reinterpret_cast<const char*>(state) + "] " +
                reinterpret_cast<const char*>(message);
    }
    // With no record at all the state stays empty and this fixed text is used.
    if (text.empty())
        text = "the ODBC driver gave no reason";
    // Some drivers break their messages into lines; the explanation is one.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    SetError(firstState, std::string(what) + ": " + text);
}

// Disconnect first frees any earlier handles, and the extra generation step makes the statements
// of an earlier connection stale even when none was open. The environment is set to ODBC 3
// behaviour before the connection handle is allocated from it, as ODBC requires that order.
bool OdbcConnection::Connect(std::string_view connection) {
    Disconnect();
    ++generation_;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
        // A null handle keeps Disconnect from freeing a handle that was never allocated.
        env_ = SQL_NULL_HENV;
        SetError("", "the ODBC driver manager could not be started");
        return false;
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        dbc_ = SQL_NULL_HDBC;
        // The reason is read from the environment because there is no connection handle to ask.
        TakeDiagnostics(SQL_HANDLE_ENV, env_, "cannot open a database connection");
        Disconnect();
        return false;
    }
    // Login gives up after 15 seconds; the return code is ignored, so a driver without this
    // attribute still connects.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLRETURN rc;
    // Text holding '=' goes whole to SQLDriverConnect with prompting off; the completed connection
    // string the driver writes to out is not used.
    if (connection.find('=') != std::string_view::npos) {
        std::string text(connection);
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                              sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    } else {
        // Otherwise the text is split at the first two ';' into DSN, user and password, and the
        // password keeps everything after the second one. Example: "acct;user;p;w" gives "acct",
        // "user" and "p;w"; "acct" alone gives "acct" and two empty fields.
        std::string fields[3];
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t end = i < 2 ? connection.find(';', start) : std::string_view::npos;
            fields[i] = std::string(connection.substr(
                std::min(start, connection.size()),
                end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) {
                start = connection.size();
                break;
            }
            start = end + 1;
        }
        rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(fields[0].data()), SQL_NTS,
                        reinterpret_cast<SQLCHAR*>(fields[1].data()), SQL_NTS,
                        reinterpret_cast<SQLCHAR*>(fields[2].data()), SQL_NTS);
    }
    if (!Succeeded(rc)) {
        // The diagnostics are read before the connection handle is freed, because freeing it
        // discards them.
        TakeDiagnostics(SQL_HANDLE_DBC, dbc_, "cannot connect");
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
        // The error and state are saved and set again around Disconnect, so the connect failure is
        // what the caller reads.
        const std::string error = error_, state = state_;
        Disconnect();
        SetError(state, error);
        return false;
    }
    SQLCHAR name[128] = {};
    SQLSMALLINT length = 0;
    // The dialect is reset on each connect and stays Other when SQLGetInfo fails or the name
    // matches neither product. The test is a case-insensitive substring match, so a name such as
    // "PostgreSQL 15" gives PostgreSQL.
    dialect_ = Dialect::Other;
    if (Succeeded(SQLGetInfo(dbc_, SQL_DBMS_NAME, name, sizeof name, &length))) {
        const std::string product = LowerAscii(reinterpret_cast<const char*>(name));
        if (product.find("sqlite") != std::string::npos)
            dialect_ = Dialect::SQLite;
        else if (product.find("postgres") != std::string::npos)
            dialect_ = Dialect::PostgreSQL;
    }
    return true;
}

// The generation changes only when a connection was open, which marks every statement made on it
// as stale.
void OdbcConnection::Disconnect() {
    if (dbc_ != SQL_NULL_HDBC) {
        ++generation_;
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        dbc_ = SQL_NULL_HDBC;
    }
    if (env_ != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
        env_ = SQL_NULL_HENV;
    }
}

// With autocommit off, the statements that follow form one transaction until Commit or Rollback;
// ODBC starts it implicitly with the next statement.
bool OdbcConnection::Begin() {
    if (!Succeeded(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        TakeDiagnostics(SQL_HANDLE_DBC, dbc_, "cannot start a transaction");
        return false;
    }
    return true;
}

// The diagnostics are taken before autocommit is switched back on, since that later call could
// replace them. Autocommit returns whether or not the commit worked, so the connection always
// leaves transaction mode.
bool OdbcConnection::Commit() {
    const bool ok = Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT));
    if (!ok)
        TakeDiagnostics(SQL_HANDLE_DBC, dbc_, "cannot commit the change");
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
    return ok;
}

// Does nothing without a connection. Otherwise it rolls back and restores autocommit, ignoring
// both return codes, so it fits any failure path.
void OdbcConnection::Rollback() {
    if (dbc_ == SQL_NULL_HDBC)
        return;
    SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                      0);
}

// The generation copied here is compared in every later call. A failed allocation leaves a null
// handle with failed_ set, and Reset keeps such a statement failed.
OdbcStatement::OdbcStatement(OdbcConnection& connection)
    : connection_(connection), generation_(connection.Generation()) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt_))) {
        stmt_ = SQL_NULL_HSTMT;
        // The reason is read from the connection handle, because the statement handle does not
        // exist.
        connection.TakeDiagnostics(SQL_HANDLE_DBC, connection.Handle(),
                                   "cannot prepare a statement");
        failed_ = true;
    }
}

OdbcStatement::~OdbcStatement() {
    // A disconnect freed the statements of its connection already.
    if (stmt_ != SQL_NULL_HSTMT && generation_ == connection_.Generation())
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// parameters_ is a deque, so adding a parameter never moves earlier ones, whose buffers and
// lengths Execute binds by address. The text is copied, so the caller's view need not outlive the
// call. Its length is the byte count, without a terminator.
OdbcStatement& OdbcStatement::Text(std::string_view value) {
    Parameter& p = parameters_.emplace_back();
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_VARCHAR;
    p.bytes.assign(value);
    p.length = static_cast<SQLLEN>(value.size());
    return *this;
}

// Bound by the address of number; the length is not read for a fixed-size C type.
OdbcStatement& OdbcStatement::Int(int64_t value) {
    Parameter& p = parameters_.emplace_back();
    p.cType = SQL_C_SBIGINT;
    p.sqlType = SQL_BIGINT;
    p.number = value;
    p.length = 0;
    return *this;
}

OdbcStatement& OdbcStatement::Blob(const uint8_t* data, std::size_t size) {
    Parameter& p = parameters_.emplace_back();
    p.cType = SQL_C_BINARY;
    p.sqlType = SQL_VARBINARY;
    p.bytes.assign(reinterpret_cast<const char*>(data), size);
    p.length = static_cast<SQLLEN>(size);
    return *this;
}

// SQL_NULL_DATA as the length makes the driver send SQL NULL; bytes stays empty.
OdbcStatement& OdbcStatement::NullBlob() {
    Parameter& p = parameters_.emplace_back();
    p.cType = SQL_C_BINARY;
    p.sqlType = SQL_VARBINARY;
    p.length = SQL_NULL_DATA;
    return *this;
}

// A stale statement is refused before the driver is touched, because its handle went with the old
// connection. A statement that failed stays failed until Reset.
bool OdbcStatement::Execute(std::string_view sql) {
    if (stmt_ == SQL_NULL_HSTMT)
        return false;
    if (generation_ != connection_.Generation()) {
        connection_.SetError("08003", "the connection of a statement was closed");
        failed_ = true;
        return false;
    }
    if (failed_)
        return false;
    // Closes the cursor of the last run, because preparing or executing on an open cursor fails.
    if (!prepared_.empty())
        SQLFreeStmt(stmt_, SQL_CLOSE);
    if (prepared_ != sql) {
        std::string text(sql);
        // Clearing prepared_ before SQLPrepare forces a new prepare after a failed one.
        prepared_.clear();
        if (!Succeeded(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS))) {
            connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "the database refused a statement");
            failed_ = true;
            return false;
        }
        prepared_ = std::move(text);
    }
    // Parameters are bound again on every run, numbered from 1 in the order they were added.
    SQLUSMALLINT index = 1;
    for (Parameter& p : parameters_) {
        SQLPOINTER value = p.cType == SQL_C_SBIGINT ? static_cast<SQLPOINTER>(&p.number)
                                                    : static_cast<SQLPOINTER>(p.bytes.data());
        // Text and binary values declare their byte length as the column size, at least 1, so an
        // empty value or a NULL blob still declares a nonzero size. BIGINT passes 0, which is not
        // used for a fixed-size type.
        const SQLULEN columnSize =
            p.cType == SQL_C_SBIGINT ? 0 : std::max<SQLULEN>(1, p.bytes.size());
        if (!Succeeded(SQLBindParameter(stmt_, index++, SQL_PARAM_INPUT, p.cType, p.sqlType,
                                        columnSize, 0, value, static_cast<SQLLEN>(p.bytes.size()),
                                        &p.length))) {
            connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "cannot pass a value");
            failed_ = true;
            return false;
        }
    }
    const SQLRETURN rc = SQLExecute(stmt_);
    // SQL_NO_DATA counts as success: an UPDATE or DELETE that matches no row returns it.
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "the database refused a statement");
        failed_ = true;
        return false;
    }
    return true;
}

// The driver calls are skipped for a stale statement, whose handle is gone. failed_ ends true only
// when there is no handle, so a statement whose run failed can be run again after Reset.
void OdbcStatement::Reset() {
    if (stmt_ != SQL_NULL_HSTMT && generation_ == connection_.Generation()) {
        SQLFreeStmt(stmt_, SQL_CLOSE);
        SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    }
    parameters_.clear();
    // A statement whose run failed is prepared again: the failure may have
    // been the plan's.
    if (failed_)
        prepared_.clear();
    failed_ = stmt_ == SQL_NULL_HSTMT;
}

// SQL_NO_DATA ends the rows without setting failed_, so Failed() tells the end of the rows from an
// error.
bool OdbcStatement::Fetch() {
    if (failed_)
        return false;
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA)
        return false;
    if (!Succeeded(rc)) {
        connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "cannot read from the database");
        failed_ = true;
        return false;
    }
    return true;
}

// Gives -1 when SQLRowCount fails, without recording an error.
int64_t OdbcStatement::RowCount() {
    SQLLEN rows = 0;
    if (!Succeeded(SQLRowCount(stmt_, &rows)))
        return -1;
    return rows;
}

// NULL and a failed read both give nothing; only the failure sets Failed() and the connection's
// error.
std::optional<int64_t> OdbcStatement::GetInt(int column) {
    int64_t value = 0;
    SQLLEN indicator = 0;
    if (!Succeeded(SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value,
                              sizeof value, &indicator))) {
        connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "cannot read a number");
        failed_ = true;
        return std::nullopt;
    }
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

// Reads the column through repeated SQLGetData calls, each continuing where the last stopped. A
// chunk holds at most 1023 text bytes plus the terminator, so while the indicator is unknown or
// above 1023 the full 1023 bytes are kept and the loop asks again. Example: 2500 bytes arrive as
// 1023, 1023, then an indicator of 454 that ends the loop.
std::optional<std::string> OdbcStatement::GetText(int column) {
    std::string out;
    char chunk[1024];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, chunk,
                                        sizeof chunk, &indicator);
        // SQL_NO_DATA means an earlier call already returned everything.
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc)) {
            connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "cannot read a text");
            failed_ = true;
            return std::nullopt;
        }
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        const std::size_t room = sizeof chunk - 1;
        if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room) {
            out.append(chunk, room);
            continue;
        }
        out.append(chunk, static_cast<std::size_t>(indicator));
        break;
    }
    return out;
}

// Reads in chunks like GetText, but binary data has no terminator, so a full chunk keeps all 4096
// bytes. An empty column that is not NULL gives an empty string.
std::optional<std::string> OdbcStatement::GetBlob(int column) {
    std::string out;
    char chunk[4096];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(column), SQL_C_BINARY,
                                        chunk, sizeof chunk, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!Succeeded(rc)) {
            connection_.TakeDiagnostics(SQL_HANDLE_STMT, stmt_, "cannot read a record");
            failed_ = true;
            return std::nullopt;
        }
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > sizeof chunk) {
            out.append(chunk, sizeof chunk);
            continue;
        }
        out.append(chunk, static_cast<std::size_t>(indicator));
        break;
    }
    return out;
}

} // namespace kestrova::accountdb
