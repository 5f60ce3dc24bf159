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
//                     while it is protected; kept packed when that is
//                     shorter: RecordPacking)
//   kestrova_aliases  one row per item of an account's alias list, lower-cased
//   kestrova_counters the last position handed out
//   kestrova_log      database logging (DBCreateLogTables)

#include "dblib/AccountDbInternal.h"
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

using namespace kestrova::accountdb;
using kestrova::LowerCase;
using kestrova::Trim;

namespace kestrova::accountdb {

// The indexes every lookup, log-in and listing reads from. Created where they
// are missing, so that Create Indexes on a database that has them (after a
// conversion made them) succeeds.
bool CreateLookupIndexes() {
    return Exec("CREATE INDEX IF NOT EXISTS kestrova_accounts_domain ON kestrova_accounts "
                "(domain_key, id)") &&
           Exec("CREATE INDEX IF NOT EXISTS kestrova_accounts_username ON kestrova_accounts "
                "(username_key, domain_key)") &&
           Exec("CREATE INDEX IF NOT EXISTS kestrova_aliases_lookup ON kestrova_aliases "
                "(domain_key, alias_key, account_id)") &&
           Exec("CREATE INDEX IF NOT EXISTS kestrova_aliases_account ON kestrova_aliases "
                "(account_id)") &&
           Exec("CREATE INDEX IF NOT EXISTS kestrova_domains_ordinal ON kestrova_domains "
                "(ordinal)");
}

} // namespace kestrova::accountdb

extern "C" {

// A different text drops every open listing and closes the connection, which also rolls back an
// open bulk load. Setting the same text again keeps the connection and the listings as they are.
void DBSetConnection(const uint8_t* connection) {
    Call call;
    State& s = S();
    const std::string text = In(connection);
    if (text != s.connection) {
        s.listings.clear();
        Disconnect();
        s.connection = text;
    }
}

// This takes only the mutex, not a Call. It therefore neither clears the error text nor writes the
// rows a bulk load holds back.
void DBGetConnection(uint8_t* connection) {
    std::lock_guard lock(S().mutex);
    Out(connection, S().connection);
}

// The text is tried on a probe connection of its own, so the library's connection `S().db` and its
// listings are left alone. A blank text or the placeholder is refused before any driver is loaded.
// The result is 1 only when "SELECT 1" runs, and 0 otherwise with the error text set.
int32_t DBCheckConnection(const uint8_t* connection) {
    Call call;
    const std::string text = In(connection);
    if (Trim(text).empty() || text == PlaceholderConnection)
        return Fail("No account database connection is set: enter the connection text "
                    "(DSN;username;password, or a driver connection string).");
    // The probe is closed when it goes out of scope at the end of the function, whatever the
    // outcome.
    OdbcConnection probe;
    if (!ConnectChecked(probe, text))
        return false;
    OdbcStatement st(probe);
    if (!st.Execute("SELECT 1"))
        return FailDb(probe);
    return 1;
}

// This must not go through a Call: Call clears `S().error` first, so the text would always come
// back empty.
void DBGetErrorString(uint8_t* text) {
    std::lock_guard lock(S().mutex);
    Out(text, S().error);
}

// Nonzero means on. The flag only changes what later calls do.
void DBSetEmailLogin(int32_t on) {
    Call call;
    S().emailLogin = on != 0;
}

void DBSetPasswordEncryption(int32_t on) {
    Call call;
    S().protectPasswords = on != 0;
}

// A trailing '/' is added so that file names can be appended directly, e.g. "/etc/kestrova"
// becomes "/etc/kestrova/". An empty path stays empty.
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

// This uses the bare mutex rather than a Call, so rows a bulk load still holds back are not
// written. Disconnect then rolls the load back with everything it wrote.
void DBDoneConnection() {
    std::lock_guard lock(S().mutex);
    S().listings.clear();
    Disconnect();
}

// The two arguments are ignored. The tables are created without IF NOT EXISTS, so on a database
// that has them the first CREATE fails and InTransaction rolls back.
int32_t DBCreateTables(int32_t, int32_t) {
    Call call;
    // Statements prepared for the tables as they were are prepared again.
    S().statements.clear();
    return InTransaction([] {
        // The binary column type comes from BlobType and is used for the entry, secret and record
        // columns.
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
    // Statements prepared for the tables as they were are prepared again.
    S().statements.clear();
    return InTransaction([] {
        // Aliases and accounts go before domains and counters. IF EXISTS lets this succeed on a
        // database missing some or all of the tables. The log table is left for DBDropLogTables.
        return Exec("DROP TABLE IF EXISTS kestrova_aliases") &&
               Exec("DROP TABLE IF EXISTS kestrova_accounts") &&
               Exec("DROP TABLE IF EXISTS kestrova_domains") &&
               Exec("DROP TABLE IF EXISTS kestrova_counters");
    });
}

int32_t DBAddIndexes(int32_t, int32_t) {
    Call call;
    // Statements prepared for the tables as they were are prepared again.
    S().statements.clear();
    // CreateLookupIndexes only adds missing indexes, so running this twice succeeds.
    return InTransaction([] { return CreateLookupIndexes(); });
}

int32_t DBRemoveIndexes(int32_t, int32_t) {
    Call call;
    // Statements prepared for the tables as they were are prepared again.
    S().statements.clear();
    return InTransaction([] {
        // These are the same five indexes that CreateLookupIndexes makes. IF EXISTS makes dropping
        // them again succeed.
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
        // There is no IF NOT EXISTS here, so a second call fails while the log table exists.
        return Exec("CREATE TABLE kestrova_log (logged_at VARCHAR(32) NOT NULL, "
                    "service INTEGER NOT NULL, line VARCHAR(1024) NOT NULL)") &&
               Exec("CREATE INDEX kestrova_log_time ON kestrova_log (logged_at)");
    });
}

int32_t DBDropLogTables(int32_t) {
    Call call;
    return InTransaction([] { return Exec("DROP TABLE IF EXISTS kestrova_log"); });
}

// -1 covers both no connection and a failed query, so a 0 always means a readable, empty domain
// table.
int32_t DBGetDomainCount() {
    Call call;
    if (!Connected())
        return -1;
    OdbcStatement st(S().db);
    const auto n = QueryInt(st, "SELECT COUNT(*) FROM kestrova_domains");
    return n ? static_cast<int32_t>(*n) : -1;
}

// `entries` must hold `count` * 96 bytes. Entries come in ordinal order, so the primary domain is
// first. With 5 domains and count 3, the result is 3. Every failure returns 0, including a damaged
// entry after some were copied, and only the error text tells that apart from no domains.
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
    // Fetch returning false means either the end of the rows or an error; Failed tells the two
    // apart.
    if (st.Failed())
        return StatementFailed();
    return filled;
}

int32_t DBAddDomain(const uint8_t* name) {
    Call call;
    // The name is trimmed, while the key is lower-cased. "Example.COM" and "example.com" therefore
    // share one key, and the second of them is refused as a duplicate.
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
        // The new domain goes after the largest ordinal: with ordinals 0, 1 and 4 it gets 5. On an
        // empty table COALESCE gives -1, so the first domain gets ordinal 0 and becomes primary.
        const auto top = QueryInt(last, "SELECT COALESCE(MAX(ordinal), -1) FROM kestrova_domains");
        // An empty result counts as an error only when it left error text; otherwise the -1
        // fallback is used.
        if (!top && !S().error.empty())
            return false;
        // The entry is zeroed, so its four binding marks are 0, matching the empty bindings text.
        // EntryName reads the name back as a length byte followed by up to 91 characters.
        std::array<uint8_t, EntrySize> entry{};
        Out(entry.data(), text, EntryNameCapacity);
        OdbcStatement ins(S().db);
        ins.Text(key).Int(top.value_or(-1) + 1).Text("").Blob(entry.data(), entry.size());
        return ins.Execute("INSERT INTO kestrova_domains (domain_key, ordinal, bindings, entry) "
                           "VALUES (?, ?, ?, ?)") ||
               StatementFailed();
    });
}

