// The account database library's entry points for accounts: save, load,
// delete, find, list and log in.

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

using namespace kestrova::accountdb;
using kestrova::LowerCase;
using kestrova::Trim;

extern "C" {

// Stores one account record: position -1 adds a new account, whose id comes from the account
// counter, and a position of 0 or more replaces that account's row only if it lies in the given
// domain. The record is protected before either path, so the password sealing fails before
// anything is written. Fail stores the message and returns false, which the int32 result turns
// into 0.
int32_t DBSaveUsers(const uint8_t* domain, const uint8_t* record, int32_t position) {
    // A new account of a bulk load waits for the next many-row write.
    Call call(position != -1);
    if (record == nullptr)
        return Fail("No account record was given.");
    const std::string name = In(domain);
    const std::string key = LowerCase(name);
    if (position < -1)
        return Fail("There is no account position " + std::to_string(position) + ".");
    std::string stored;
    std::optional<std::string> secret;
    // Protect fails only when the password key cannot be loaded; Key has already recorded the
    // error.
    if (!Protect(record, stored, secret))
        return 0;
    const uint8_t kind = record[0];
    // Only user records (kind 0) get a user name, so the mailbox lookups, which also filter on
    // kind = 0, never match other kinds.
    const std::string username = kind == 0 ? RecordText(record, Fields::User::Username) : "";
    const std::string alias = RecordText(record, Fields::Common::Alias);
    // Only new accounts take the bulk path; an update during a bulk load still runs its own
    // transaction.
    if (position == -1 && S().bulk) {
        if (!Connected())
            return 0;
        BulkRow row;
        row.domainKey = key;
        row.kind = kind;
        row.username = username;
        row.alias = alias;
        row.secret = std::move(secret);
        row.stored = std::move(stored);
        return BulkSave(name, std::move(row));
    }
    // The domain check, the row write and the alias rows all run inside one InTransaction call.
    return InTransaction([&] {
        if (!RequireDomain(name, key))
            return false;
        int64_t id = position;
        constexpr std::string_view insert =
            "INSERT INTO kestrova_accounts (domain_key, kind, username, username_key, alias, "
            "secret, record, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
        constexpr std::string_view update =
            "UPDATE kestrova_accounts SET domain_key = ?, kind = ?, username = ?, "
            "username_key = ?, alias = ?, secret = ?, record = ? WHERE id = ? AND domain_key = ?";
        // Both texts take the same first seven parameters, so they are bound before the branch;
        // each branch then binds its remaining WHERE or id values.
        Prepared prepared(position == -1 ? insert : update);
        OdbcStatement& st = *prepared;
        st.Text(key).Int(kind).Text(username).Text(LowerCase(username)).Text(alias);
        // The secret is null when protection is off or the record's kind has no password field.
        if (secret)
            st.Blob(reinterpret_cast<const uint8_t*>(secret->data()), secret->size());
        else
            st.NullBlob();
        st.Blob(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
        // The counter is raised first and then read in the same transaction, so the new id is the
        // raised value: a counter of 41 becomes 42 and the account gets id 42. The inner block
        // releases the update's cached statement before the read.
        if (position == -1) {
            {
                constexpr std::string_view bump =
                    "UPDATE kestrova_counters SET value = value + 1 WHERE name = 'account'";
                Prepared counter(bump);
                if (!counter->Execute(bump))
                    return StatementFailed();
            }
            constexpr std::string_view read =
                "SELECT value FROM kestrova_counters WHERE name = 'account'";
            Prepared counter(read);
            const auto next = QueryInt(*counter, read);
            // QueryInt records an error only when a statement failed, so an empty error here means
            // the counter row returned nothing.
            if (!next)
                return S().error.empty() ? Fail("The account counter is missing from the "
                                                "database: create the tables again.")
                                         : false;
            id = *next;
            st.Int(id);
            if (!st.Execute(insert))
                return StatementFailed();
        } else {
            // Matching on the domain key as well means a position from another domain updates no
            // row and is reported below as missing.
            st.Int(id).Text(key);
            if (!st.Execute(update))
                return StatementFailed();
            if (st.RowCount() == 0)
                return Fail("There is no account at position " + std::to_string(position) +
                            " in the domain \"" + name + "\".");
        }
        // The alias rows are written again for this id, whether the account is new or updated.
        return WriteAliases(id, key, alias);
    });
}

// Copies one account into the caller's record. With an empty domain, LoadRecord looks the position
// up in every domain; otherwise it looks only in the lowercased domain.
int32_t DBGetUsers(const uint8_t* domain, uint8_t* record, int32_t position) {
    Call call;
    if (!Connected() || record == nullptr)
        return 0;
    bool found = false;
    // A false result is a statement or damage error; a missing row comes back as found == false.
    if (!LoadRecord(position, LowerCase(In(domain)), record, found))
        return 0;
    if (!found)
        return Fail("There is no account at position " + std::to_string(position) +
                    " in the domain \"" + In(domain) + "\".");
    return 1;
}

// Alias rows are deleted before the account row, and they are deleted even when no account has
// that position, which then fails the call.
int32_t DBDeleteUsers(int32_t position) {
    Call call;
    return InTransaction([&] {
        {
            constexpr std::string_view sql = "DELETE FROM kestrova_aliases WHERE account_id = ?";
            Prepared aliases(sql);
            aliases->Int(position);
            if (!aliases->Execute(sql))
                return StatementFailed();
        }
        constexpr std::string_view sql = "DELETE FROM kestrova_accounts WHERE id = ?";
        Prepared prepared(sql);
        OdbcStatement& st = *prepared;
        st.Int(position);
        if (!st.Execute(sql))
            return StatementFailed();
        if (st.RowCount() == 0)
            return Fail("There is no account at position " + std::to_string(position) + ".");
        return true;
    });
}

// Gives the lowest account id in the domain that holds any of the listed aliases, or -1. The
// domain key is bound first, then one value per item.
int32_t DBGetUsersIndex(const uint8_t* domain, const uint8_t* aliases) {
    Call call;
    // ItemKeys lowercases, sorts and removes duplicates, so "Info;INFO" binds one value and equal
    // sets produce the same statement text.
    const auto items = ItemKeys(In(aliases));
    if (items.empty() || !Connected())
        return -1;
    const std::string sql =
        "SELECT MIN(account_id) FROM kestrova_aliases WHERE domain_key = ? AND alias_key IN " +
        InList(items.size());
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Text(LowerCase(In(domain)));
    for (const auto& item : items)
        st.Text(item);
    const auto id = QueryInt(st, sql);
    return id ? static_cast<int32_t>(*id) : -1;
}

// Opens a listing: it checks the condition, counts the matching rows and stores a Listing in the
// shared state under a new id written into the cursor. No rows are read here; DBNextUser fetches
// them in batches.
int32_t DBInitUsers(const uint8_t* domain, uint8_t* cursor, int32_t, int32_t skip,
                    const uint8_t* filter) {
    Call call;
    if (cursor == nullptr)
        return Fail("No listing cursor was given.");
    const std::string name = In(domain);
    const std::string condition = Trim(In(filter));
    // The condition is pasted into the SQL text, so anything other than one condition is refused
    // before it is run.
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
    // A negative skip is treated as 0.
    listing.firstOffset = std::max(skip, 0);
    State& s = S();
    const uint32_t id = s.nextListing++;
    // When the counter wraps to 0 it restarts at 1, so the zero that DBDoneUsers writes into a
    // closed cursor's slot is not handed out after a wrap.
    if (s.nextListing == 0)
        s.nextListing = 1;
    s.listings[id] = std::move(listing);
    cursor[CursorOpenOffset] = 1;
    std::memcpy(cursor + CursorSlotOffset, &id, sizeof id);
    // The position stays -1 until the first row is read.
    SetI32(cursor + CursorPositionOffset, -1);
    SetI32(cursor + CursorTotalOffset, *total);
    // The whole field is cleared first, so no bytes of a longer earlier name remain after the
    // length-prefixed new one.
    std::fill_n(cursor + CursorDomainOffset, CursorDomainCapacity + 1, 0);
    Out(cursor + CursorDomainOffset, name, CursorDomainCapacity);
    return 1;
}

// Returns 0 when a row was placed in the cursor and 1 at the end of the listing or on any error.
// The record is unpacked into the cursor's own first bytes.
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
            // An exhausted listing runs no further statement, and a fetch can still return an
            // empty batch, which also ends the listing.
            if (listing.exhausted || !FetchListingBatch(listing))
                return 1;
            if (listing.pending.empty())
                return 1;
        }
        const ListedRow row = std::move(listing.pending.front());
        listing.pending.pop_front();
        // A damaged row ends the listing with an error, with no attempt to skip to the next row.
        if (!Unprotect(row.stored, row.secret, cursor))
            return 1;
        SetI32(cursor + CursorPositionOffset, row.id);
        return 0;
    }
}

