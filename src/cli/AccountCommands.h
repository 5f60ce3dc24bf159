#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// account list|show|add|set|delete|count|auth|import|export
int RunAccountCommand(CliContext& context);

// remote-account list|show|add|set|delete
int RunRemoteAccountCommand(CliContext& context);

} // namespace kestrova::cli
