#pragma once

#include "cli/CliContext.h"
#include "store/history/HistoryListOptions.h" // ParseHistoryTime
#include "store/history/HistorySource.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace kestrova::cli {

// history list [--since T] [--until T] [--who NAME] [--object PATTERN]
//              [--limit N] [--oldest-first] [--json]
//       | show ID [--json] | revert ID [--force]
//       | retention [--days N] [--max-size MB]
// The same output for a local installation and with --remote: both read the
// history through a HistorySource.
int RunHistoryCommand(CliContext& context);

// The lines (or JSON objects) of history list and the text of history show.
void WriteHistoryItem(std::ostream& out, const HistoryItem& item, bool json, bool comma,
                      bool withLines);
void WriteShownHistoryItem(std::ostream& out, const HistoryItem& item);

} // namespace kestrova::cli
