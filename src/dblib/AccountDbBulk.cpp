// Bulk loading: the conversion into the database writes its accounts in one
// transaction, many rows per INSERT, instead of one transaction (counter,
// read back, insert, aliases) per account.

#include "dblib/AccountDbInternal.h"
#include "support/Strings.h"

#include <string>
#include <string_view>
#include <vector>

using namespace kestrova::accountdb;

namespace kestrova::accountdb {

namespace {

// Rows held back before they are written.
constexpr std::size_t BulkHoldBack = 1000;

// Rows of one INSERT: within SQLite's oldest limit of 999 parameters (8 a
// row); PostgreSQL takes up to 65535.
std::size_t AccountRowsPerStatement() {
    return S().db.GetDialect() == Dialect::PostgreSQL ? 500 : 120;
}
std::size_t AliasRowsPerStatement() {
    return S().db.GetDialect() == Dialect::PostgreSQL ? 1000 : 330;
}

std::string ManyRows(std::string_view head, std::string_view row, std::size_t rows) {
    std::string sql(head);
    sql.reserve(head.size() + rows * (row.size() + 2));
    for (std::size_t i = 0; i < rows; ++i) {
        sql += i ? ", " : " ";
        sql += row;
    }
    return sql;
}

bool InsertAccounts(const std::vector<BulkRow>& rows, std::size_t from, std::size_t count) {
    const std::string sql = ManyRows("INSERT INTO kestrova_accounts (id, domain_key, kind, "
                                     "username, username_key, alias, secret, record) VALUES",
                                     "(?, ?, ?, ?, ?, ?, ?, ?)", count);
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    for (std::size_t i = from; i < from + count; ++i) {
        const BulkRow& r = rows[i];
        st.Int(r.id).Text(r.domainKey).Int(r.kind).Text(r.username).Text(LowerCase(r.username));
        st.Text(r.alias);
        if (r.secret)
            st.Blob(reinterpret_cast<const uint8_t*>(r.secret->data()), r.secret->size());
        else
            st.NullBlob();
        st.Blob(reinterpret_cast<const uint8_t*>(r.stored.data()), r.stored.size());
    }
    return st.Execute(sql) || StatementFailed();
}

struct AliasRow {
    int64_t id;
    const std::string* domainKey;
    std::string alias;
};

bool InsertAliases(const std::vector<AliasRow>& rows, std::size_t from, std::size_t count) {
    const std::string sql =
        ManyRows("INSERT INTO kestrova_aliases (account_id, domain_key, alias_key) VALUES",
                 "(?, ?, ?)", count);
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    for (std::size_t i = from; i < from + count; ++i)
        st.Int(rows[i].id).Text(*rows[i].domainKey).Text(rows[i].alias);
    return st.Execute(sql) || StatementFailed();
}

// The load could not go on: what it wrote is rolled back.
void AbandonBulk() {
    State& s = S();
    if (s.bulk && s.db.IsConnected())
        s.db.Rollback();
    s.bulk.reset();
}

} // namespace

bool FlushBulk() {
    State& s = S();
    if (!s.bulk || s.bulk->rows.empty())
        return true;
    BulkLoad& bulk = *s.bulk;
    const std::vector<BulkRow> rows = std::move(bulk.rows);
    bulk.rows.clear();
    if (bulk.failed)
        return false;
    std::vector<AliasRow> aliases;
    for (const BulkRow& r : rows)
        for (std::string& item : ItemKeys(r.alias))
            aliases.push_back({r.id, &r.domainKey, std::move(item)});
    bool ok = true;
    for (std::size_t from = 0, step = AccountRowsPerStatement(); ok && from < rows.size();
         from += step)
        ok = InsertAccounts(rows, from, std::min(step, rows.size() - from));
    for (std::size_t from = 0, step = AliasRowsPerStatement(); ok && from < aliases.size();
         from += step)
        ok = InsertAliases(aliases, from, std::min(step, aliases.size() - from));
    if (!ok && s.bulk)
        s.bulk->failed = true;
    return ok;
}

bool BulkSave(const std::string& domainName, BulkRow row) {
    State& s = S();
    if (s.bulk->failed)
        return Fail("The database refused an earlier account of this conversion: nothing of it "
                    "is kept.");
    if (!RequireDomain(domainName, row.domainKey))
        return false;
    row.id = ++s.bulk->lastId;
    s.bulk->rows.push_back(std::move(row));
    if (s.bulk->rows.size() >= BulkHoldBack)
        return FlushBulk();
    return true;
}

} // namespace kestrova::accountdb

extern "C" {

int32_t DBBeginBulk() {
    Call call;
    State& s = S();
    if (s.bulk)
        return Fail("A bulk load is open already.");
    if (!Connected())
        return 0;
    if (!s.db.Begin())
        return StatementFailed();
    s.bulk.emplace();
    // The UPDATE takes the counter's row for the whole load, so that another
    // process that adds an account meanwhile waits instead of taking the same
    // positions.
    OdbcStatement counter(s.db);
    const bool locked =
        Exec("UPDATE kestrova_counters SET value = value WHERE name = 'account'") && s.bulk;
    const auto last =
        locked ? QueryInt(counter, "SELECT value FROM kestrova_counters WHERE name = 'account'")
               : std::nullopt;
    if (!last || !s.bulk) {
        if (locked && S().error.empty())
            Fail("The account counter is missing from the database: create the tables again.");
        AbandonBulk();
        return 0;
    }
    s.bulk->lastId = *last;
    return 1;
}

int32_t DBEndBulk(int32_t commit) {
    Call call(false);
    State& s = S();
    if (!s.bulk)
        return Fail("No bulk load is open.");
    if (!commit) {
        AbandonBulk();
        return 1;
    }
    if (s.bulk->failed) {
        AbandonBulk();
        return Fail("The database refused a part of the bulk load: nothing of it is kept.");
    }
    bool ok = FlushBulk() && s.bulk;
    if (ok) {
        OdbcStatement counter(s.db);
        counter.Int(s.bulk->lastId);
        ok = counter.Execute("UPDATE kestrova_counters SET value = ? WHERE name = 'account'") ||
             StatementFailed();
    }
    // The lookups need their indexes, and PostgreSQL's planner needs to know
    // how many rows it now holds: without statistics it reads whole tables.
    ok = ok && s.bulk && CreateLookupIndexes();
    if (ok && s.bulk && s.db.GetDialect() == Dialect::PostgreSQL)
        ok = Exec("ANALYZE kestrova_accounts") && Exec("ANALYZE kestrova_aliases") &&
             Exec("ANALYZE kestrova_domains");
    if (!ok || !s.bulk) {
        AbandonBulk();
        return 0;
    }
    s.bulk.reset();
    if (!s.db.Commit())
        return StatementFailed();
    return 1;
}

} // extern "C"
