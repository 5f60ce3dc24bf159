#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// rules list|add|delete [--domain D | --account A] [--imap] ...
int RunRulesCommand(CliContext& context);

} // namespace kestrova::cli
