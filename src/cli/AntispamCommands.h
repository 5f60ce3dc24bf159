#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// antispam get [KEY...] | set KEY=VALUE... | info
int RunAntispamCommand(CliContext& context);

} // namespace kestrova::cli
