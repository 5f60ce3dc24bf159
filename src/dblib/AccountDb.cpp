// The account database library: the DB* functions the store calls in the
// database storage mode, on any ODBC data source.
//
// Tables (created by DBCreateTables, indexed by DBAddIndexes):
//   kestrova_domains  domain_key (lower-cased name, primary key), ordinal (the
//                     table order; the smallest is the primary domain),
//                     bindings (the virtual IP list), entry (the 96-byte
//                     domain table entry as the store keeps it)
//   kestrova_accounts id (the account's position: unique over all domains,
//                     never reused), domain_key, kind, username, username_key,
//                     alias (as stored), secret (the protected password field,
//                     or NULL), record (the 2848-byte account record, every
//                     byte as the store gave it, except the password field
//                     while it is protected)
//   kestrova_aliases  one row per item of an account's alias list, lower-cased
//   kestrova_counters the last position handed out
//   kestrova_log      database logging (DBCreateLogTables)

#include "dblib/Odbc.h"
#include "dblib/PasswordCipher.h"
#include "store/accounts/AccountFields.h"
#include "store/database/AccountCursor.h"
#include "store/database/AccountDatabaseApi.h"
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
namespace {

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
constexpr int ListingBatch = 500;
constexpr std::string_view PlaceholderConnection = "DSN;username;password";

namespace Fields = kestrova::AccountFieldDef;

// --- texts -------------------------------------------------------------------

std::string In(const uint8_t* s) {
    if (s == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

void Out(uint8_t* buffer, std::string_view text, std::size_t capacity = DBStringSize - 1) {
    if (buffer == nullptr)
        return;
    const std::size_t n = std::min(text.size(), capacity);
    buffer[0] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 1, text.data(), n);
}

// The lower-cased items of a ";"-list, sorted, each once.
std::vector<std::string> ItemKeys(std::string_view list) {
    std::vector<std::string> out;
    for (const std::string& item : SplitList(list))
        out.push_back(LowerCase(item));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string RecordText(const uint8_t* record, const AccountField& field) {
    const std::size_t n = std::min<std::size_t>(record[field.offset], field.capacity);
    return std::string(reinterpret_cast<const char*>(record + field.offset + 1), n);
}

// The password field of each kind of record, as protection covers it.
std::optional<std::pair<std::size_t, std::size_t>> PasswordRegion(uint8_t kind) {
    const AccountField* field = nullptr;
    switch (kind) {
    case 0:
        field = &Fields::User::Password;
        break;
    case 1:
        field = &Fields::MailingList::ModeratorPassword; // also the list server's
        break;
    case 2:
        field = &Fields::Executable::ExecPassword;
        break;
    case 5:
        field = &Fields::Catalog::CatalogPassword;
        break;
    default:
        return std::nullopt;
    }
    return std::make_pair<std::size_t, std::size_t>(field->offset, field->capacity + 1);
}

// --- state -------------------------------------------------------------------

struct Listing {
    std::string domainKey;
    std::string filter;
    int64_t lastId = -1;
    int64_t firstOffset = 0;
    std::deque<int64_t> pending;
    bool exhausted = false;
};

struct State {
    std::recursive_mutex mutex;
    std::string connection;
    bool emailLogin = false;
    bool protectPasswords = false;
    std::string configDir; // host form, trailing "/"
    std::string error;
    OdbcConnection db;
    std::map<uint32_t, Listing> listings;
    uint32_t nextListing = 1;
};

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
    if (!db.Connect(checked.driverConnection))
        return FailDb(db);
    return true;
}

bool Connected() {
    State& s = S();
    if (s.db.IsConnected())
        return true;
    return ConnectChecked(s.db, s.connection);
}

// A failed statement: the connection is dropped when it was lost, so that the
// next call connects again.
bool StatementFailed() {
    State& s = S();
    FailDb(s.db);
    if (s.db.SqlState().starts_with("08"))
        s.db.Disconnect();
    return false;
}

struct Call {
    std::unique_lock<std::recursive_mutex> lock{S().mutex};
    Call() { S().error.clear(); }
};

// Runs `body` in a transaction; rolls back when it fails.
template <class Body> bool InTransaction(Body body) {
    State& s = S();
    if (!Connected())
        return false;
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

// --- passwords ----------------------------------------------------------------

std::optional<PasswordKey> Key(bool create) {
    std::string error;
    auto key = LoadPasswordKey(S().configDir, create, error);
    if (!key)
        Fail("Stored-password protection: " + error + ".");
    return key;
}

// The record as the database keeps it, and the protected password field.
bool Protect(const uint8_t* record, std::string& stored, std::optional<std::string>& secret) {
    stored.assign(reinterpret_cast<const char*>(record), RecordSize);
    secret.reset();
    if (!S().protectPasswords)
        return true;
    const auto region = PasswordRegion(record[0]);
    if (!region)
        return true;
    const auto key = Key(true);
    if (!key)
        return false;
    secret = SealBytes(*key, std::string_view(stored).substr(region->first, region->second));
    std::fill_n(stored.begin() + static_cast<std::ptrdiff_t>(region->first), region->second, '\0');
    return true;
}

// Back to the store's record; false when the bytes are not a record.
bool Unprotect(const std::optional<std::string>& stored, const std::optional<std::string>& secret,
               uint8_t* record) {
    if (!stored || stored->size() != RecordSize)
        return Fail("An account record in the database is damaged (it does not hold " +
                    std::to_string(RecordSize) + " bytes).");
    std::memcpy(record, stored->data(), RecordSize);
    if (!secret)
        return true;
    const auto region = PasswordRegion(record[0]);
    const auto key = Key(false);
    if (!key)
        return false;
    const auto plain = OpenBytes(*key, *secret);
    if (!region || !plain || plain->size() != region->second)
        return Fail("A protected password in the database is damaged.");
    std::memcpy(record + region->first, plain->data(), plain->size());
    return true;
}

// Reads columns (record, secret) of the current row into `record`.
bool ReadRecordColumns(OdbcStatement& st, int first, uint8_t* record) {
    const auto stored = st.GetBlob(first);
    const auto secret = st.GetBlob(first + 1);
    if (st.Failed())
        return StatementFailed();
    return Unprotect(stored, secret, record);
}

bool LoadRecord(int64_t id, std::string_view domainKey, uint8_t* record, bool& found) {
    found = false;
    OdbcStatement st(S().db);
    st.Int(id);
    std::string sql = "SELECT record, secret FROM kestrova_accounts WHERE id = ?";
    if (!domainKey.empty()) {
        st.Text(domainKey);
        sql += " AND domain_key = ?";
    }
    if (!st.Execute(sql))
        return StatementFailed();
    if (!st.Fetch())
        return !st.Failed() || StatementFailed();
    found = true;
    return ReadRecordColumns(st, 1, record);
}

// --- domains ------------------------------------------------------------------

std::optional<std::string> DomainEntry(const std::string& key, std::string* bindings = nullptr) {
    OdbcStatement st(S().db);
    st.Text(key);
    if (!st.Execute("SELECT entry, bindings FROM kestrova_domains WHERE domain_key = ?"))
        return StatementFailed(), std::nullopt;
    if (!st.Fetch()) {
        if (st.Failed())
            StatementFailed();
        return std::nullopt;
    }
    auto entry = st.GetBlob(1);
    auto list = st.GetText(2);
    if (st.Failed())
        return StatementFailed(), std::nullopt;
    if (bindings)
        *bindings = list.value_or("");
    if (!entry || entry->size() != EntrySize) {
        Fail("The domain entry of \"" + key + "\" in the database is damaged.");
        return std::nullopt;
    }
    return entry;
}

bool RequireDomain(const std::string& name, const std::string& key) {
    OdbcStatement st(S().db);
    st.Text(key);
    const auto n = QueryInt(st, "SELECT COUNT(*) FROM kestrova_domains WHERE domain_key = ?");
    if (!n)
        return false;
    if (*n == 0)
        return Fail("The domain \"" + name + "\" is not in the account database.");
    return true;
}

std::string EntryName(const std::string& entry) {
    const auto n = std::min<std::size_t>(static_cast<uint8_t>(entry[0]), EntryNameCapacity);
    return entry.substr(1, n);
}

// --- accounts -----------------------------------------------------------------

bool WriteAliases(int64_t id, const std::string& domainKey, const std::string& aliasText) {
    OdbcStatement del(S().db);
    del.Int(id);
    if (!del.Execute("DELETE FROM kestrova_aliases WHERE account_id = ?"))
        return StatementFailed();
    for (const std::string& alias : ItemKeys(aliasText)) {
        OdbcStatement ins(S().db);
        ins.Int(id).Text(domainKey).Text(alias);
        if (!ins.Execute("INSERT INTO kestrova_aliases (account_id, domain_key, alias_key) "
                         "VALUES (?, ?, ?)"))
            return StatementFailed();
    }
    return true;
}

std::string InList(std::size_t n) {
    std::string out = "(";
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out + ")";
}

// The bindings of a domain as a list, lower-cased.
std::vector<std::string> DomainBindings(const std::string& key) {
    std::string bindings;
    if (!DomainEntry(key, &bindings))
        return {};
    return ItemKeys(bindings);
}

bool SharesAddress(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end())
            return true;
    return false;
}

bool FetchListingBatch(Listing& listing) {
    OdbcStatement st(S().db);
    st.Text(listing.domainKey).Int(listing.lastId);
    std::string sql = "SELECT id FROM kestrova_accounts WHERE domain_key = ? AND id > ?";
    if (!listing.filter.empty())
        sql += " AND (" + listing.filter + ")";
    sql += " ORDER BY id LIMIT " + std::to_string(ListingBatch);
    if (listing.firstOffset > 0)
        sql += " OFFSET " + std::to_string(listing.firstOffset);
    listing.firstOffset = 0;
    if (!st.Execute(sql))
        return StatementFailed();
    int rows = 0;
    while (st.Fetch()) {
        const auto id = st.GetInt(1);
        if (!id)
            break;
        listing.pending.push_back(*id);
        listing.lastId = *id;
        ++rows;
    }
    if (st.Failed())
        return StatementFailed();
    listing.exhausted = rows < ListingBatch;
    return true;
}

// Whether a search condition stays one condition inside the parentheses the
// listing puts around it: no ";", no comment that would hide the rest of the
// statement, and parentheses that never close more than they opened. A
// condition such as "1=1) OR (1=1" would otherwise reach other domains.
bool IsOneCondition(std::string_view condition, std::string& why) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < condition.size(); ++i) {
        const char c = condition[i];
        const char next = i + 1 < condition.size() ? condition[i + 1] : '\0';
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';') {
            why = "may not hold \";\"";
            return false;
        } else if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
            why = "may not hold a comment";
            return false;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            why = "closes a parenthesis it did not open";
            return false;
        }
    }
    if (quote || depth != 0) {
        why = quote ? "leaves a quotation open" : "leaves a parenthesis open";
        return false;
    }
    return true;
}

