#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// settings list [--json] | settings get NAME... | settings set NAME=VALUE...
int RunSettingsCommand(CliContext& context);

// summary: the installation's directories and its main settings.
int RunSummaryCommand(CliContext& context);

} // namespace kestrova::cli
