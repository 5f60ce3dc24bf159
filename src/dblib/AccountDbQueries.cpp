// Domain and account queries shared by the library's entry points.

#include "dblib/AccountDbInternal.h"
#include "dblib/AccountDbSql.h"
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

// --- domains ------------------------------------------------------------------

std::optional<std::string> DomainEntry(const std::string& key, std::string* bindings) {
    // An empty result with empty error text means the domain is absent, and callers test
    // `S().error` to tell that apart from a failed query.
    constexpr std::string_view sql =
        "SELECT entry, bindings FROM kestrova_domains WHERE domain_key = ?";
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Text(key);
    // The comma operator records the failure and still returns an empty result.
    if (!st.Execute(sql))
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
    // `bindings` is filled before the size check, so it is set even when the entry turns out
    // damaged; a NULL column gives "".
    if (bindings)
        *bindings = list.value_or("");
    if (!entry || entry->size() != EntrySize) {
        Fail("The domain entry of \"" + key + "\" in the database is damaged.");
        return std::nullopt;
    }
    return entry;
}

bool RequireDomain(const std::string& name, const std::string& key) {
    State& s = S();
    // Within a bulk load, a domain that was found once is not queried again. Only successful
    // checks are remembered.
    if (s.bulk && s.bulk->domains.contains(key))
        return true;
    constexpr std::string_view sql = "SELECT COUNT(*) FROM kestrova_domains WHERE domain_key = ?";
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Text(key);
    const auto n = QueryInt(st, sql);
    if (!n)
        return false;
    if (*n == 0)
        return Fail("The domain \"" + name + "\" is not in the account database.");
    if (s.bulk)
        s.bulk->domains.insert(key);
    return true;
}

std::string EntryName(const std::string& entry) {
    // The first byte is the name's length, capped at 91: a length byte of 200 yields 91
    // characters. Callers pass the 96-byte entry.
    const auto n = std::min<std::size_t>(static_cast<uint8_t>(entry[0]), EntryNameCapacity);
    return entry.substr(1, n);
}

// --- accounts -----------------------------------------------------------------

bool WriteAliases(int64_t id, const std::string& domainKey, const std::string& aliasText) {
    {
        // All of the account's rows are removed first, so the list replaces the old one rather
        // than adding to it. The braces end the `del` guard, closing its result before the inserts
        // run.
        constexpr std::string_view sql = "DELETE FROM kestrova_aliases WHERE account_id = ?";
        Prepared del(sql);
        del->Int(id);
        if (!del->Execute(sql))
            return StatementFailed();
    }
    constexpr std::string_view sql =
        "INSERT INTO kestrova_aliases (account_id, domain_key, alias_key) VALUES (?, ?, ?)";
    // ItemKeys lower-cases, sorts and de-duplicates the items, so "A;a" writes one row and an
    // empty list writes none. Each item takes the cached statement again once the previous guard
    // has ended.
    for (const std::string& alias : ItemKeys(aliasText)) {
        Prepared ins(sql);
        ins->Int(id).Text(domainKey).Text(alias);
        if (!ins->Execute(sql))
            return StatementFailed();
    }
    return true;
}

// InList(3) gives "(?, ?, ?)", and InList(0) gives "()".
std::string InList(std::size_t n) {
    std::string out = "(";
    for (std::size_t i = 0; i < n; ++i)
        out += i ? ", ?" : "?";
    return out + ")";
}

// The bindings of a domain as a list, lower-cased.
std::vector<std::string> DomainBindings(const std::string& key) {
    std::string bindings;
    // A missing domain and a failed query both give an empty list; only the error text tells them
    // apart.
    if (!DomainEntry(key, &bindings))
        return {};
    return ItemKeys(bindings);
}

// This compares items as exact strings, which DomainBindings has lower-cased. If either list is
// empty the result is false.
bool SharesAddress(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end())
            return true;
    return false;
}

// Reads the next page of a listing: the rows themselves, so that a listing
// costs one statement per page rather than one per account, and pages that
// grow as the listing goes on, so that a long one costs few.
bool FetchListingBatch(Listing& listing) {
    // PostgreSQL's page text compares rows as a tuple and needs the domain key a second time (the
    // third bind below).
    const bool rowCompare = S().db.GetDialect() == Dialect::PostgreSQL;
    const std::string sql =
        sql::ListingPage(listing.filter, listing.pageRows, listing.firstOffset, rowCompare);
    // The offset shapes only this page's statement; later pages start after `lastId` alone.
    listing.firstOffset = 0;
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Text(listing.domainKey).Int(listing.lastId);
    if (rowCompare)
        st.Text(listing.domainKey);
    if (!st.Execute(sql))
        return StatementFailed();
    int rows = 0;
    while (st.Fetch()) {
        ListedRow row;
        // A NULL id or a failed read ends the page early. The Failed check after the loop then
        // reports a failure.
        const auto id = st.GetInt(1);
        if (!id)
            break;
        row.id = *id;
        row.stored = st.GetBlob(2);
        row.secret = st.GetBlob(3);
        if (st.Failed())
            break;
        // `lastId` follows each row, so the next page starts after the last account delivered,
        // even if accounts were added or removed meanwhile.
        listing.lastId = row.id;
        listing.pending.push_back(std::move(row));
        ++rows;
    }
    if (st.Failed())
        return StatementFailed();
    // A short page means the end: with `pageRows` 50 and 37 rows fetched, the listing is
    // exhausted.
    listing.exhausted = rows < listing.pageRows;
    listing.pageRows = sql::ListingPageAfter(listing.pageRows);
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
        // Inside quotes, every character up to the closing quote is skipped, so "name = 'a;b'"
        // passes. A doubled quote closes and reopens the quotation, which leaves the state right.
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
    // `why` is only written when the condition is refused.
    if (quote || depth != 0) {
        why = quote ? "leaves a quotation open" : "leaves a parenthesis open";
        return false;
    }
    return true;
}

uint32_t CursorListing(const uint8_t* cursor) {
    uint32_t id = 0;
    // The four slot bytes are copied in the machine's own byte order.
    std::memcpy(&id, cursor + CursorSlotOffset, sizeof id);
    return id;
}

void SetI32(uint8_t* p, int64_t value) {
    // The value is cut to 32 bits and written least significant byte first: 0x01020304 becomes 04
    // 03 02 01, and -1 becomes FF FF FF FF.
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(value));
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace kestrova::accountdb
