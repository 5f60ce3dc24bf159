#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// kestrova-admin doctor [--fix] [--json]: what other local users can reach
// of the installation, and the fix.
int RunDoctorCommand(CliContext& context);

// The one-line warning, on `err`, about the first password file of the
// installation that other users can read (nothing when there is none).
void WarnOnReadablePrivateFiles(const Installation& installation, std::ostream& err);

} // namespace kestrova::cli
