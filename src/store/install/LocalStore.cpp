/*
 * Carries out the store operations directly on the files of one installation in this process. Most
 * methods forward to the free functions of the same name. Reads receive the installation itself;
 * writes receive Target(), which pairs the installation with the write context in force. Both
 * constructors register the configuration directory and the antispam directory as journal roots.
 * Loading and saving the settings refuse while Paths().Problem is set.
 */
#include "store/install/LocalStore.h"

#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/OperationIntent.h"
#include "store/settings/SettingsFile.h"
#include "support/PathForm.h"

namespace kestrova {

namespace {

// The antispam engine's directory of the installation (its files are
// journalled with the configuration's).
std::string SpamDirectoryOf(const Installation& installation) {
    // An empty install root gives an empty antispam directory.
    const std::string& root = installation.Paths().InstallRoot;
    if (root.empty())
        return {};
    std::string host = ToHostPath(root);
    // For example "/opt/kestrova" becomes "/opt/kestrova/Spam/".
    if (host.back() != '/')
        host += '/';
    return host + "Spam/";
}

} // namespace

// Without its own context, the writes use the installation's context (Installation::Writes).
LocalStore::LocalStore(Installation& installation) : installation_(installation) {
    RegisterJournalRoot(installation_.Paths().ConfigDir, SpamDirectoryOf(installation_));
}

// Used by a caller that writes in a context of its own, such as a service session.
LocalStore::LocalStore(Installation& installation, WriteContext context)
    : installation_(installation), context_(std::move(context)) {
    RegisterJournalRoot(installation_.Paths().ConfigDir, SpamDirectoryOf(installation_));
}

WriteTarget LocalStore::Target() const {
    // The stored context wins when present; otherwise the installation's own context is used.
    return context_ ? WriteTarget(installation_, *context_) : WriteTarget(installation_);
}

Status LocalStore::LoadSettingsRecord() {
    if (!installation_.Paths().Problem.empty())
        return Status::Failure(installation_.Paths().Problem);
    // The roots are registered again, using the paths as they are at this load.
    RegisterJournalRoot(installation_.Paths().ConfigDir, SpamDirectoryOf(installation_));
    // An operation a killed process left half done is finished or undone
    // before anything of the installation is read.
    if (Status recovered = RecoverBeforeReading(installation_.Paths()); !recovered)
        return recovered;
    // Only a read error fails the load; every other outcome of the settings load counts as success
    // here.
    if (LoadSettingsFileOutcome(installation_) == SettingsLoadOutcome::ReadError)
        return Status::Failure("cannot read " +
                               ToHostPath(installation_.Paths().ConfigFile("settings.cfg")));
    // A domains.cfg that exists but cannot be read is an error too, not an
    // installation without domains.
    if (const auto& error = installation_.Domains().LoadError())
        return Status::Failure(*error);
    return Status::Ok();
}

Status LocalStore::StoreSettingsRecord() {
    if (!installation_.Paths().Problem.empty())
        return Status::Failure(installation_.Paths().Problem);
    // Saving goes through Target(), so the write is recorded in the current context.
    if (!SaveSettingsFile(Target()))
        return Status::Failure("cannot write the settings in " +
                               ToHostPath(installation_.Paths().ConfigDir));
    return Status::Ok();
}

Status LocalStore::StoreDomainTable() {
    if (!SaveDomainTableFile(Target()))
        return Status::Failure("cannot write the domain table in " +
                               ToHostPath(installation_.Paths().ConfigDir));
    return Status::Ok();
}

Status LocalStore::RefreshDomainTable() {
    return kestrova::RefreshDomainTable(installation_);
}

Status LocalStore::AddDomainToBackend(std::string_view name) {
    return kestrova::AddDomainToBackend(installation_, name);
}

Status LocalStore::RenameDomain(std::string_view oldName, std::string_view newName) {
    return kestrova::RenameDomain(Target(), oldName, newName);
}

Status LocalStore::AddDomain(std::string_view name, const TDomainConfig& record,
                             std::string_view bindings) {
    return kestrova::AddDomain(Target(), name, record, bindings);
}

Status LocalStore::DeleteDomain(int32_t index, std::string_view expectedName) {
    return kestrova::DeleteDomain(Target(), index, expectedName);
}

// The lock is taken before the table is reread, so the name compared is the one on disk under the
// lock. If the configuration directory does not exist, the lock succeeds without being held.
Status LocalStore::DeleteDomainFiles(int32_t index, std::string_view expectedName) {
    DirectoryLock lock;
    if (Status locked = LockInstallation(installation_.Paths(), lock); !locked)
        return locked;
    if (!expectedName.empty()) {
        // An empty expectedName skips the check entirely. Otherwise, a different name at the index
        // means another program changed the table, and the call refuses with the stale-domain
        // message.
        if (const Status current = kestrova::RefreshDomainTable(installation_); !current)
            return current;
        if (installation_.Domains().GetDomainName(index) != expectedName)
            return Status::Failure(std::string(StaleDomainMessage));
    }
    return kestrova::DeleteDomainFiles(Target(), index);
}

Status LocalStore::ReadDomainConfig(int32_t index, TDomainConfig& record) {
    return ReadDomainConfigAt(installation_, index, record);
}

Status LocalStore::WriteDomainConfig(int32_t index, const TDomainConfig& record) {
    return kestrova::WriteDomainConfig(Target(), record, index);
}

Status LocalStore::GetDomainBindings(int32_t index, std::string& bindings) {
    // The table is refreshed first, so the index is checked against the current count. For
    // example, with 3 domains, index 3 fails.
    if (const Status current = kestrova::RefreshDomainTable(installation_); !current)
        return current;
    if (index < 0 || index >= installation_.Domains().Count())
        return Status::Failure("there is no domain at index " + std::to_string(index));
    bindings = kestrova::GetDomainBindings(installation_, index);
    return Status::Ok();
}

Status LocalStore::SetDomainBindings(int32_t index, std::string_view bindings) {
    return kestrova::SetDomainBindings(Target(), index, bindings, false);
}

Status LocalStore::MakeDomainPrimary(int32_t index) {
    return kestrova::MakeDomainPrimary(Target(), index);
}

// --- accounts ----------------------------------------------------------------

Status LocalStore::OpenAccounts(std::string_view domain, AccountListing& listing,
                                const AccountListingOptions& options) {
    return kestrova::OpenAccounts(installation_, domain, listing, options);
}

StoreResult<std::optional<FoundAccount>> LocalStore::FindAccount(std::string_view address,
                                                                 bool useCache) {
    return kestrova::FindAccount(installation_, address, useCache);
}

StoreResult<std::optional<int32_t>> LocalStore::FindAccountPosition(int32_t domainIndex,
                                                                    std::string_view aliases) {
    return kestrova::FindAccountPosition(installation_, domainIndex, aliases);
}

// `expected` is the fingerprint the caller loaded (RecordFingerprint). A value of 0 asks for no
// staleness check.
StoreResult<int32_t> LocalStore::SaveAccount(int32_t domainIndex, const TAccountRecord& record,
                                             int32_t position, uint32_t expected) {
    return kestrova::SaveAccount(Target(), domainIndex, record, position, expected);
}

// As with saving, `expected` 0 deletes without comparing the record at `position`.
Status LocalStore::DeleteAccount(int32_t domainIndex, int32_t position, uint32_t expected) {
    return kestrova::DeleteAccount(Target(), domainIndex, position, nullptr, expected);
}

StoreResult<bool> LocalStore::IsAliasFree(std::string_view domain, std::string_view aliases) {
    return kestrova::IsAliasFree(installation_, domain, aliases);
}

StoreResult<bool> LocalStore::MailboxPasswordClash(std::string_view user, std::string_view password,
                                                   std::string_view aliases, int32_t domainIndex) {
    return kestrova::MailboxPasswordClash(installation_, user, password, aliases, domainIndex);
}

StoreResult<int32_t> LocalStore::CountUserAccounts(std::string_view domain) {
    return kestrova::CountUserAccounts(installation_, domain);
}

// --- remote accounts ---------------------------------------------------------

StoreResult<int32_t> LocalStore::ReadRemoteAccount(int32_t position, TRemoteAccountRecord& record) {
    // Reading passes the installation itself; the write and delete below go through Target().
    return kestrova::ReadRemoteAccount(installation_, position, record);
}

StoreResult<int32_t> LocalStore::WriteRemoteAccount(const TRemoteAccountRecord& record,
                                                    int32_t position, uint32_t expected) {
    return kestrova::WriteRemoteAccount(Target(), record, position, expected);
}

// A refusal here can be the stale-remote-account message, which callers detect with
// IsStaleRecordRefusal.
Status LocalStore::DeleteRemoteAccount(int32_t position, uint32_t expected) {
    return kestrova::DeleteRemoteAccount(Target(), position, nullptr, expected);
}

} // namespace kestrova
