#pragma once
// Where the rule lists live: the global filter.dat in the configuration
// directory, a domain's beside its domain.cfg, an account's filter.dat and
// rules.dat in its mailbox directory. All paths are stored-form paths of the
// administered installation (the file commands of the link take them as
// they are).

#include "store/accounts/AccountOperations.h"
#include "support/Status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
class Installation;
class StoreAccess;
class TAccountRecord;
} // namespace kestrova

namespace kestrova::policy {

inline constexpr std::string_view kFilterFileName = "filter.dat";
inline constexpr std::string_view kImapRulesFileName = "rules.dat";

std::string GlobalFilterPath(const Installation& installation);
// A domain of the installation's table; a name that is not a plain directory
// name (empty, "..", a separator) is refused.
StoreResult<std::string> DomainFilterPath(const Installation& installation,
                                          std::string_view domain);
// The account's mailbox directory, with its trailing "\". Refused when the
// account has none, or when it lies outside the mail directory (by its
// spelling, or because a symbolic link on the way leads out of it): the
// console never writes rule files anywhere else.
StoreResult<std::string> AccountPolicyDirectory(const Installation& installation,
                                                const TAccountRecord& record);

// The folders the IMAP rules window lists after "Inbox" for an account, from
// this machine's files: its own folders below its mailbox directory, then the
// shared folders of the server. The console in local mode and the Control
// service (for a remote console) both call it.
StoreResult<std::vector<std::string>>
ImapRuleFolders(Installation& installation, StoreAccess& store, const TAccountRecord& record);

} // namespace kestrova::policy