// Unlike DBAddDomain, the name is not trimmed. The domain's aliases and accounts are removed with
// it in one transaction. The counter is not lowered, so the removed accounts' positions are not
// handed out again.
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
        // No ordinal and no error text means no row matched, which gets its own message; otherwise
        // the query's error stands.
        if (!ordinal)
            return S().error.empty()
                       ? Fail("The domain \"" + text + "\" is not in the account database.")
                       : false;
        OdbcStatement first(S().db);
        const auto top = QueryInt(first, "SELECT MIN(ordinal) FROM kestrova_domains");
        if (!top)
            return false;
        // The domain is primary already, so nothing is written.
        if (*top == *ordinal)
            return true;
        // This swaps two ordinals. With the primary at 0 and the domain at 3, the primary's row
        // first becomes 3, then the domain's row (found by key, since two rows now hold 3) becomes
        // 0. Doing the second update by ordinal instead would move both rows back.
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
    // Only the new name is trimmed; the old one must match its key as given.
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
        // A rename that only changes letter case keeps the same key, so the duplicate check is
        // skipped for it.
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
        // This clears the length byte and the 91 name bytes so that a shorter new name leaves no
        // tail of the old one. The four binding marks from EntryBindOffset on are kept.
        std::fill_n(bytes.begin(), EntryNameCapacity + 1, 0);
        Out(bytes.data(), to, EntryNameCapacity);
        OdbcStatement upd(S().db);
        upd.Text(toKey).Blob(bytes.data(), bytes.size()).Text(fromKey);
        if (!upd.Execute(
                "UPDATE kestrova_domains SET domain_key = ?, entry = ? WHERE domain_key = ?"))
            return StatementFailed();
        // Accounts and aliases follow the domain to its new key; their records themselves are not
        // rewritten.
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
    // The list is stored as given after trimming, with no check of its items. DomainBindings
    // lower-cases it when it is read.
    const std::string list = Trim(In(bindings));
    return InTransaction([&] {
        auto entry = DomainEntry(key);
        if (!entry)
            return S().error.empty()
                       ? Fail("The domain \"" + text + "\" is not in the account database.")
                       : false;
        // The four marks in the entry record only whether any binding is set: 255 each for a
        // non-empty list, 0 for an empty one.
        const uint8_t mark = list.empty() ? 0 : 255;
        std::fill_n(entry->begin() + EntryBindOffset, 4, static_cast<char>(mark));
        OdbcStatement st(S().db);
        st.Text(list).Blob(reinterpret_cast<const uint8_t*>(entry->data()), EntrySize).Text(key);
        return st.Execute(
                   "UPDATE kestrova_domains SET bindings = ?, entry = ? WHERE domain_key = ?") ||
               StatementFailed();
    });
}

} // extern "C"
