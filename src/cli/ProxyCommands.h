#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// proxy get [KEY...] | proxy set KEY=VALUE...
int RunProxyCommand(CliContext& context);

} // namespace kestrova::cli
