#pragma once
// kestrova-admin servers: the list of servers this user looks after, the
// overview of all of them, and a settings change carried to many; and
// `diff --server A --server B`, two servers' configurations compared.

#include "cli/CliContext.h"

namespace kestrova::cli {

int RunServersCommand(CliContext& context);
// diff --server A --server B [--what settings|domains|all] [--json]
int RunServersDiff(CliContext& context);
// Whether `diff`'s arguments name servers of the list.
bool NamesServers(const std::vector<std::string>& args);

} // namespace kestrova::cli
