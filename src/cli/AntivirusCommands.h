#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// antivirus status [--json] | scanners list|add|delete
int RunAntivirusCommand(CliContext& context);

} // namespace kestrova::cli
