// Logging in to an account: which domains are tried, what a record accepts
// and the wait after a refused log-in.

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/accounts/Groups.h"
#include "store/accounts/LoginKey.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/database/AccountDatabase.h"
#include "store/domains/DomainDatabase.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/settings/IpPatterns.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova {

using namespace accountops;

namespace {

// --- logins --------------------------------------------------------------------

// The Windows network log-on of accounts with UseNTPassword. This platform
// has no such log-on, so it never accepts.
bool SystemLogon(std::string_view /*ntDomain*/, std::string_view /*user*/,
                 std::string_view /*password*/) {
    return false;
}

// Whether a log-in's password opens a record's. Our own log-ins (the
// console's, the Control service's, `account auth`) never take an empty
// password or one whose log-in the administrator disabled, even where an
// older record still holds one.
bool PasswordMatches(std::string_view stored, std::string_view given) {
    return !given.empty() && !IsLoginDisabledPassword(stored) && stored == given;
}

struct LoginName {
    std::string whole;  // trimmed, "%" and "/" read as "@" when so set
    std::string local;  // the whole login when it has no "@"
    std::string domain; // the table's spelling; empty without "@"
    bool hasDomain = false;
};

class LoginCheck {
public:
    LoginCheck(Installation& installation, const AuthenticationContext& context, LoginName login)
        : installation_(installation), context_(context), login_(std::move(login)),
          groups_(installation.Paths().ConfigDir) {}

    // Whether the record of `domain` (index `domainIndex`) accepts the login.
    bool Accepts(const TAccountRecord& record, std::string_view domain, int32_t domainIndex) {
        if (record.Kind() != AccountKindCode::User)
            return false;
        const auto user = record.User();
        // Accounts whose login is disabled never log in.
        if (user.State() == 1 || user.State() == 2)
            return false;
        const bool byName = SameText(user.Username(), login_.local);
        const bool byAlias = !byName && login_.hasDomain && SameText(domain, login_.domain) &&
                             AliasMatches(login_.local, record.Alias(), &groups_);
        if (!byName && !byAlias)
            return false;
        bool passwordRight =
            user.AnyPassword() || PasswordMatches(user.Password(), context_.password);
        if (!passwordRight && user.UseNTPassword() && context_.allowSystemLogon) {
            const std::string ntUser = user.NTUser().empty() ? user.Username() : user.NTUser();
            passwordRight = SystemLogon(user.NTDomain(), ntUser, context_.password);
        }
        if (!passwordRight)
            return false;
        if (!Trim(context_.connectingAddress).empty() && domainIndex >= 0) {
            const auto bindings = BindingItems(installation_, domainIndex);
            if (!bindings.empty() && !AddressInBindings(context_.connectingAddress, bindings))
                return false;
        }
        return true;
    }

private:
    Installation& installation_;
    const AuthenticationContext& context_;
    LoginName login_;
    AccountGroups groups_;
};

void WaitAfterFailedLogin(const Installation& installation, const AuthenticationContext& context) {
    const std::chrono::milliseconds delay = installation.FailedLoginDelay();
    if (!context.delayOnFailure || delay.count() <= 0)
        return;
    if (context.sleep)
        context.sleep(delay);
    else
        std::this_thread::sleep_for(delay);
}

// The domains a login is looked for in, pass by pass (indexes of the table).
std::vector<std::vector<int32_t>> LoginPasses(Installation& installation, const LoginName& login,
                                              std::string_view connectingAddress) {
    const DomainTable& table = installation.Domains();
    const int32_t count = table.Count();
    std::vector<int32_t> all(static_cast<std::size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i)] = i;
    const bool emailLogin = SettingOn(installation, SettingsNumber::EmailLogin);
    std::string spelled = login.domain;
    const int32_t loginDomain = login.hasDomain ? table.FindDomainIndex(spelled, true) : -1;
    if (login.hasDomain && loginDomain < 0)
        return {};
    if (emailLogin) {
        // Only a full address logs in, and only in its own domain.
        if (loginDomain < 0)
            return {};
        return {{loginDomain}};
    }
    // With virtual IP bindings the address the client connected to names the
    // domain to try first.
    if (count > 0 && !Trim(connectingAddress).empty() && !BindingItems(installation, 0).empty()) {
        for (int32_t i = 0; i < count; ++i) {
            if (AddressInBindings(connectingAddress, BindingItems(installation, i)))
                return {{i}, all};
        }
    }
    if (loginDomain >= 0)
        return {{loginDomain}, all};
    return {all};
}

