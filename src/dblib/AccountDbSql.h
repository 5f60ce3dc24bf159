#pragma once
// The statements of the library's lookups, each answered from an index: the
// library runs them, and the tests ask the database's planner about them.

#include <string>
#include <string_view>

namespace kestrova::accountdb::sql {

// An account by its position, within its domain.
inline constexpr std::string_view RecordByPosition =
    "SELECT record, secret FROM kestrova_accounts WHERE id = ? AND domain_key = ?";
// An account by its position alone.
inline constexpr std::string_view RecordById =
    "SELECT record, secret FROM kestrova_accounts WHERE id = ?";
// The first account of a domain that holds an alias (domain, alias).
inline constexpr std::string_view RecordByAlias =
    "SELECT a.record, a.secret FROM kestrova_accounts a WHERE a.id = "
    "(SELECT MIN(account_id) FROM kestrova_aliases WHERE domain_key = ? AND alias_key = ?)";
// The users of a log-in's domain that have the log-in's name as user name or
// as an alias (domain, domain, name, domain, name); two indexed lookups joined,
// where one condition with OR would read the whole domain.
inline constexpr std::string_view MailboxInDomain =
    "SELECT a.domain_key, a.record, a.secret, d.bindings, d.entry FROM kestrova_accounts a "
    "JOIN kestrova_domains d ON d.domain_key = a.domain_key WHERE a.kind = 0 AND "
    "a.domain_key = ? AND a.id IN (SELECT id FROM kestrova_accounts WHERE domain_key = ? AND "
    "username_key = ? UNION SELECT account_id FROM kestrova_aliases WHERE domain_key = ? AND "
    "alias_key = ?) ORDER BY a.id";
// The users of every domain with a user name, in the order of the domain
// table (name).
inline constexpr std::string_view MailboxByName =
    "SELECT a.domain_key, a.record, a.secret, d.bindings, d.entry FROM kestrova_accounts a "
    "JOIN kestrova_domains d ON d.domain_key = a.domain_key WHERE a.kind = 0 AND "
    "a.username_key = ? ORDER BY d.ordinal, a.id";
// The users of every domain with a user name, for the mailbox clash (name).
inline constexpr std::string_view UsersByName =
    "SELECT domain_key, alias, record, secret FROM kestrova_accounts "
    "WHERE kind = 0 AND username_key = ?";

// The rows of a listing's first page, enough for a window's worth; each page
// after it is twice the one before, up to the largest. A whole listing of a
// large domain then costs a few dozen statements: on a server each is a
// round trip and a wait for the server's turn on the processor, which cost
// more than the rows themselves at 500 a page. The largest keeps a page of
// records kept whole (an older database) to a few tens of megabytes.
inline constexpr int FirstListingPage = 500;
inline constexpr int LargestListingPage = 4000;
inline constexpr int ListingPageAfter(int rows) {
    return rows >= LargestListingPage / 2 ? LargestListingPage : rows * 2;
}

// One page of a domain's listing after a position, with the rows a search
// condition lets through; `rows` at most, the first `skip` of them left out.
// With `rowCompare` (PostgreSQL) the values are (domain, last position,
// domain): the page starts where the pair (domain, position) passes the last
// one and ends with the domain, conditions only the (domain_key, id) index
// answers. With "id > ?" a generic plan may walk every position of the table
// in the primary key's order and drop the other domains' rows one by one; and
// next to "domain_key = ?" the server starts the index scan at the domain's
// first row and reads past every row listed before, so a page late in a large
// domain costs as much as the whole domain up to it. SQLite reads that index
// for "domain_key = ? AND id > ?" (domain, last position) but not for the
// row comparison, where it would read the whole domain for every page.
inline std::string ListingPage(std::string_view condition, int rows, long long skip,
                               bool rowCompare) {
    std::string text = "SELECT id, record, secret FROM kestrova_accounts WHERE ";
    text +=
        rowCompare ? "(domain_key, id) > (?, ?) AND domain_key <= ?" : "domain_key = ? AND id > ?";
    if (!condition.empty())
        text += " AND (" + std::string(condition) + ")";
    text += " ORDER BY domain_key, id LIMIT " + std::to_string(rows);
    if (skip > 0)
        text += " OFFSET " + std::to_string(skip);
    return text;
}

} // namespace kestrova::accountdb::sql
