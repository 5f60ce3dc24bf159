#pragma once
// One installation of the suite as this process sees it: its directories, the
// global settings record, and the state that the store keeps for the whole run.
// The console, the command-line tool and the Control service each own one.

#include "store/accounts/AccountCache.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainTable.h"
#include "store/history/JournalActor.h"
#include "store/install/InstallPaths.h"
#include "store/install/StoreHooks.h"
#include "store/settings/ServerSettings.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace kestrova {

// The remote link's reply budget before any settings were loaded.
constexpr int32_t DefaultLinkTimeoutMs = 300000;
constexpr int32_t DefaultFailedLoginDelayMs = 3000;

class Installation {
public:
    // Resolves the paths of the installation in `programDir`; the settings
    // hold their built-in defaults until LoadSettingsFile runs. Installs the
    // domain table's steps of the settings load and save.
    explicit Installation(std::string_view programDir);
    // The domain table refers to the settings record it keeps its count in.
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    InstallPaths& Paths() { return paths_; }
    const InstallPaths& Paths() const { return paths_; }
    TServerSettings& Settings() { return settings_; }
    const TServerSettings& Settings() const { return settings_; }
    StoreHooks& Hooks() { return hooks_; }
    const StoreHooks& Hooks() const { return hooks_; }

    // The domain table, loaded with the settings and saved with them.
    DomainTable& Domains() { return domains_; }
    const DomainTable& Domains() const { return domains_; }

    // Recently found accounts (FindAccount, AuthenticateAccount), sized by
    // the settings at every load; off (no entries) until then.
    TAccountCache& AccountCache() { return accountCache_; }
    const TAccountCache& AccountCache() const { return accountCache_; }

    // Where a new domain's settings come from while UseAccountDefaults is set:
    // the domain template (default.ini). Without a source, or when it gives
    // nothing, a new domain starts from the built-in defaults.
    using DomainTemplateFunction = std::function<std::optional<TDomainConfig>(const Installation&)>;
    const DomainTemplateFunction& DomainTemplateSource() const { return domainTemplate_; }
    void SetDomainTemplateSource(DomainTemplateFunction source) {
        domainTemplate_ = std::move(source);
    }

    // How long a reply on the remote link may take to start, in milliseconds;
    // follows the settings' session time-out after every load.
    int32_t LinkTimeoutMs() const { return linkTimeoutMs_; }
    void SetLinkTimeoutMs(int32_t ms) { linkTimeoutMs_ = ms; }

    // How long a refused log-in waits before it is answered (3 s unless a
    // program's option or a test sets it). Not read from any file.
    std::chrono::milliseconds FailedLoginDelay() const { return failedLoginDelay_; }
    void SetFailedLoginDelay(std::chrono::milliseconds delay) { failedLoginDelay_ = delay; }

    // Calls into the account database library take store lock 5 exactly when
    // this is set (the settings' multi-threaded database option, at the last load).
    bool DatabaseLockRequired() const { return databaseLockRequired_; }
    void SetDatabaseLockRequired(bool on) { databaseLockRequired_ = on; }

    // The context of the changes this installation's owner makes (a
    // kestrova-admin command, a console window, the Control service's own
    // work): store operations called with the installation alone write in
    // it. A Control service session passes its own instead (WriteTarget.h).
    // Until the owner says, the local user with no program name.
    const WriteContext& Writes() const { return writes_; }
    void SetWrites(WriteContext context) { writes_ = std::move(context); }

    // Generated file name in `directory` (the directory is created when
    // missing): the message file prefix, the local date and time, a counter
    // and `extension` (with its dot).
    std::string MakeTempFileName(std::string_view extension, std::string_view directory) const;

private:
    TServerSettings settings_;
    DomainTable domains_{settings_};
    InstallPaths paths_;
    StoreHooks hooks_;
    TAccountCache accountCache_;
    DomainTemplateFunction domainTemplate_;
    int32_t linkTimeoutMs_ = DefaultLinkTimeoutMs;
    std::chrono::milliseconds failedLoginDelay_{DefaultFailedLoginDelayMs};
    bool databaseLockRequired_ = false;
    WriteContext writes_ = LocalWriteContext({});
};

} // namespace kestrova