// Removes the listing from the shared state and clears the cursor's slot and open flag. The mutex
// is taken directly here, not through Call.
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
    Prepared prepared(sql::RecordByAlias);
    OdbcStatement& st = *prepared;
    st.Text(LowerCase(Trim(text.substr(at + 1)))).Text(LowerCase(Trim(text.substr(0, at))));
    if (!st.Execute(sql::RecordByAlias))
        return StatementFailed();
    // Finding no row returns 0 with no error set.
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
        std::string_view sql;
        std::vector<std::string> values;
    };
    std::vector<Pass> passes;
    if (!loginDomain.empty())
        passes.push_back(
            {sql::MailboxInDomain, {loginDomain, loginDomain, local, loginDomain, local}});
    if (loginDomain.empty() || !s.emailLogin)
        passes.push_back({sql::MailboxByName, {local}});

    std::array<uint8_t, RecordSize> candidate{};
    for (const Pass& p : passes) {
        Prepared prepared(p.sql);
        OdbcStatement& st = *prepared;
        for (const auto& v : p.values)
            st.Text(v);
        if (!st.Execute(p.sql))
            return StatementFailed();
        while (st.Fetch()) {
            const auto key = st.GetText(1);
            if (!key || !ReadRecordColumns(st, 2, candidate.data()))
                return 0;
            const auto bindingList = st.GetText(4);
            const auto entry = st.GetBlob(5);
            if (st.Failed())
                return StatementFailed();
            // A nonzero AnyPassword byte accepts the account without comparing the password.
            const bool any = candidate[Fields::User::AnyPassword.offset] != 0;
            if (!any && RecordText(candidate.data(), Fields::User::Password) != pass)
                continue;
            // An empty binding list, or no connecting address, lets the account through; otherwise
            // the address must be one of the domain's bindings.
            if (!address.empty()) {
                const auto bindings = ItemKeys(bindingList.value_or(""));
                if (!bindings.empty() &&
                    std::find(bindings.begin(), bindings.end(), address) == bindings.end())
                    continue;
            }
            // Rows are unpacked into candidate, so the caller's record changes only on a match.
            std::memcpy(record, candidate.data(), RecordSize);
            // The domain output gets the entry's name when the entry blob is exactly EntrySize
            // bytes, and the domain key otherwise.
            Out(domain, entry && entry->size() == EntrySize ? EntryName(*entry) : *key);
            return 1;
        }
        if (st.Failed())
            return StatementFailed();
    }
    return 0;
}

