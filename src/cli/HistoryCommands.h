#pragma once

#include "cli/CliContext.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::cli {

// history list [--since T] [--until T] [--who NAME] [--object PATTERN]
//              [--limit N] [--oldest-first] [--json]
//       | show ID [--json] | revert ID [--force]
//       | retention [--days N] [--max-size MB]
int RunHistoryCommand(CliContext& context);

// A time given on the command line, in seconds since 1970 (UTC):
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with "T"), "today", "yesterday",
// or an age "N" followed by m, h or d ("90m", "24h", "7d") before `now`.
std::optional<int64_t> ParseHistoryTime(std::string_view text, int64_t now);

} // namespace kestrova::cli
