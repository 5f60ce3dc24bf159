#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// filter list [--json] | show N | activate N | deactivate N | move N up|down |
// delete N | export FILE.xml [N...] | import FILE.xml [--only TITLE...] |
// test MESSAGE.eml [--sender ADDR] [--recipient ADDR]... [--remote-ip IP]
// [--remote-host NAME]
int RunFilterCommand(CliContext& context);

} // namespace kestrova::cli
