#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// schedule show|set|add|delete global|etrn ...
int RunScheduleCommand(CliContext& context);
// tasks list|add|set|delete ...
int RunTasksCommand(CliContext& context);
// watchdog show|set|list|add|change|delete ...
int RunWatchdogCommand(CliContext& context);
// etrn list|add|delete ...
int RunEtrnCommand(CliContext& context);
// backup schedule show|set ... (the arguments after "schedule")
int RunBackupScheduleCommand(CliContext& context);

} // namespace kestrova::cli
