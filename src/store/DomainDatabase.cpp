/*
 * Answers the domain-list operations for installations whose settings select database storage.
 * UsesAccountDatabase decides that case from the settings, and each Database function fails
 * through Unavailable with its action named, changing nothing.
 */
#include "store/DomainDatabase.h"

#include "store/Installation.h"

#include <string>

namespace kestrova {

namespace {

// Same message shape as for accounts: the action in `what` followed by "was not done".
Status Unavailable(std::string_view what) {
    return Status::Failure("the installation keeps its domains in the account database "
                           "(ODBC storage), which this version cannot reach yet; " +
                           std::string(what) + " was not done");
}

} // namespace

bool UsesAccountDatabase(const Installation& installation) {
    // True only when the settings' account storage type is exactly 2; every other value gives
    // false.
    return installation.Settings().AccountStorageType() == 2;
}

Status DatabaseLoadDomains(Installation&) {
    return Unavailable("reading the domain list");
}

Status DatabaseAddDomain(Installation&, std::string_view name) {
    return Unavailable("adding " + std::string(name));
}

Status DatabaseRenameDomain(Installation&, std::string_view oldName, std::string_view) {
    return Unavailable("renaming " + std::string(oldName));
}

Status DatabaseDeleteDomain(Installation&, std::string_view name) {
    return Unavailable("deleting " + std::string(name));
}

Status DatabaseMakeDomainPrimary(Installation&, std::string_view name) {
    return Unavailable("making " + std::string(name) + " primary");
}

Status DatabaseSetDomainIP(Installation&, std::string_view name, std::string_view) {
    return Unavailable("changing the bindings of " + std::string(name));
}

} // namespace kestrova
