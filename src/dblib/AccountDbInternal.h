// What the account database library's entry points share: the connection
// state, statement helpers, record conversion and the queries used by more
// than one entry point. Internal to the library (its symbols stay hidden).
#pragma once

#include "dblib/AccountDbSql.h"
#include "dblib/Odbc.h"
#include "dblib/PasswordCipher.h"
#include "store/accounts/AccountFields.h"
#include "store/database/AccountCursor.h"
#include "store/database/AccountDatabaseApi.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::accountdb {

constexpr std::size_t RecordSize = AccountRecordSize;
constexpr std::size_t EntrySize = 96;
constexpr std::size_t EntryNameCapacity = 91;
constexpr std::size_t EntryBindOffset = 92;
// The cursor block is laid out as the store reads it.
constexpr std::size_t CursorSize = AccountCursorSize;
constexpr std::size_t CursorOpenOffset = TAccountCursor::OpenFlagOffset;
constexpr std::size_t CursorSlotOffset = TAccountCursor::FileSlotOffset;
constexpr std::size_t CursorPositionOffset = TAccountCursor::PositionOffset;
constexpr std::size_t CursorTotalOffset = TAccountCursor::TotalOffset;
constexpr std::size_t CursorDomainOffset = TAccountCursor::DomainNameOffset;
constexpr std::size_t CursorDomainCapacity = AccountCursorDomainCapacity;
constexpr std::string_view PlaceholderConnection = "DSN;username;password";

namespace Fields = kestrova::AccountFieldDef;

// --- texts (AccountDbRecords.cpp) -------------------------------------------

std::string In(const uint8_t* s);
void Out(uint8_t* buffer, std::string_view text, std::size_t capacity = DBStringSize - 1);
// The lower-cased items of a ";"-list, sorted, each once.
std::vector<std::string> ItemKeys(std::string_view list);
std::string RecordText(const uint8_t* record, const AccountField& field);
// The password field of each kind of record, as protection covers it.
std::optional<std::pair<std::size_t, std::size_t>> PasswordRegion(uint8_t kind);

// --- state -------------------------------------------------------------------

// One row of a listing's page: the account's position and its columns as
// the database gave them.
struct ListedRow {
    int64_t id = 0;
    std::optional<std::string> stored;
    std::optional<std::string> secret;
};

struct Listing {
    std::string domainKey;
    std::string filter;
    int64_t lastId = -1;
    int64_t firstOffset = 0;
    int pageRows = sql::FirstListingPage;
    std::deque<ListedRow> pending;
    bool exhausted = false;
};

// A statement of the connection, prepared once and run again by later calls.
struct CachedStatement {
    explicit CachedStatement(OdbcConnection& connection) : statement(connection) {}
    OdbcStatement statement;
    bool busy = false;
};

// A new account of a bulk load, waiting for its multi-row INSERT.
struct BulkRow {
    int64_t id = 0;
    std::string domainKey;
    uint8_t kind = 0;
    std::string username;
    std::string alias;
    std::optional<std::string> secret;
    std::string stored;
};

// A bulk load (DBBeginBulk to DBEndBulk): one transaction; new accounts get
// their positions from `lastId` and are written many rows per statement.
struct BulkLoad {
    int64_t lastId = 0;
    std::set<std::string> domains; // known to exist in this transaction
    std::vector<BulkRow> rows;
    std::optional<PasswordKey> key;
    bool failed = false;
};

struct State {
    std::recursive_mutex mutex;
    std::string connection;
    bool emailLogin = false;
    bool protectPasswords = false;
    std::string configDir; // host form, trailing "/"
    std::string error;
    OdbcConnection db;
    // After `db`: the statements go before their connection.
    std::map<std::string, std::shared_ptr<CachedStatement>, std::less<>> statements;
    std::map<uint32_t, Listing> listings;
    uint32_t nextListing = 1;
    std::optional<BulkLoad> bulk;
};

// --- connection and statements (AccountDbState.cpp) -------------------------

