#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// domain list [--json] | show NAME [--json] | add NAME [FIELD=VALUE...] |
// rename OLD NEW | delete NAME [--delete-mail] | primary NAME | bind NAME LIST |
// set NAME FIELD=VALUE...
int RunDomainCommand(CliContext& context);

} // namespace kestrova::cli
