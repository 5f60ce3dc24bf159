#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// acl list|grant|revoke OWNER NAME ... and acl shared
int RunAclCommand(CliContext& context);

} // namespace kestrova::cli
