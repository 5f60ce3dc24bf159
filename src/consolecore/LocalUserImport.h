#pragma once
// The import of this machine's users into a domain, without a window: each
// listed user becomes a new User of the domain, prepared from the account
// template (while templates are on) and stored through the same checks as a
// save in the account editor. A user whose logon name some account of the
// domain already answers to is skipped; a user the checks refuse is reported
// with the editor's message and the import goes on with the next.

#include "platform/LocalUsers.h"
#include "store/accounts/AccountRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Installation;
class Notifier;
class StoreAccess;

// Said when "Server Name:" names another machine.
inline constexpr std::string_view OnlyLocalUsersText =
    "Only the users of this machine can be listed here.";
// Why "&NT Password" cannot be checked.
inline constexpr std::string_view NoSystemPasswordText =
    "The passwords of this machine's users cannot be read or checked here: each imported "
    "account gets a new random password.";

// The record of one imported user: `start` (the account template or a cleared
// record) with UseNTPassword, the full name as NameComment, the logon name in
// lower case as Alias and Username (up to 127 characters), the mailbox path
// domain\alias\ and `password`.
TAccountRecord PrepareImportedUser(const TAccountRecord& start, std::string_view domain,
                                   const platform::LocalUser& user, bool ntPassword,
                                   std::string_view password);

struct LocalUserImportResult {
    std::vector<std::string> created; // the aliases of the accounts made, in order
    int present = 0;                  // already answered to by an account of the domain
    int refused = 0;                  // refused by a check or by the store
};

// Imports `users` into the domain at `domainIndex`. Every new account gets a
// random password of at least 16 characters that meets the password policy (a
// system password cannot be taken over), so none is left open with an empty
// one; the administrator sets the real one later.
LocalUserImportResult ImportLocalUsers(Installation& installation, StoreAccess& store,
                                       Notifier& notifier, bool remote, int32_t domainIndex,
                                       const std::vector<platform::LocalUser>& users,
                                       bool ntPassword);

} // namespace kestrova
