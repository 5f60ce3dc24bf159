#pragma once
// The account calls of the account database library, for the database
// storage mode (account storage type 2), where a domain's accounts live in the
// database instead of users.cfg.
//
// Each call goes to the account database library (AccountDatabaseLibrary.h)
// under store lock 5 when the settings ask for it. A missing library fails
// with "ODBC library error."; a failed call with the library's explanation.
// Positions in the database mode are the database's account numbers. Remote
// accounts (remote.cfg) are files in every mode and do not come here.

#include "store/accounts/AccountRecord.h"
#include "store/database/AccountCursor.h"
#include "support/Status.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

class Installation;

// DBInitUsers: starts a listing of the domain's accounts in `listing`.
Status DatabaseOpenAccounts(Installation& installation, std::string_view domain,
                            AccountListing& listing, const AccountListingOptions& options);
// DBGetLocalUser with "local@domain": the account, or nothing.
Status DatabaseFindAccount(Installation& installation, std::string_view localPart,
                           std::string_view domain, std::optional<TAccountRecord>& found);
// DBGetUsersIndex.
Status DatabaseFindAccountPosition(Installation& installation, std::string_view domain,
                                   std::string_view aliases, std::optional<int32_t>& position);
// DBSaveUsers; position -1 appends. `savedAt` receives the position.
Status DatabaseSaveAccount(Installation& installation, std::string_view domain,
                           const TAccountRecord& record, int32_t position, int32_t& savedAt);
// DBGetUsers then DBDeleteUsers; `removed` receives the record.
Status DatabaseDeleteAccount(Installation& installation, std::string_view domain, int32_t position,
                             TAccountRecord& removed);
// DBGetUsers at `position`: the record there, or nothing when there is none.
Status DatabaseReadAccountAt(Installation& installation, std::string_view domain, int32_t position,
                             std::optional<TAccountRecord>& record);
// DBGetUsers at `position`: succeeds when the record there has the
// fingerprint `expected` (InstallationLock.h) and refuses with
// StaleAccountMessage when it is another record or none.
Status DatabaseCheckAccountAt(Installation& installation, std::string_view domain, int32_t position,
                              uint32_t expected);
// DBCheckNewAlias.
Status DatabaseIsAliasFree(Installation& installation, std::string_view domain,
                           std::string_view aliases, bool& isFree);
// DBCheckForMailbox.
Status DatabaseMailboxPasswordClash(Installation& installation, std::string_view user,
                                    std::string_view password, std::string_view aliases,
                                    bool primaryHasBindings, std::string_view domain, bool& clash);
// DBGetMailBoxUser with the plain-password method.
Status DatabaseAuthenticate(Installation& installation, std::string_view login,
                            std::string_view password, std::string_view connectingAddress,
                            std::optional<TAccountRecord>& record, std::string& domain);

} // namespace kestrova
