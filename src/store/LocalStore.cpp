/*
 * Implements the local store back end by handing each operation to the free functions that act on
 * one Installation. Most methods pass their arguments straight through. The settings load and save
 * turn a failure into a Status naming the file or directory, and GetDomainBindings refreshes the
 * table and checks the index before reading.
 */
#include "store/LocalStore.h"

#include "store/DomainOperations.h"
#include "store/Installation.h"
#include "store/SettingsFile.h"
#include "support/PathForm.h"

namespace kestrova {

Status LocalStore::LoadSettingsRecord() {
    // Only a read error of settings.cfg is reported here, with its host path; any other outcome
    // goes on to the domain table's own load error.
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
    if (!SaveSettingsFile(installation_))
        return Status::Failure("cannot write the settings in " +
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
    return kestrova::RenameDomain(installation_, oldName, newName);
}

Status LocalStore::DeleteDomainFiles(int32_t index) {
    return kestrova::DeleteDomainFiles(installation_, index);
}

Status LocalStore::ReadDomainConfig(int32_t index, TDomainConfig& record) {
    return ReadDomainConfigAt(installation_, index, record);
}

Status LocalStore::WriteDomainConfig(int32_t index, const TDomainConfig& record) {
    return kestrova::WriteDomainConfig(installation_, record, index);
}

Status LocalStore::GetDomainBindings(int32_t index, std::string& bindings) {
    // The table is refreshed first so that the index check below uses the current count; a failed
    // refresh is returned unchanged.
    if (const Status current = kestrova::RefreshDomainTable(installation_); !current)
        return current;
    // Valid indexes run from 0 to Count() - 1: with three domains, -1 or 3 fails here before any
    // bindings are read.
    if (index < 0 || index >= installation_.Domains().Count())
        return Status::Failure("there is no domain at index " + std::to_string(index));
    bindings = kestrova::GetDomainBindings(installation_, index);
    return Status::Ok();
}

Status LocalStore::SetDomainBindings(int32_t index, std::string_view bindings) {
    return kestrova::SetDomainBindings(installation_, index, bindings, false);
}

Status LocalStore::MakeDomainPrimary(int32_t index) {
    return kestrova::MakeDomainPrimary(installation_, index);
}

} // namespace kestrova
