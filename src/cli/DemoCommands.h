#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// demo create DIR: a small installation to try the tools on.
int RunDemoCommand(CliContext& context);

} // namespace kestrova::cli
