#pragma once
// The store access layer: the one set of operations through which the
// console and the command-line tool read and write configuration data. Each
// operation has a local back end (files of an installation, or the account
// database library) and a remote one (commands to a Control service), so the
// same caller works on either.

#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainConfig.h"
#include "store/install/InstallationLock.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class StoreAccess {
public:
    virtual ~StoreAccess() = default;

    // Reads the global settings record into the installation's record (and,
    // with it, the domain table).
    virtual Status LoadSettingsRecord() = 0;
    // Stores the installation's settings record (locally settings.cfg and
    // domains.cfg).
    virtual Status StoreSettingsRecord() = 0;
    // Stores only the domain table (locally domains.cfg and the table's count
    // in settings.cfg, leaving the other settings as they are on disk). Where
    // the table's changes reach the store by their own operations, the whole
    // settings record is stored instead.
    virtual Status StoreDomainTable() { return StoreSettingsRecord(); }

    // --- domains ----------------------------------------------------------
    // Domains are named by their index in the installation's domain table.
    // Changes of the table itself (a new, removed, renamed or swapped entry)
    // reach the disk with the next StoreSettingsRecord.

    // Brings the in-memory domain table up to date where another source
    // holds the list (the account database, a remote installation).
    virtual Status RefreshDomainTable() = 0;
    // Registers a new domain where the files alone do not make it exist.
    virtual Status AddDomainToBackend(std::string_view name) = 0;
    // Renames the domain's entry and its directory, and stores the table:
    // the whole rename or none of it.
    virtual Status RenameDomain(std::string_view oldName, std::string_view newName) = 0;
    // Adds a domain with its settings and bindings (an empty list: none) and
    // stores the table: the console and the command-line tool both add a
    // domain through this one transaction. On failure the domain is not
    // added and the in-memory table is as before.
    virtual Status AddDomain(std::string_view name, const TDomainConfig& record,
                             std::string_view bindings) = 0;
    // Removes the domain at `index` (named `expectedName` when that is not
    // empty, else StaleDomainMessage) from the table and deletes its files:
    // the whole delete or, when it fails, nothing of it.
    virtual Status DeleteDomain(int32_t index, std::string_view expectedName = {}) = 0;
    // Deletes the domain's files; the caller removes its entry. A non-empty
    // `expectedName` is the name the caller sees at `index`: when the entry
    // there has another name now, StaleDomainMessage and nothing is deleted.
    virtual Status DeleteDomainFiles(int32_t index, std::string_view expectedName = {}) = 0;
    // The domain's settings; `record` holds the caller's defaults on entry and
    // keeps them for a domain that has no settings of its own yet.
    virtual Status ReadDomainConfig(int32_t index, TDomainConfig& record) = 0;
    virtual Status WriteDomainConfig(int32_t index, const TDomainConfig& record) = 0;
    // The domain's virtual IP bindings as a ";"-separated list.
    virtual Status GetDomainBindings(int32_t index, std::string& bindings) = 0;
    virtual Status SetDomainBindings(int32_t index, std::string_view bindings) = 0;
    // Exchanges the domain with the primary domain (entry 0).
    virtual Status MakeDomainPrimary(int32_t index) = 0;

    // --- accounts ---------------------------------------------------------
    // The meaning of each operation is that of AccountOperations.h.

    // Starts a listing of the domain's accounts; read it with listing.Next()
    // (or NextAccount) and end it with listing.Close() (or CloseAccounts, or
    // by letting it go out of scope).
    virtual Status OpenAccounts(std::string_view domain, AccountListing& listing,
                                const AccountListingOptions& options = {}) = 0;
    // The account an address reaches, or nothing.
    virtual StoreResult<std::optional<FoundAccount>> FindAccount(std::string_view address,
                                                                 bool useCache = false) = 0;
    // The position of the first account matching the aliases, or nothing.
    virtual StoreResult<std::optional<int32_t>> FindAccountPosition(int32_t domainIndex,
                                                                    std::string_view aliases) = 0;
    // Stores the record at `position` (-1 appends, as for an account that was
    // never saved) and returns the position it now has.
    //
    // `expected`: RecordFingerprint (InstallationLock.h) of the record the
    // caller loaded from that position, or 0 for no check. With a fingerprint,
    // a position that no longer holds that record (another program changed or
    // removed it, or removed one before it) refuses with StaleAccountMessage
    // and nothing is changed.
    virtual StoreResult<int32_t> SaveAccount(int32_t domainIndex, const TAccountRecord& record,
                                             int32_t position, uint32_t expected = 0) = 0;
    virtual Status DeleteAccount(int32_t domainIndex, int32_t position, uint32_t expected = 0) = 0;
    virtual StoreResult<bool> IsAliasFree(std::string_view domain, std::string_view aliases) = 0;
    virtual StoreResult<bool> MailboxPasswordClash(std::string_view user, std::string_view password,
                                                   std::string_view aliases,
                                                   int32_t domainIndex) = 0;
    // Empty name: every domain.
    virtual StoreResult<int32_t> CountUserAccounts(std::string_view domain) = 0;

    // --- remote accounts --------------------------------------------------

    // The number of remote accounts; `record` receives the one at `position`
    // when there is one.
    virtual StoreResult<int32_t> ReadRemoteAccount(int32_t position,
                                                   TRemoteAccountRecord& record) = 0;
    // `expected` as for SaveAccount (StaleRemoteAccountMessage).
    virtual StoreResult<int32_t> WriteRemoteAccount(const TRemoteAccountRecord& record,
                                                    int32_t position, uint32_t expected = 0) = 0;
    virtual Status DeleteRemoteAccount(int32_t position, uint32_t expected = 0) = 0;
};

} // namespace kestrova
