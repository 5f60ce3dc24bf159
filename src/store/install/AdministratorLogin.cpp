/*
 * Logs an administrator on by running the store's normal account authentication (cache and system
 * logon allowed), then requiring the Administrator user type.
 */
#include "store/install/AdministratorLogin.h"

#include "store/accounts/AccountOperations.h"
#include "store/install/Installation.h"

#include <thread>

namespace kestrova {

bool AuthenticateAdministrator(Installation& installation, std::string_view name,
                               std::string_view password, bool delayOnFailure) {
    AuthenticationContext context;
    context.login = std::string(name);
    context.password = std::string(password);
    context.useCache = true;
    context.allowSystemLogon = true;
    context.delayOnFailure = delayOnFailure;
    const auto account = AuthenticateAccount(installation, context);
    if (!account)
        return false; // the store has waited already
    if (account->record.User().Type() == UserType::Administrator)
        return true;
    // A correct password of a non-administrator waits the same failed-login delay, so it takes as
    // long as a wrong password does.
    if (delayOnFailure && installation.FailedLoginDelay().count() > 0)
        std::this_thread::sleep_for(installation.FailedLoginDelay());
    return false;
}

} // namespace kestrova
