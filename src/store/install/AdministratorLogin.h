#pragma once
// The log-on of an administrator: the console's own login and the Control
// service's accept only accounts whose user type is Administrator.

#include <string_view>

namespace kestrova {

class Installation;

// Whether the name and password log on a User account of the installation
// whose user type is Administrator. A refused login (also of an account that
// is not an administrator, so that the answer tells nothing about which
// accounts exist) returns after the store's failure delay unless
// `delayOnFailure` is off.
[[nodiscard]] bool AuthenticateAdministrator(Installation& installation, std::string_view name,
                                             std::string_view password,
                                             bool delayOnFailure = true);

} // namespace kestrova