State& S();
bool Fail(std::string text);
// Turns the driver's diagnostics into advice.
bool FailDb(const OdbcConnection& db);
// The directory this library was loaded from (the program directory).
std::string LibraryDirectory();
// The driver list that ODBCSYSINI points the driver manager at, when it is
// set: it must not give the checked driver path another meaning.
bool RedefinedByEnvironment(const std::string& driverConnection);
// Connects `db` with a connection text whose driver is one of the system's
// (OdbcDriverPolicy): a driver from anywhere else is never loaded.
bool ConnectChecked(OdbcConnection& db, const std::string& connection);
bool Connected();
// Closes the connection with its prepared statements; an open bulk load is
// rolled back with it.
void Disconnect();
// A failed statement: the connection is dropped when it was lost, so that the
// next call connects again.
bool StatementFailed();
std::string BlobType();
bool Exec(std::string_view sql);
std::optional<int64_t> QueryInt(OdbcStatement& st, std::string_view sql);

// Writes the accounts a bulk load holds back; false when the database
// refused them (the load is then marked failed).
bool FlushBulk();
// Adds a new account to the open bulk load (AccountDbBulk.cpp).
bool BulkSave(const std::string& domainName, BulkRow row);
// Creates the indexes of the lookups where they are missing (AccountDb.cpp).
bool CreateLookupIndexes();

// One entry point's hold on the library. Every call but those that add to a
// bulk load first writes what the load holds back, so that it reads and
// changes what the caller saved.
struct Call {
    std::unique_lock<std::recursive_mutex> lock{S().mutex};
    explicit Call(bool flush = true) {
        S().error.clear();
        if (flush && S().bulk && !S().bulk->rows.empty())
            (void)FlushBulk();
    }
};

// A statement from the connection's cache, for one use: prepared on its first
// use, its result closed when the guard ends (an open result would hold
// SQLite's read lock against other processes). Run it with the text it was
// taken for.
class Prepared {
public:
    explicit Prepared(std::string_view sql);
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    OdbcStatement& operator*() { return *statement_; }
    OdbcStatement* operator->() { return statement_; }

private:
    std::shared_ptr<CachedStatement> entry_;
    std::unique_ptr<OdbcStatement> own_; // when the cached one is in use
    OdbcStatement* statement_ = nullptr;
};

// Runs `body` in a transaction; rolls back when it fails. Inside a bulk load
// the body joins the load's transaction, and its failure fails the load.
template <class Body> bool InTransaction(Body body) {
    State& s = S();
    if (!Connected())
        return false;
    if (s.bulk) {
        if (body())
            return true;
        s.bulk->failed = true;
        return false;
    }
    if (!s.db.Begin())
        return StatementFailed();
    if (!body()) {
        s.db.Rollback();
        return false;
    }
    if (!s.db.Commit())
        return StatementFailed();
    return true;
}

// --- passwords and records (AccountDbRecords.cpp) ---------------------------

std::optional<PasswordKey> Key(bool create);
// The record as the database keeps it, and the protected password field.
bool Protect(const uint8_t* record, std::string& stored, std::optional<std::string>& secret);
// Back to the store's record; false when the bytes are not a record.
bool Unprotect(const std::optional<std::string>& stored, const std::optional<std::string>& secret,
               uint8_t* record);
// Reads columns (record, secret) of the current row into `record`.
bool ReadRecordColumns(OdbcStatement& st, int first, uint8_t* record);
bool LoadRecord(int64_t id, std::string_view domainKey, uint8_t* record, bool& found);

// --- domain and account queries (AccountDbQueries.cpp) ----------------------

std::optional<std::string> DomainEntry(const std::string& key, std::string* bindings = nullptr);
bool RequireDomain(const std::string& name, const std::string& key);
std::string EntryName(const std::string& entry);
bool WriteAliases(int64_t id, const std::string& domainKey, const std::string& aliasText);
std::string InList(std::size_t n);
// The bindings of a domain as a list, lower-cased.
std::vector<std::string> DomainBindings(const std::string& key);
bool SharesAddress(const std::vector<std::string>& a, const std::vector<std::string>& b);
bool FetchListingBatch(Listing& listing);
// Whether a search condition stays one condition inside the parentheses the
// listing puts around it.
bool IsOneCondition(std::string_view condition, std::string& why);
uint32_t CursorListing(const uint8_t* cursor);
void SetI32(uint8_t* p, int64_t value);

} // namespace kestrova::accountdb
