#pragma once
// The trash of an installation: where its mail directory is, how many days
// it keeps deleted mailboxes (trash.cfg in the configuration directory: one
// line holding the number, 30 when the file is missing), moving a deleted
// directory there and putting one back.

#include "store/accounts/AccountOperations.h"
#include "store/history/JournalActor.h"
#include "store/trash/MailTrash.h"
#include "support/Status.h"

#include <ctime>
#include <string>
#include <string_view>

namespace kestrova {

class Installation;
struct InstallPaths;

constexpr std::string_view TrashConfigFileName = "trash.cfg";
constexpr int DefaultTrashKeepDays = 30;
constexpr int MaximumTrashKeepDays = 36500;

// The days the trash keeps a deleted mailbox.
StoreResult<int> TrashKeepDays(const InstallPaths& paths);
// Stores the days under the installation's lock.
Status SetTrashKeepDays(const InstallPaths& paths, const WriteContext& context, int days);

// The mail directory of the installation as a host path with a trailing "/".
StoreResult<std::string> MailDirectoryOnHost(const Installation& installation);

// Moves a deleted directory (a path in either form) into the trash. Only a
// directory below the mail directory can go there; anything else is refused
// and stays where it is. A directory that is not there is no failure (an
// empty ID).
StoreResult<std::string> MoveToMailTrash(const Installation& installation, std::string_view path,
                                         std::time_t now);

// Purges the days older than `days` (MailTrash::Purge), taking each day out
// of the trash under the installation's lock, which putting an item back
// holds as well: a purge and a restore never work on one item at once.
StoreResult<int> PurgeMailTrash(const Installation& installation, int days, std::time_t now);

// Puts the item back under the installation's lock, when what it belonged to
// is there again: the domain of a domain's directory, an account whose
// mailbox directory it is for a mailbox. Its place must be free.
Status RestoreFromMailTrash(Installation& installation, std::string_view id);

} // namespace kestrova
