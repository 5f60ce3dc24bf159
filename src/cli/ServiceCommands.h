#pragma once
// kestrova-admin service: the states, counters and control of the suite's
// services, locally through their channels or through a Control service.

#include <cstdint>

namespace kestrova::cli {

struct CliContext;

int RunServiceCommand(CliContext& context);

// Sends a control message to one service (index as in the service table),
// locally through its channel or through the Control service; exit 1 with one
// line when it could not be delivered.
int SendServiceMessage(CliContext& context, int serviceIndex, int32_t message, int32_t first,
                       int32_t second);

} // namespace kestrova::cli
