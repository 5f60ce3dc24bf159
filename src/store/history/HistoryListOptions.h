#pragma once
// The options of a history listing on the command line ("--since 24h --who
// alice --limit 20 ..."), read into a journal filter. The local and the
// remote listing read them here, so both take the same options and say the
// same about a mistake.

#include "store/accounts/AccountOperations.h" // StoreResult
#include "store/history/ChangeJournal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct HistoryListOptions {
    JournalFilter filter;
    std::optional<uint64_t> limit; // at most this many entries (1 or more)
    bool oldestFirst = false;
    bool json = false;
};

// Reads the options from `args` (UTF-8, as given); every argument must be
// one of them. A mistake is a failure with the message to show; its texts are
// Latin-1 like the store's own.
StoreResult<HistoryListOptions> ParseHistoryListOptions(std::vector<std::string> args, int64_t now);

// Takes "NAME VALUE" out of `args` into `value` (left alone when NAME is not
// there); false when NAME is the last argument, without a value.
bool TakeOptionValue(std::vector<std::string>& args, std::string_view name,
                     std::optional<std::string>& value);

// A time given on the command line, in seconds since 1970 (UTC):
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with "T"), "today", "yesterday",
// or an age "N" followed by m, h or d ("90m", "24h", "7d") before `now`.
std::optional<int64_t> ParseHistoryTime(std::string_view text, int64_t now);

} // namespace kestrova