// The login as AuthenticateAccount compares it (see LoginKey.h).
LoginName ReadLoginName(Installation& installation, std::string_view text) {
    std::string login = Trim(text);
    if (SettingOn(installation, SettingsNumber::ConvertAuth))
        std::replace_if(
            login.begin(), login.end(), [](char c) { return c == '%' || c == '/'; }, '@');
    LoginName name;
    name.whole = login;
    if (login.find('@') != std::string::npos) {
        const AddressParts parts = installation.Domains().DomainOfAddress(login);
        name.local = parts.user;
        name.domain = TableDomainName(installation, parts.domain).value_or(parts.domain);
        name.hasDomain = true;
    } else {
        name.local = login;
    }
    return name;
}

} // namespace

std::string LoginAccountKey(Installation& installation, std::string_view login) {
    const LoginName name = ReadLoginName(installation, login);
    if (name.local.empty() && !name.hasDomain)
        return {};
    return LowerCase(name.local) + (name.hasDomain ? "@" + LowerCase(name.domain) : std::string());
}

// --- logins ------------------------------------------------------------------

std::optional<AuthenticatedAccount> AuthenticateAccount(Installation& installation,
                                                        const AuthenticationContext& context) {
    const LoginName name = ReadLoginName(installation, context.login);
    const std::string& login = name.whole;

    std::optional<AuthenticatedAccount> accepted;

    if (!login.empty() && UsesAccountDatabase(installation)) {
        std::optional<TAccountRecord> record;
        std::string domain;
        if (DatabaseAuthenticate(installation, login, context.password, context.connectingAddress,
                                 record, domain) &&
            record && (record->User().AnyPassword() || !context.password.empty()))
            accepted = AuthenticatedAccount{domain, *record};
    } else if (!name.local.empty()) {
        const auto passes = LoginPasses(installation, name, context.connectingAddress);
        LoginCheck check(installation, context, name);
        TAccountCache& cache = installation.AccountCache();
        const DomainTable& table = installation.Domains();

        // Cached accounts of the domains the login may use, while their
        // users.cfg is unchanged.
        if (context.useCache && cache.Used() > 0) {
            std::vector<int32_t> allowed;
            for (const auto& pass : passes)
                allowed.insert(allowed.end(), pass.begin(), pass.end());
            (void)cache.VisitValid(
                AccountCacheValidation::FileStamp,
                [&](std::string_view, std::string_view domain, const TAccountRecord& record) {
                    const auto index = table.IndexOf(domain);
                    if (!index ||
                        std::find(allowed.begin(), allowed.end(), *index) == allowed.end())
                        return false;
                    if (!check.Accepts(record, domain, *index))
                        return false;
                    accepted = AuthenticatedAccount{table.GetDomainName(*index), record};
                    return true;
                });
        }

        std::vector<bool> scanned(static_cast<std::size_t>(std::max(table.Count(), 0)), false);
        for (const auto& pass : passes) {
            for (const int32_t index : pass) {
                if (accepted)
                    break;
                if (index < 0 || static_cast<std::size_t>(index) >= scanned.size() ||
                    scanned[static_cast<std::size_t>(index)])
                    continue;
                scanned[static_cast<std::size_t>(index)] = true;
                const std::string domain = table.GetDomainName(index);
                // An unreadable users.cfg accepts nobody.
                (void)ScanDomain(installation, domain, [&](const TAccountRecord& record, int32_t) {
                    if (!check.Accepts(record, domain, index))
                        return false;
                    accepted = AuthenticatedAccount{domain, record};
                    return true;
                });
            }
        }
        if (accepted && context.useCache)
            cache.Store(LowerCase(accepted->record.FirstAlias()), LowerCase(accepted->domain),
                        accepted->record);
    }

    if (!accepted) {
        WaitAfterFailedLogin(installation, context);
        return std::nullopt;
    }
    if (accepted->record.User().InactivityDays() != 0) {
        if (const auto activity = ActivityFilePath(installation, accepted->record))
            (void)TouchActivity(*activity);
    }
    return accepted;
}

} // namespace kestrova
