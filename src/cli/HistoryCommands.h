#pragma once

#include "cli/CliContext.h"
#include "store/history/HistoryListOptions.h" // ParseHistoryTime

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova::cli {

// history list [--since T] [--until T] [--who NAME] [--object PATTERN]
//              [--limit N] [--oldest-first] [--json]
//       | show ID [--json] | revert ID [--force]
//       | retention [--days N] [--max-size MB]
int RunHistoryCommand(CliContext& context);

} // namespace kestrova::cli
