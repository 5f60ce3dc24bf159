/*
 * Declares the store back end bound to one Installation, which it holds by reference. The
 * installation must therefore outlive the LocalStore, and every override acts on that
 * installation's own settings and domain table.
 */
#pragma once
// The local back end of the store access layer: the files of one installation.

#include "store/StoreAccess.h"

namespace kestrova {

class Installation;

class LocalStore final : public StoreAccess {
public:
    explicit LocalStore(Installation& installation) : installation_(installation) {}

    Status LoadSettingsRecord() override;
    Status StoreSettingsRecord() override;

    Status RefreshDomainTable() override;
    Status AddDomainToBackend(std::string_view name) override;
    Status RenameDomain(std::string_view oldName, std::string_view newName) override;
    Status DeleteDomainFiles(int32_t index) override;
    Status ReadDomainConfig(int32_t index, TDomainConfig& record) override;
    Status WriteDomainConfig(int32_t index, const TDomainConfig& record) override;
    Status GetDomainBindings(int32_t index, std::string& bindings) override;
    Status SetDomainBindings(int32_t index, std::string_view bindings) override;
    Status MakeDomainPrimary(int32_t index) override;

private:
    // Not owned; every operation reads and changes the installation's state in place.
    Installation& installation_;
};

} // namespace kestrova