uint32_t CursorListing(const uint8_t* cursor) {
    uint32_t id = 0;
    std::memcpy(&id, cursor + CursorSlotOffset, sizeof id);
    return id;
}

void SetI32(uint8_t* p, int64_t value) {
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(value));
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace
} // namespace kestrova::accountdb

using namespace kestrova::accountdb;
using kestrova::LowerCase;
using kestrova::Trim;

extern "C" {

void DBSetConnection(const uint8_t* connection) {
    Call call;
    State& s = S();
    const std::string text = In(connection);
    if (text != s.connection) {
        s.listings.clear();
        s.db.Disconnect();
        s.connection = text;
    }
}

void DBGetConnection(uint8_t* connection) {
    std::lock_guard lock(S().mutex);
    Out(connection, S().connection);
}

int32_t DBCheckConnection(const uint8_t* connection) {
    Call call;
    const std::string text = In(connection);
    if (Trim(text).empty() || text == PlaceholderConnection)
        return Fail("No account database connection is set: enter the connection text "
                    "(DSN;username;password, or a driver connection string).");
    OdbcConnection probe;
    if (!ConnectChecked(probe, text))
        return false;
    OdbcStatement st(probe);
    if (!st.Execute("SELECT 1"))
        return FailDb(probe);
    return 1;
}

void DBGetErrorString(uint8_t* text) {
    std::lock_guard lock(S().mutex);
    Out(text, S().error);
}

void DBSetEmailLogin(int32_t on) {
    Call call;
    S().emailLogin = on != 0;
}

void DBSetPasswordEncryption(int32_t on) {
    Call call;
    S().protectPasswords = on != 0;
}

void DBSetConfigPath(const uint8_t* path) {
    Call call;
    std::string dir = In(path);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    S().configDir = dir;
    // An odbc.ini in the configuration directory defines the data sources of
    // this installation, unless ODBCINI names another file; the library
    // reads it itself (ConnectChecked), so the driver it names is checked.
}

void DBDoneConnection() {
    std::lock_guard lock(S().mutex);
    S().listings.clear();
    S().db.Disconnect();
}

int32_t DBCreateTables(int32_t, int32_t) {
    Call call;
    return InTransaction([] {
        const std::string blob = BlobType();
        return Exec("CREATE TABLE kestrova_domains (domain_key VARCHAR(96) NOT NULL PRIMARY KEY, "
                    "ordinal INTEGER NOT NULL, bindings VARCHAR(255) NOT NULL, entry " +
                    blob + " NOT NULL)") &&
               Exec("CREATE TABLE kestrova_accounts (id INTEGER NOT NULL PRIMARY KEY, "
                    "domain_key VARCHAR(96) NOT NULL, kind INTEGER NOT NULL, "
                    "username VARCHAR(128) NOT NULL, username_key VARCHAR(128) NOT NULL, "
                    "alias VARCHAR(256) NOT NULL, secret " +
                    blob + ", record " + blob + " NOT NULL)") &&
               Exec("CREATE TABLE kestrova_aliases (account_id INTEGER NOT NULL, "
                    "domain_key VARCHAR(96) NOT NULL, alias_key VARCHAR(256) NOT NULL)") &&
               Exec("CREATE TABLE kestrova_counters (name VARCHAR(32) NOT NULL PRIMARY KEY, "
                    "value INTEGER NOT NULL)") &&
               Exec("INSERT INTO kestrova_counters (name, value) VALUES ('account', 0)");
    });
}

int32_t DBDropTables(int32_t, int32_t) {
    Call call;
    return InTransaction([] {
        return Exec("DROP TABLE IF EXISTS kestrova_aliases") &&
               Exec("DROP TABLE IF EXISTS kestrova_accounts") &&
               Exec("DROP TABLE IF EXISTS kestrova_domains") &&
               Exec("DROP TABLE IF EXISTS kestrova_counters");
    });
}

int32_t DBAddIndexes(int32_t, int32_t) {
    Call call;
    return InTransaction([] {
        return Exec(
                   "CREATE INDEX kestrova_accounts_domain ON kestrova_accounts (domain_key, id)") &&
               Exec("CREATE INDEX kestrova_accounts_username ON kestrova_accounts "
                    "(username_key, domain_key)") &&
               Exec("CREATE INDEX kestrova_aliases_lookup ON kestrova_aliases "
                    "(domain_key, alias_key, account_id)") &&
               Exec("CREATE INDEX kestrova_aliases_account ON kestrova_aliases (account_id)") &&
               Exec("CREATE INDEX kestrova_domains_ordinal ON kestrova_domains (ordinal)");
    });
}

int32_t DBRemoveIndexes(int32_t, int32_t) {
    Call call;
    return InTransaction([] {
        return Exec("DROP INDEX IF EXISTS kestrova_accounts_domain") &&
               Exec("DROP INDEX IF EXISTS kestrova_accounts_username") &&
               Exec("DROP INDEX IF EXISTS kestrova_aliases_lookup") &&
               Exec("DROP INDEX IF EXISTS kestrova_aliases_account") &&
               Exec("DROP INDEX IF EXISTS kestrova_domains_ordinal");
    });
}

int32_t DBCreateLogTables(int32_t) {
    Call call;
    return InTransaction([] {
        return Exec("CREATE TABLE kestrova_log (logged_at VARCHAR(32) NOT NULL, "
                    "service INTEGER NOT NULL, line VARCHAR(1024) NOT NULL)") &&
               Exec("CREATE INDEX kestrova_log_time ON kestrova_log (logged_at)");
    });
}

int32_t DBDropLogTables(int32_t) {
    Call call;
    return InTransaction([] { return Exec("DROP TABLE IF EXISTS kestrova_log"); });
}

int32_t DBGetDomainCount() {
    Call call;
    if (!Connected())
        return -1;
    OdbcStatement st(S().db);
    const auto n = QueryInt(st, "SELECT COUNT(*) FROM kestrova_domains");
    return n ? static_cast<int32_t>(*n) : -1;
}

int32_t DBGetDomains(uint8_t* entries, int32_t count) {
    Call call;
    if (!Connected() || entries == nullptr)
        return 0;
    OdbcStatement st(S().db);
    if (!st.Execute("SELECT entry FROM kestrova_domains ORDER BY ordinal"))
        return StatementFailed();
    int32_t filled = 0;
    while (filled < count && st.Fetch()) {
        const auto entry = st.GetBlob(1);
        if (!entry || entry->size() != EntrySize)
            return Fail("A domain entry in the database is damaged.");
        std::memcpy(entries + static_cast<std::size_t>(filled) * EntrySize, entry->data(),
                    EntrySize);
        ++filled;
    }
    if (st.Failed())
        return StatementFailed();
    return filled;
}

int32_t DBAddDomain(const uint8_t* name) {
    Call call;
    const std::string text = Trim(In(name));
    if (text.empty() || text.size() > EntryNameCapacity)
        return Fail("A domain name must hold 1 to 91 characters.");
    const std::string key = LowerCase(text);
    return InTransaction([&] {
        OdbcStatement exists(S().db);
        exists.Text(key);
        const auto n =
            QueryInt(exists, "SELECT COUNT(*) FROM kestrova_domains WHERE domain_key = ?");
        if (!n)
            return false;
        if (*n > 0)
            return Fail("The domain \"" + text + "\" is in the account database already.");
        OdbcStatement last(S().db);
        const auto top = QueryInt(last, "SELECT COALESCE(MAX(ordinal), -1) FROM kestrova_domains");
        if (!top && !S().error.empty())
            return false;
        std::array<uint8_t, EntrySize> entry{};
        Out(entry.data(), text, EntryNameCapacity);
        OdbcStatement ins(S().db);
        ins.Text(key).Int(top.value_or(-1) + 1).Text("").Blob(entry.data(), entry.size());
        return ins.Execute("INSERT INTO kestrova_domains (domain_key, ordinal, bindings, entry) "
                           "VALUES (?, ?, ?, ?)") ||
               StatementFailed();
    });
}

int32_t DBDeleteDomain(const uint8_t* name) {
    Call call;
    const std::string text = In(name);
    const std::string key = LowerCase(text);
    return InTransaction([&] {
        if (!RequireDomain(text, key))
            return false;
        for (const char* sql : {"DELETE FROM kestrova_aliases WHERE domain_key = ?",
                                "DELETE FROM kestrova_accounts WHERE domain_key = ?",
                                "DELETE FROM kestrova_domains WHERE domain_key = ?"}) {
            OdbcStatement st(S().db);
            st.Text(key);
            if (!st.Execute(sql))
                return StatementFailed();
        }
        return true;
    });
}

int32_t DBMakeDomainPrimary(const uint8_t* name) {
    Call call;
    const std::string text = In(name);
    const std::string key = LowerCase(text);
    return InTransaction([&] {
        OdbcStatement own(S().db);
        own.Text(key);
        const auto ordinal =
            QueryInt(own, "SELECT ordinal FROM kestrova_domains WHERE domain_key = ?");
        if (!ordinal)
            return S().error.empty()
                       ? Fail("The domain \"" + text + "\" is not in the account database.")
                       : false;
        OdbcStatement first(S().db);
        const auto top = QueryInt(first, "SELECT MIN(ordinal) FROM kestrova_domains");
        if (!top)
            return false;
        if (*top == *ordinal)
            return true;
        OdbcStatement a(S().db);
        a.Int(*ordinal).Int(*top);
        if (!a.Execute("UPDATE kestrova_domains SET ordinal = ? WHERE ordinal = ?"))
            return StatementFailed();
        OdbcStatement b(S().db);
        b.Int(*top).Text(key);
        return b.Execute("UPDATE kestrova_domains SET ordinal = ? WHERE domain_key = ?") ||
               StatementFailed();
    });
}

int32_t DBRenameDomain(const uint8_t* oldName, const uint8_t* newName) {
    Call call;
    const std::string from = In(oldName);
    const std::string to = Trim(In(newName));
    if (to.empty() || to.size() > EntryNameCapacity)
        return Fail("A domain name must hold 1 to 91 characters.");
    const std::string fromKey = LowerCase(from), toKey = LowerCase(to);
    return InTransaction([&] {
        auto entry = DomainEntry(fromKey);
        if (!entry)
            return S().error.empty()
                       ? Fail("The domain \"" + from + "\" is not in the account database.")
                       : false;
        if (toKey != fromKey) {
            OdbcStatement exists(S().db);
            exists.Text(toKey);
            const auto n =
                QueryInt(exists, "SELECT COUNT(*) FROM kestrova_domains WHERE domain_key = ?");
            if (!n)
                return false;
            if (*n > 0)
                return Fail("The domain \"" + to + "\" is in the account database already.");
        }
        std::array<uint8_t, EntrySize> bytes{};
        std::memcpy(bytes.data(), entry->data(), EntrySize);
        std::fill_n(bytes.begin(), EntryNameCapacity + 1, 0);
        Out(bytes.data(), to, EntryNameCapacity);
        OdbcStatement upd(S().db);
        upd.Text(toKey).Blob(bytes.data(), bytes.size()).Text(fromKey);
        if (!upd.Execute(
                "UPDATE kestrova_domains SET domain_key = ?, entry = ? WHERE domain_key = ?"))
            return StatementFailed();
        for (const char* sql :
             {"UPDATE kestrova_accounts SET domain_key = ? WHERE domain_key = ?",
              "UPDATE kestrova_aliases SET domain_key = ? WHERE domain_key = ?"}) {
            OdbcStatement st(S().db);
            st.Text(toKey).Text(fromKey);
            if (!st.Execute(sql))
                return StatementFailed();
        }
        return true;
    });
}

int32_t DBSetDomainIP(const uint8_t* name, const uint8_t* bindings) {
    Call call;
    const std::string text = In(name);
    const std::string key = LowerCase(text);
    const std::string list = Trim(In(bindings));
    return InTransaction([&] {
        auto entry = DomainEntry(key);
        if (!entry)
            return S().error.empty()
                       ? Fail("The domain \"" + text + "\" is not in the account database.")
                       : false;
        const uint8_t mark = list.empty() ? 0 : 255;
        std::fill_n(entry->begin() + EntryBindOffset, 4, static_cast<char>(mark));
        OdbcStatement st(S().db);
        st.Text(list).Blob(reinterpret_cast<const uint8_t*>(entry->data()), EntrySize).Text(key);
        return st.Execute(
                   "UPDATE kestrova_domains SET bindings = ?, entry = ? WHERE domain_key = ?") ||
               StatementFailed();
    });
}

int32_t DBSaveUsers(const uint8_t* domain, const uint8_t* record, int32_t position) {
    Call call;
    if (record == nullptr)
        return Fail("No account record was given.");
    const std::string name = In(domain);
    const std::string key = LowerCase(name);
    if (position < -1)
        return Fail("There is no account position " + std::to_string(position) + ".");
    std::string stored;
    std::optional<std::string> secret;
    if (!Protect(record, stored, secret))
        return 0;
    const uint8_t kind = record[0];
    const std::string username = kind == 0 ? RecordText(record, Fields::User::Username) : "";
    const std::string alias = RecordText(record, Fields::Common::Alias);
    return InTransaction([&] {
        if (!RequireDomain(name, key))
            return false;
        int64_t id = position;
        OdbcStatement st(S().db);
        st.Text(key).Int(kind).Text(username).Text(LowerCase(username)).Text(alias);
        if (secret)
            st.Blob(reinterpret_cast<const uint8_t*>(secret->data()), secret->size());
        else
            st.NullBlob();
        st.Blob(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
        if (position == -1) {
            if (!Exec("UPDATE kestrova_counters SET value = value + 1 WHERE name = 'account'"))
                return false;
            OdbcStatement counter(S().db);
            const auto next =
                QueryInt(counter, "SELECT value FROM kestrova_counters WHERE name = 'account'");
            if (!next)
                return S().error.empty() ? Fail("The account counter is missing from the "
                                                "database: create the tables again.")
                                         : false;
            id = *next;
            st.Int(id);
            if (!st.Execute(
                    "INSERT INTO kestrova_accounts (domain_key, kind, username, "
                    "username_key, alias, secret, record, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"))
                return StatementFailed();
        } else {
            st.Int(id).Text(key);
            if (!st.Execute("UPDATE kestrova_accounts SET domain_key = ?, kind = ?, username = ?, "
                            "username_key = ?, alias = ?, secret = ?, record = ? "
                            "WHERE id = ? AND domain_key = ?"))
                return StatementFailed();
            if (st.RowCount() == 0)
                return Fail("There is no account at position " + std::to_string(position) +
                            " in the domain \"" + name + "\".");
        }
        return WriteAliases(id, key, alias);
    });
}

int32_t DBGetUsers(const uint8_t* domain, uint8_t* record, int32_t position) {
    Call call;
    if (!Connected() || record == nullptr)
        return 0;
    bool found = false;
    if (!LoadRecord(position, LowerCase(In(domain)), record, found))
        return 0;
    if (!found)
        return Fail("There is no account at position " + std::to_string(position) +
                    " in the domain \"" + In(domain) + "\".");
    return 1;
}

int32_t DBDeleteUsers(int32_t position) {
    Call call;
    return InTransaction([&] {
        OdbcStatement aliases(S().db);
        aliases.Int(position);
        if (!aliases.Execute("DELETE FROM kestrova_aliases WHERE account_id = ?"))
            return StatementFailed();
        OdbcStatement st(S().db);
        st.Int(position);
        if (!st.Execute("DELETE FROM kestrova_accounts WHERE id = ?"))
            return StatementFailed();
        if (st.RowCount() == 0)
            return Fail("There is no account at position " + std::to_string(position) + ".");
        return true;
    });
}

int32_t DBGetUsersIndex(const uint8_t* domain, const uint8_t* aliases) {
    Call call;
    const auto items = ItemKeys(In(aliases));
    if (items.empty() || !Connected())
        return -1;
    OdbcStatement st(S().db);
    st.Text(LowerCase(In(domain)));
    for (const auto& item : items)
        st.Text(item);
    const auto id =
        QueryInt(st, "SELECT MIN(account_id) FROM kestrova_aliases WHERE domain_key = ? "
                     "AND alias_key IN " +
                         InList(items.size()));
    return id ? static_cast<int32_t>(*id) : -1;
}

int32_t DBInitUsers(const uint8_t* domain, uint8_t* cursor, int32_t, int32_t skip,
                    const uint8_t* filter) {
    Call call;
    if (cursor == nullptr)
        return Fail("No listing cursor was given.");
    const std::string name = In(domain);
    const std::string condition = Trim(In(filter));
    if (std::string why; !IsOneCondition(condition, why))
        return Fail("A search condition is one SQL condition, and this one " + why + ".");
    if (!Connected())
        return 0;
    if (!RequireDomain(name, LowerCase(name)))
        return 0;
    Listing listing;
    listing.domainKey = LowerCase(name);
    listing.filter = condition;
    OdbcStatement count(S().db);
    count.Text(listing.domainKey);
    std::string sql = "SELECT COUNT(*) FROM kestrova_accounts WHERE domain_key = ?";
    if (!condition.empty())
        sql += " AND (" + condition + ")";
    const auto total = QueryInt(count, sql);
    if (!total)
        return 0;
    listing.firstOffset = std::max(skip, 0);
    State& s = S();
    const uint32_t id = s.nextListing++;
    if (s.nextListing == 0)
        s.nextListing = 1;
    s.listings[id] = std::move(listing);
    cursor[CursorOpenOffset] = 1;
    std::memcpy(cursor + CursorSlotOffset, &id, sizeof id);
    SetI32(cursor + CursorPositionOffset, -1);
    SetI32(cursor + CursorTotalOffset, *total);
    std::fill_n(cursor + CursorDomainOffset, CursorDomainCapacity + 1, 0);
    Out(cursor + CursorDomainOffset, name, CursorDomainCapacity);
    return 1;
}

int32_t DBNextUser(uint8_t* cursor) {
    Call call;
    if (cursor == nullptr)
        return 1;
    State& s = S();
    const auto it = s.listings.find(CursorListing(cursor));
    if (it == s.listings.end() || !Connected())
        return 1;
    Listing& listing = it->second;
    for (;;) {
        if (listing.pending.empty()) {
            if (listing.exhausted || !FetchListingBatch(listing))
                return 1;
            if (listing.pending.empty())
                return 1;
        }
        const int64_t id = listing.pending.front();
        listing.pending.pop_front();
        bool found = false;
        if (!LoadRecord(id, listing.domainKey, cursor, found))
            return 1;
        if (!found)
            continue; // deleted since the listing started
        SetI32(cursor + CursorPositionOffset, id);
        return 0;
    }
}

void DBDoneUsers(uint8_t* cursor) {
    std::lock_guard lock(S().mutex);
    if (cursor == nullptr)
        return;
    S().listings.erase(CursorListing(cursor));
    std::memset(cursor + CursorSlotOffset, 0, sizeof(uint32_t));
    cursor[CursorOpenOffset] = 0;
}

int32_t DBGetLocalUser(const uint8_t* address, uint8_t* record) {
    Call call;
    const std::string text = In(address);
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || record == nullptr || !Connected())
        return 0;
    OdbcStatement st(S().db);
    st.Text(LowerCase(Trim(text.substr(at + 1)))).Text(LowerCase(Trim(text.substr(0, at))));
    if (!st.Execute("SELECT a.record, a.secret FROM kestrova_accounts a WHERE a.id = "
                    "(SELECT MIN(account_id) FROM kestrova_aliases WHERE domain_key = ? AND "
                    "alias_key = ?)"))
        return StatementFailed();
    if (!st.Fetch())
        return st.Failed() ? StatementFailed() : 0;
    return ReadRecordColumns(st, 1, record);
}

int32_t DBGetMailBoxUser(int32_t method, const uint8_t* login, const uint8_t* password, int32_t,
                         const uint8_t* connectingAddress, uint8_t* record, uint8_t* domain) {
    Call call;
    if (method != PlainPasswordMethod)
        return Fail("Only plain-text passwords can be checked.");
    const std::string name = Trim(In(login));
    const std::string pass = In(password);
    const std::string address = LowerCase(Trim(In(connectingAddress)));
    if (name.empty() || record == nullptr || !Connected())
        return 0;
    const std::size_t at = name.find('@');
    const std::string local = LowerCase(at == std::string::npos ? name : name.substr(0, at));
    const std::string loginDomain = at == std::string::npos ? "" : LowerCase(name.substr(at + 1));
    State& s = S();
    if (loginDomain.empty() && s.emailLogin)
        return 0;

    // Candidates in order: the login's domain by user name or alias, then
    // every domain by user name.
    struct Pass {
        std::string sql;
        std::vector<std::string> values;
    };
    std::vector<Pass> passes;
    const std::string select =
        "SELECT a.domain_key, a.record, a.secret FROM kestrova_accounts a JOIN kestrova_domains d "
        "ON d.domain_key = a.domain_key WHERE a.kind = 0 AND ";
    if (!loginDomain.empty()) {
        passes.push_back({select + "a.domain_key = ? AND (a.username_key = ? OR a.id IN (SELECT "
                                   "account_id FROM kestrova_aliases WHERE domain_key = ? AND "
                                   "alias_key = ?)) ORDER BY a.id",
                          {loginDomain, local, loginDomain, local}});
    }
    if (loginDomain.empty() || !s.emailLogin)
        passes.push_back({select + "a.username_key = ? ORDER BY d.ordinal, a.id", {local}});

    std::array<uint8_t, RecordSize> candidate{};
    for (const Pass& p : passes) {
        OdbcStatement st(s.db);
        for (const auto& v : p.values)
            st.Text(v);
        if (!st.Execute(p.sql))
            return StatementFailed();
        while (st.Fetch()) {
            const auto key = st.GetText(1);
            if (!key || !ReadRecordColumns(st, 2, candidate.data()))
                return 0;
            const bool any = candidate[Fields::User::AnyPassword.offset] != 0;
            if (!any && RecordText(candidate.data(), Fields::User::Password) != pass)
                continue;
            if (!address.empty()) {
                const auto bindings = DomainBindings(*key);
                if (!bindings.empty() &&
                    std::find(bindings.begin(), bindings.end(), address) == bindings.end())
                    continue;
            }
            std::memcpy(record, candidate.data(), RecordSize);
            const auto entry = DomainEntry(*key);
            Out(domain, entry ? EntryName(*entry) : *key);
            return 1;
        }
        if (st.Failed())
            return StatementFailed();
    }
    return 0;
}

int32_t DBCheckNewAlias(const uint8_t* domain, const uint8_t* aliases) {
    Call call;
    const auto items = ItemKeys(In(aliases));
    if (items.empty())
        return 1;
    if (!Connected())
        return 0;
    OdbcStatement st(S().db);
    st.Text(LowerCase(In(domain)));
    for (const auto& item : items)
        st.Text(item);
    const auto n = QueryInt(st, "SELECT COUNT(*) FROM kestrova_aliases WHERE domain_key = ? AND "
                                "alias_key IN " +
                                    InList(items.size()));
    return n && *n == 0 ? 1 : 0;
}

int32_t DBCheckForMailbox(const uint8_t* user, const uint8_t* password, const uint8_t* aliases,
                          int32_t, const uint8_t* domain) {
    Call call;
    State& s = S();
    const std::string pass = In(password);
    if (s.emailLogin || pass.empty() || !Connected())
        return 0;
    const std::string ownKey = LowerCase(In(domain));
    const auto ownAliases = ItemKeys(In(aliases));
    const auto ownBindings = DomainBindings(ownKey);
    OdbcStatement st(s.db);
    st.Text(LowerCase(In(user)));
    if (!st.Execute("SELECT domain_key, alias, record, secret FROM kestrova_accounts "
                    "WHERE kind = 0 AND username_key = ?"))
        return StatementFailed();
    std::array<uint8_t, RecordSize> candidate{};
    while (st.Fetch()) {
        const auto key = st.GetText(1);
        const auto alias = st.GetText(2);
        if (!key || !ReadRecordColumns(st, 3, candidate.data()))
            return 0;
        if (RecordText(candidate.data(), Fields::User::Password) != pass)
            continue;
        if (*key == ownKey) {
            const auto theirs = ItemKeys(alias.value_or(""));
            if (!SharesAddress(ownAliases, theirs))
                return 1;
            continue;
        }
        // Domains with their own addresses keep their mailbox names apart.
        if (!ownBindings.empty() && !SharesAddress(ownBindings, DomainBindings(*key)))
            continue;
        return 1;
    }
    return st.Failed() ? StatementFailed() : 0;
}

int32_t DBEmailFile(const uint8_t* connection, const uint8_t* query, uint8_t* fileName, int32_t) {
    Call call;
    const std::string sql = Trim(In(query));
    if (sql.empty())
        return Fail("No query was given for the address list.");
    OdbcConnection source;
    if (!ConnectChecked(source, In(connection)))
        return false;
    OdbcStatement st(source);
    if (!st.Execute(sql))
        return FailDb(source);
    const std::string dir = S().configDir.empty() ? std::string("/tmp/") : S().configDir;
    std::string path = dir + "odbcaddresses-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return Fail("Cannot create a file for the address list in " + dir + " (" +
                    std::strerror(errno) + ").");
    std::string text;
    while (st.Fetch()) {
        const auto value = st.GetText(1);
        if (value && !Trim(*value).empty())
            text += Trim(*value) + "\r\n";
    }
    bool ok = !st.Failed();
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return st.Failed() ? FailDb(source) : Fail("Cannot write the address list " + path + ".");
    }
    Out(fileName, path);
    return 1;
}

} // extern "C"
