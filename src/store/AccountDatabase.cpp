/*
 * Stands in for every account operation on accounts kept in the database: each function here
 * leaves its output parameters untouched and returns a failure from Unavailable that names the
 * action not done. Callers therefore get only a message, and must not read the outputs as filled.
 */
#include "store/AccountDatabase.h"

#include "store/Installation.h"

#include <string>

namespace kestrova {

namespace {

// Builds the one failure message all these functions share, with `what` spliced in as the action;
// "checking a login" makes the message end in "checking a login was not done".
Status Unavailable(std::string_view what) {
    return Status::Failure("the installation keeps its accounts in the account database "
                           "(ODBC storage), which this version cannot reach yet; " +
                           std::string(what) + " was not done");
}

} // namespace

Status DatabaseOpenAccounts(Installation&, std::string_view domain, AccountListing&,
                            const AccountListingOptions&) {
    return Unavailable("listing the accounts of " + std::string(domain));
}

Status DatabaseFindAccount(Installation&, std::string_view localPart, std::string_view domain,
                           std::optional<TAccountRecord>&) {
    // The address in the message is localPart and domain joined with "@" exactly as given, without
    // any check of either part.
    return Unavailable("looking up " + std::string(localPart) + "@" + std::string(domain));
}

Status DatabaseFindAccountPosition(Installation&, std::string_view domain, std::string_view,
                                   std::optional<int32_t>&) {
    return Unavailable("looking up an account of " + std::string(domain));
}

Status DatabaseSaveAccount(Installation&, std::string_view domain, const TAccountRecord&, int32_t,
                           int32_t&) {
    return Unavailable("saving an account of " + std::string(domain));
}

Status DatabaseDeleteAccount(Installation&, std::string_view domain, int32_t, TAccountRecord&) {
    return Unavailable("deleting an account of " + std::string(domain));
}

Status DatabaseIsAliasFree(Installation&, std::string_view domain, std::string_view, bool&) {
    return Unavailable("checking the aliases of " + std::string(domain));
}

Status DatabaseMailboxPasswordClash(Installation&, std::string_view, std::string_view,
                                    std::string_view, bool, std::string_view domain, bool&) {
    return Unavailable("checking the mailbox names of " + std::string(domain));
}

Status DatabaseAuthenticate(Installation&, std::string_view, std::string_view, std::string_view,
                            std::optional<TAccountRecord>&, std::string&) {
    return Unavailable("checking a login");
}

} // namespace kestrova
