#pragma once
// kestrova-admin trace: the message trace over the services' day logs,
// locally or through a Control service, and --follow for new sessions.

namespace kestrova::cli {

struct CliContext;

int RunTraceCommand(CliContext& context);

} // namespace kestrova::cli
