#pragma once
// The account operations of the store over one installation: list a domain's
// accounts, find one by address, find its position, save, delete, check an
// alias or a mailbox/password pair for clashes, count users, authenticate a
// login, keep the activity file, and read, write and delete remote accounts.
//
// Domains are named as the domain table names them, without regard to letter
// case (DomainTable::FindDomainIndex); the files are those of the table's
// spelling. Operations that the store access layer names by index take the
// index of the domain table.
//
// The file storage modes (account storage type 0 and 1) work on users.cfg and
// remote.cfg (AccountFile.h). Writes run under the installation's lock
// (InstallationLock.h) and the AccountFiles process lock; a removal writes
// the remaining records to a temporary file and renames it over the old one,
// so readers always see a whole file. In the database storage mode (type 2)
// the operations on domain accounts go through AccountDatabase.h and fail
// there, clearly, for as long as this build cannot reach the library; they
// never act on the files instead. Remote accounts are files in every mode.
//
// After a change of a domain's accounts the installation's account cache
// forgets that domain, and, while "Shared Address Book (LDAP User
// Synchronization)" is on, the change is handed to the directory
// synchronisation hook (StoreHooks::syncAccountToDirectory). After a change of
// remote.cfg the POP3 service is told to reload it (StoreHooks::
// sendServiceMessage). Hooks that are not installed are skipped.

#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/database/AccountCursor.h"
#include "store/install/WriteTarget.h"
#include "support/Status.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

class Installation;

// A value, or the reason why there is none (Status's message).
template <class T> class [[nodiscard]] StoreResult {
public:
    StoreResult(T value) : status_(Status::Ok()), value_(std::move(value)) {}
    StoreResult(Status failure) : status_(std::move(failure)) {
        if (status_.ok())
            status_ = Status::Failure("no result");
    }

    bool ok() const { return status_.ok(); }
    explicit operator bool() const { return status_.ok(); }
    const std::string& message() const { return status_.message(); }
    const Status& status() const { return status_; }
    // The value; asking a failure for it throws std::bad_optional_access.
    const T& value() const { return value_.value(); }
    T& value() { return value_.value(); }
    const T& operator*() const { return value_.value(); }
    T& operator*() { return value_.value(); }
    const T* operator->() const { return &value_.value(); }

private:
    Status status_;
    std::optional<T> value_;
};

// --- listing -----------------------------------------------------------------

// Starts a listing of the domain's accounts in file order. A domain that has
// no users.cfg yet lists nothing. Fails for a domain that is not in the table
// or whose users.cfg cannot be read, and in the database mode.
Status OpenAccounts(Installation& installation, std::string_view domain, AccountListing& listing,
                    const AccountListingOptions& options = {});
// The store's own spelling of the two other calls: NextAccount is true at the
// end (otherwise the cursor holds the next record).
[[nodiscard]] inline bool NextAccount(AccountListing& listing) {
    return !listing.Next();
}
inline void CloseAccounts(AccountListing& listing) {
    listing.Close();
}

// --- finding -----------------------------------------------------------------

struct FoundAccount {
    TAccountRecord record;
    std::string domain; // the domain table's spelling of the domain it was found in
};

// The account an address reaches: "local@domain" (without "@" the primary
// domain). Double quotes in the local part are dropped; "local:folder" selects
// a folder of an account that allows direct mailbox delivery (IMAPDelivery of
// the returned record then holds the folder, ";" and "!"). When the domain has
// no such account, "&Search for alias in other local domains" is on and the
// domain is a Standard domain, every domain of the table is searched in order.
// With `useCache` the installation's account cache answers first and keeps
// what was found. Nothing when the address reaches no account here; a failure
// when a users.cfg cannot be read.
StoreResult<std::optional<FoundAccount>> FindAccount(Installation& installation,
                                                     std::string_view address, bool useCache);

// The position of the first account of the domain whose Alias matches the
// alias list (with groups); nothing when none does or the domain has no
// accounts file.
StoreResult<std::optional<int32_t>>
FindAccountPosition(Installation& installation, int32_t domainIndex, std::string_view aliases);

// --- saving and deleting -----------------------------------------------------

// Stores the record at `position` of the domain's users.cfg (creating the
// domain's directory and the file when missing); -1, or the number of
// records, appends. Returns the position written. A record with an empty
// Alias is refused. After the write: a new User with a mailbox gets its
// welcome message while "Use Welcome Messages" is on (messages.dat); a User
// that does not answer "Respond Once" loses its respond.dat.
//
// Writes run under the installation's lock (InstallationLock.h). With a
// non-zero `expected` (RecordFingerprint of the record as the caller loaded
// it), a write at a position first checks that the position still holds that
// record and refuses with StaleAccountMessage, changing nothing, when it does
// not.
StoreResult<int32_t> SaveAccount(const WriteTarget& target, int32_t domainIndex,
                                 const TAccountRecord& record, int32_t position,
                                 uint32_t expected = 0);

