#pragma once
// The rules of the account editor that need no window: the starting values
// of a new account of each kind, the defaults a new User takes from its first
// alias, the user-record date text, and the name line above the editor.

#include "store/accounts/AccountRecord.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Sets the kind (and for mailing lists and list servers the ListServerFlag)
// and the kind's starting values on a cleared record.
void SetNewAccountDefaults(TAccountRecord& record, AccountKind kind);

// The mailbox path a new User gets from its first alias: domain + "\" + alias
// + "\", without the bytes a directory name cannot hold (128 and above, the
// double quote, "*", "/", ":", "<", ">", "?" and "|").
std::string DefaultMailboxPath(std::string_view domain, std::string_view alias);
// The display name a new User gets: the alias with its first letter in upper case.
std::string DefaultDisplayName(std::string_view alias);

// An expiry date as the editor shows it, "yyyy/mm/dd"; empty for 0 (none).
std::string DateText(double days);
// The other way: an empty text is 0 (none); nothing for a text that is not a
// possible date.
std::optional<double> DateFromText(std::string_view text);

// The line above the editor: the display name followed by ", " when there is
// one, then "<" alias "@" domain ">".
std::string AccountTitle(std::string_view displayName, std::string_view firstAlias,
                         std::string_view domain);

} // namespace kestrova
