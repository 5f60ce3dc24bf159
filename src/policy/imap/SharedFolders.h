#pragma once
// sharedimap.dat, the server's list of shared IMAP folders: one per line,
// owner account ["\" folder] ";" public name ";" domain. The console edits
// the lines, resolves a public name (with a subfolder path) to the directory
// on disk, and lists every shared folder for the IMAP rules window.

#include "store/accounts/AccountOperations.h"
#include "support/Status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
class Installation;
class StoreAccess;
} // namespace kestrova

namespace kestrova::policy {

inline constexpr std::string_view kSharedFoldersFileName = "sharedimap.dat";
inline constexpr std::string_view kAclFileName = "acl.dat";

// One line as the shared folders window shows it.
struct SharedFolder {
    std::string account; // "IMAP Account:"
    std::string folder;  // "IMAP Folder:", levels joined by "\"
    std::string name;    // "Name:"
    std::string domain;  // "Domain:"
    bool operator==(const SharedFolder&) const = default;
};

// Split at ";": the account is the text before the first "\" of field 0, the
// folder everything after it; all fields trimmed.
SharedFolder ReadSharedFolder(std::string_view line);
// account ["\" folder] ";" name ";" domain. Refused: an empty name or account
// (the window adds nothing then), and text the line cannot hold (";" or ","
// anywhere, "\" or "/" or "=" in the name, a line break), with a message
// naming the character.
[[nodiscard]] Status WriteSharedFolder(const SharedFolder& folder, std::string& line);

// The owner's mailbox directory (stored form, trailing "\"): the account's
// own when the store finds it, otherwise mail directory + domain + "\" +
// local part + "\".
StoreResult<std::string> OwnerMailboxDirectory(Installation& installation, StoreAccess& store,
                                               std::string_view owner);

// The directory of a shared name optionally followed by "\" and a subfolder
// (stored form, trailing "\"), resolved against a sharedimap.dat text; empty
// when the name is not listed or its owner does not exist. Without a
// subfolder the directory is created when `create` is set. A subfolder that
// climbs out with ".." resolves to nothing.
std::string ResolveSharedFolder(Installation& installation, StoreAccess& store,
                                std::string_view sharedText, std::string_view path,
                                bool create = true);

// Every shared folder of this machine and its subfolders, each followed by
// ";" (for the IMAP rules window's folder list). Subdirectories that are
// symbolic links or whose names begin with "." or "~" are left out.
std::string ListSharedFolders(Installation& installation, StoreAccess& store,
                              std::string_view sharedText);

// An account's own folders for the IMAP rules window: every subdirectory of
// its mailbox directory (host form), levels joined by "\", each followed by
// ";"; a top-level "inbox" is left out itself but its subfolders are listed.
std::string ListAccountFolders(const std::string& hostMailboxDirectory);

} // namespace kestrova::policy
