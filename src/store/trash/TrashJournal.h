#pragma once
// How the change history records the trash: an item put back or purged for
// good is one object of kind "trash", named by the item's ID. Putting back
// has no bytes before and the mailbox's path below the mail directory after;
// purging has that path before and nothing after. Neither is undone from the
// history: the mailbox's files were never in the journal.

#include "store/history/JournalEntry.h"
#include "store/trash/MailTrash.h"

#include <string_view>

namespace kestrova {

namespace JournalKind {
inline constexpr std::string_view Trash = "trash"; // a trash item put back or purged
} // namespace JournalKind

// The object for `item` put back (`restored`) or purged.
JournalObject TrashJournalObject(const TrashItem& item, bool restored);

} // namespace kestrova
