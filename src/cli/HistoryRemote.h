#pragma once

#include "cli/CliContext.h"
#include "store/history/HistorySource.h"

#include <ostream>

namespace kestrova::cli {

// history list/show/revert with --remote: the same output as on a local
// installation, through the Control service's history commands.
int RunRemoteHistoryCommand(CliContext& context);

// The lines (or JSON objects) of history list and the text of history show,
// the same for a local installation and through the link.
void WriteHistoryItem(std::ostream& out, const HistoryItem& item, bool json, bool comma,
                      bool withLines);
void WriteShownHistoryItem(std::ostream& out, const HistoryItem& item);

} // namespace kestrova::cli
