#pragma once
// The rules of the Accounts tree that need no window: the editor kinds, the
// image indexes of the tree's icon set, the seven categories under every
// domain, the labels of domain and account nodes, the search filters, the
// paging of a domain's accounts and which mailbox directory a delete may
// remove.

#include "store/accounts/AccountRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Editor kinds: the panel shown on the right of the tree.
namespace EditorKind {
constexpr int User = 0;
constexpr int Domain = 1;
constexpr int RemoteAccount = 2;
constexpr int Executable = 3;
constexpr int Notification = 4;
constexpr int MailingList = 5; // with ListServerMode: List Server
constexpr int StaticRoute = 6;
constexpr int Catalog = 7;
} // namespace EditorKind

// --- rules of the tree --------------------------------------------------------

// Image indexes of the tree's icon set.
namespace TreeImage {
constexpr int Domain = 0;
constexpr int Users = 1;
constexpr int User = 2;
constexpr int Notification = 3;
constexpr int Executable = 4;
constexpr int StaticRoute = 5;
constexpr int MailingList = 6;
constexpr int RemoteAccount = 7;
constexpr int PrimaryDomain = 8;
constexpr int Administrator = 9;
constexpr int DomainAdministrator = 10;
constexpr int SelfConfigurable = 11;
constexpr int ListServer = 12;
constexpr int Catalog = 13;
constexpr int Count = 14;
} // namespace TreeImage

// The seven categories under every domain, in their order.
constexpr int CategoryCount = 7;
namespace Category {
constexpr int Users = 0;
constexpr int MailingLists = 1;
constexpr int Executables = 2;
constexpr int RemoteAccounts = 3;
constexpr int StaticRoutes = 4;
constexpr int Notifications = 5;
constexpr int Catalogs = 6;
} // namespace Category
std::string_view CategoryCaption(int category);
int CategoryImage(int category);
// The editor that opens for the accounts of a category (EditorKind::).
int CategoryEditorKind(int category);
// The category of an account record's Kind; Users for an unknown kind.
int CategoryOfKind(uint8_t kind);
// The category that new accounts of an editor kind go to.
int CategoryOfEditorKind(int editorKind);

// Alias up to its first ";", "@", the domain name.
std::string AccountLabel(const TAccountRecord& record, std::string_view domain);
int AccountImage(const TAccountRecord& record);

// What the tree marks on a user account that does not work as usual: the
// state that shuts it out ("Disabled (Login)", ...), and an expiry date that
// has passed (`today`: days since 1899-12-30, as the record keeps dates).
// Empty texts for an account that works, and for every other kind.
struct AccountStateMarks {
    std::string disabled; // the state's name, or empty
    std::string expired;  // "Expired on 2026-03-01", or empty
    bool Any() const { return !disabled.empty() || !expired.empty(); }
};
AccountStateMarks AccountMarks(const TAccountRecord& record, double today);
// The domain name, or with descriptions shown "(" + description + ")" and the
// name, the part up to ")" cut to 58 characters.
std::string DomainLabel(std::string_view name, std::string_view description, bool showDescription);

// The search: each filter is a ";"-separated list of texts, matched as
// substrings without regard to case; an empty filter accepts everything.
bool DomainFilterAccepts(std::string_view filter, std::string_view domainName);
bool UserFilterAccepts(std::string_view filter, const TAccountRecord& record);
// The condition handed to the account database for a user filter.
std::string DatabaseUserCondition(std::string_view filter);
// How many accounts a page shows: at most `pageSize` from `start` on.
int32_t AccountsToShow(int32_t total, int32_t start, int32_t pageSize);

// The mailbox path whose directory tree "Delete the directory" removes: the
// trimmed path without leading and trailing backslashes, and only when a
// backslash is left (a bare folder name never names a mailbox directory of
// its own). Nothing otherwise.
std::optional<std::string> MailboxPathToDelete(std::string_view mailboxPath);

} // namespace kestrova
