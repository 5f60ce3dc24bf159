#pragma once
// What a journal entry changed, in lines an administrator reads: the fields
// of records by name with both values, text files as unified diffs.

#include "store/history/JournalEntry.h"

#include <string>
#include <vector>

namespace kestrova {

// The lines of one object's change ("settings: SMTPPortEdit 25 → 2525",
// "account alice@example.com: added", a unified diff of a list file). Values
// are UTF-8.
std::vector<std::string> DescribeObjectChange(const JournalObject& object);

// "added", "deleted" or "changed".
std::string_view ObjectChangeName(const JournalObject& object);

// An entry's time as "YYYY-MM-DD HH:MM:SS" (UTC).
std::string JournalTimeText(int64_t time);

} // namespace kestrova
