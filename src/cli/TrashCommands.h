#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// trash list [--json] | restore ID | purge [--older-than DAYS] | keep [DAYS]
int RunTrashCommand(CliContext& context);

} // namespace kestrova::cli
