#pragma once
// kestrova-admin service: the states, counters and control of the suite's
// services, locally through their channels or through a Control service.

namespace kestrova::cli {

struct CliContext;

int RunServiceCommand(CliContext& context);

} // namespace kestrova::cli
