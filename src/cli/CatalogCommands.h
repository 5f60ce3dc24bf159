#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// catalog list|show ACCOUNT ...
int RunCatalogCommand(CliContext& context);

} // namespace kestrova::cli