// Removes the account at `position` and the file that belongs to it (a
// Notification's or Static Route's condition file, a Catalog's catalog file),
// when that file lies inside the configuration directory. Position -1 removes
// nothing and succeeds. On success `removed` (when given) receives the record.
// `expected` as for SaveAccount.
Status DeleteAccount(const WriteTarget& target, int32_t domainIndex, int32_t position,
                     TAccountRecord* removed = nullptr, uint32_t expected = 0);

// --- checks ------------------------------------------------------------------

// Whether no account of the domain matches the alias list (with groups). A
// domain without an accounts file has every alias free.
StoreResult<bool> IsAliasFree(Installation& installation, std::string_view domain,
                              std::string_view aliases);

// Whether another account already has this mailbox name with this password,
// so that a login by mailbox name alone could not tell them apart. Only while
// "Login With Email Address" is off and the password is not empty. Domains
// with a binding list are compared only with domains that share an address
// with it. In the account's own domain, the account itself (the one matching
// `aliases`) does not count.
StoreResult<bool> MailboxPasswordClash(Installation& installation, std::string_view user,
                                       std::string_view password, std::string_view aliases,
                                       int32_t domainIndex);

// The number of User accounts of the domain, or of every domain when the name
// is empty. Domains without an accounts file count 0.
StoreResult<int32_t> CountUserAccounts(Installation& installation, std::string_view domain);

// --- logins ------------------------------------------------------------------

struct AuthenticationContext {
    std::string login;             // "mailbox", "alias@domain" (or with "%" or "/")
    std::string password;          // compared byte for byte
    std::string connectingAddress; // the client's IP address; empty when none
    // Look in the installation's account cache first, and keep the account
    // found there.
    bool useCache = false;
    // Let accounts with UseNTPassword log on through the system's own
    // accounts. This platform has no such log-on: those passwords are never
    // accepted that way.
    bool allowSystemLogon = false;
    // Wait the installation's FailedLoginDelay before a failure returns (callers that
    // answer a person set this; a tool checking many logins may not).
    bool delayOnFailure = true;
    // How the delay is spent; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct AuthenticatedAccount {
    std::string domain; // the domain table's spelling
    TAccountRecord record;
};

// Checks the login. The accepted User account and its domain, or nothing.
// After a success, an account that expires after inactivity gets its
// active.dat renewed.
std::optional<AuthenticatedAccount> AuthenticateAccount(Installation& installation,
                                                        const AuthenticationContext& context);

// --- mailbox files -----------------------------------------------------------

// The mailbox directory of a User: MailboxPath below the mail directory
// unless it is absolute, with a trailing "\" (stored form). Nothing when the
// path is empty or names a directory of another machine (a drive or "\\").
std::optional<std::string> MailboxDirectory(const Installation& installation,
                                            const TAccountRecord& record);
// MailboxDirectory + "active.dat".
std::optional<std::string> ActivityFilePath(const Installation& installation,
                                            const TAccountRecord& record);

// Rewrites active.dat as an empty file, creating its directory.
Status TouchActivity(std::string_view activityFile);
// Whole seconds (rounded) from the file's modification time to `now`; nothing
// when the file is missing.
std::optional<int64_t>
SecondsSinceActivity(std::string_view activityFile,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// --- remote accounts (remote.cfg) --------------------------------------------

// The number of records in remote.cfg (0 when it is missing); `record`
// receives the record at `position` when the position is below that number
// and is left as it was otherwise.
StoreResult<int32_t> ReadRemoteAccount(Installation& installation, int32_t position,
                                       TRemoteAccountRecord& record);
// Writes the record at `position` (-1, or the number of records, appends).
// Returns the position written.
// `expected` as for SaveAccount (StaleRemoteAccountMessage).
StoreResult<int32_t> WriteRemoteAccount(const WriteTarget& target,
                                        const TRemoteAccountRecord& record, int32_t position,
                                        uint32_t expected = 0);
// Removes the record at `position` and its files (FileBase and FileBase with
// ".hdr", ".dom" and ".rt") when they lie inside the configuration directory.
// On success `removed` (when given) receives the record.
Status DeleteRemoteAccount(const WriteTarget& target, int32_t position,
                           TRemoteAccountRecord* removed = nullptr, uint32_t expected = 0);

// --- adding many accounts ----------------------------------------------------

// Appends the records to the domain in one step, under the installation's
// writer lock: in the file modes the domain's users.cfg is rewritten whole
// (see AppendAccountRecordsWhole), so an import that is stopped half-way
// leaves the file as it was. Each record then gets what SaveAccount gives an
// appended one (welcome message, respond.dat, directory synchronisation). The
// database mode stores the records one by one; the library has no
// transaction to hold them together. The caller has checked the records.
Status AppendAccounts(const WriteTarget& target, int32_t domainIndex,
                      std::span<const TAccountRecord> records);

} // namespace kestrova
