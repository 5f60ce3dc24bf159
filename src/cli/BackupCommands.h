#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// backup create FILE | restore FILE [--yes] | list FILE
int RunBackupCommand(CliContext& context);

} // namespace kestrova::cli
