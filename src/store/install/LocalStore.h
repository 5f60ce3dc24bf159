/*
 * Declares the local-file back end of StoreAccess, covering the settings record, the domain table,
 * per-domain configuration and bindings, and account and remote-account records, each as an
 * override that returns a Status or a StoreResult. A store is bound to one Installation by
 * reference and may also carry a WriteContext of its own.
 */
#pragma once
// The local back end of the store access layer: the files of one installation.

#include "store/install/StoreAccess.h"
#include "store/install/WriteTarget.h"

#include <optional>

namespace kestrova {

// A forward declaration is enough here because the class holds the installation only by reference.
class Installation;

// Declared final, so no class can derive from LocalStore and replace these overrides.
class LocalStore final : public StoreAccess {
public:
    // Registers the installation's configuration directory for the change
    // journal of whole-file writes (StoreJournal.h).
    // Changes are made in the installation's own context (its owner's).
    explicit LocalStore(Installation& installation);
    // Changes are made in `context` (a Control service session's).
    LocalStore(Installation& installation, WriteContext context);

    Status LoadSettingsRecord() override;
    Status StoreSettingsRecord() override;
    Status StoreDomainTable() override;

    Status RefreshDomainTable() override;
    Status AddDomainToBackend(std::string_view name) override;
    Status RenameDomain(std::string_view oldName, std::string_view newName) override;
    Status AddDomain(std::string_view name, const TDomainConfig& record,
                     std::string_view bindings) override;
    // The default arguments written in this class apply only to calls made through a LocalStore,
    // because C++ takes default arguments from the static type of the call; calls through
    // StoreAccess use that class's own defaults.
    Status DeleteDomain(int32_t index, std::string_view expectedName = {}) override;
    Status DeleteDomainFiles(int32_t index, std::string_view expectedName = {}) override;
    Status ReadDomainConfig(int32_t index, TDomainConfig& record) override;
    Status WriteDomainConfig(int32_t index, const TDomainConfig& record) override;
    Status GetDomainBindings(int32_t index, std::string& bindings) override;
    Status SetDomainBindings(int32_t index, std::string_view bindings) override;
    Status MakeDomainPrimary(int32_t index) override;

    Status OpenAccounts(std::string_view domain, AccountListing& listing,
                        const AccountListingOptions& options = {}) override;
    StoreResult<std::optional<FoundAccount>> FindAccount(std::string_view address,
                                                         bool useCache = false) override;
    StoreResult<std::optional<int32_t>> FindAccountPosition(int32_t domainIndex,
                                                            std::string_view aliases) override;
    // The result carries an int32_t on success; `position` and `expected` are the same pair of
    // arguments that DeleteAccount and the remote-account writes take.
    StoreResult<int32_t> SaveAccount(int32_t domainIndex, const TAccountRecord& record,
                                     int32_t position, uint32_t expected = 0) override;
    Status DeleteAccount(int32_t domainIndex, int32_t position, uint32_t expected = 0) override;
    StoreResult<bool> IsAliasFree(std::string_view domain, std::string_view aliases) override;
    StoreResult<bool> MailboxPasswordClash(std::string_view user, std::string_view password,
                                           std::string_view aliases, int32_t domainIndex) override;
    StoreResult<int32_t> CountUserAccounts(std::string_view domain) override;

    StoreResult<int32_t> ReadRemoteAccount(int32_t position, TRemoteAccountRecord& record) override;
    StoreResult<int32_t> WriteRemoteAccount(const TRemoteAccountRecord& record, int32_t position,
                                            uint32_t expected = 0) override;
    Status DeleteRemoteAccount(int32_t position, uint32_t expected = 0) override;

private:
    WriteTarget Target() const;

    // Because this is a reference, the installation must outlive the store, and the implicit copy
    // assignment of LocalStore is deleted.
    Installation& installation_;
    // Optional, so a store can exist without a WriteContext of its own; only the two-argument
    // constructor is declared to take one.
    std::optional<WriteContext> context_;
};

} // namespace kestrova
