#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// history list/show/revert with --remote: the same output as on a local
// installation, through the Control service's history commands.
int RunRemoteHistoryCommand(CliContext& context);

} // namespace kestrova::cli