// Returns 1 when none of the aliases exist in the domain, an empty list included, and 0 when one
// does or on error.
int32_t DBCheckNewAlias(const uint8_t* domain, const uint8_t* aliases) {
    Call call;
    const auto items = ItemKeys(In(aliases));
    if (items.empty())
        return 1;
    if (!Connected())
        return 0;
    const std::string sql =
        "SELECT COUNT(*) FROM kestrova_aliases WHERE domain_key = ? AND alias_key IN " +
        InList(items.size());
    Prepared prepared(sql);
    OdbcStatement& st = *prepared;
    st.Text(LowerCase(In(domain)));
    for (const auto& item : items)
        st.Text(item);
    const auto n = QueryInt(st, sql);
    return n && *n == 0 ? 1 : 0;
}

// Returns 1 when another user with this user name and the same password would clash. With email
// log-in or an empty password nothing can clash, so it returns 0.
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
    Prepared prepared(sql::UsersByName);
    OdbcStatement& st = *prepared;
    st.Text(LowerCase(In(user)));
    if (!st.Execute(sql::UsersByName))
        return StatementFailed();
    std::array<uint8_t, RecordSize> candidate{};
    while (st.Fetch()) {
        const auto key = st.GetText(1);
        const auto alias = st.GetText(2);
        if (!key || !ReadRecordColumns(st, 3, candidate.data()))
            return 0;
        if (RecordText(candidate.data(), Fields::User::Password) != pass)
            continue;
        // In the same domain, a row counts as a clash only when SharesAddress finds nothing shared
        // between its aliases and the given ones.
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

// Runs the given query on a separate, checked connection and writes each trimmed, non-empty
// first-column value as a CRLF-ended line. The text goes to a new file whose path is returned in
// fileName.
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
    // The file name is appended directly, so configDir is expected to end with '/'.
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
    // The text goes out in one write; a short write counts as a failure.
    ok = ok && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    // On any failure the file is removed, so no partial list is left behind and its path is not
    // returned.
    if (!ok) {
        ::unlink(path.c_str());
        return st.Failed() ? FailDb(source) : Fail("Cannot write the address list " + path + ".");
    }
    Out(fileName, path);
    return 1;
}

} // extern "C"
