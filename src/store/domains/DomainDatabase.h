#pragma once
// The domain calls of the account database library, for the database storage
// mode (account storage type 2), where the domain list lives in the database
// and the domain operations are mirrored into it.
//
// Each call goes to the account database library (AccountDatabaseLibrary.h)
// under store lock 5 when the settings ask for it. A missing library fails
// with "ODBC library error."; a failed call with the library's explanation.
// The domain operations stop on a failure before they touch a file: in the
// database mode, acting on the files alone would show or change a list the
// server does not use.

#include "support/Status.h"

#include <string_view>

namespace kestrova {

class Installation;

// Whether the installation keeps its domains and accounts in the database.
bool UsesAccountDatabase(const Installation& installation);

// Fills the domain table from the library (DBGetDomainCount, DBGetDomains).
Status DatabaseLoadDomains(Installation& installation);
// DBAddDomain.
Status DatabaseAddDomain(Installation& installation, std::string_view name);
// DBRenameDomain.
Status DatabaseRenameDomain(Installation& installation, std::string_view oldName,
                            std::string_view newName);
// DBDeleteDomain.
Status DatabaseDeleteDomain(Installation& installation, std::string_view name);
// DBMakeDomainPrimary, with the name of the new primary domain.
Status DatabaseMakeDomainPrimary(Installation& installation, std::string_view name);
// DBSetDomainIP, with the binding list as text.
Status DatabaseSetDomainIP(Installation& installation, std::string_view name,
                           std::string_view bindings);

} // namespace kestrova
