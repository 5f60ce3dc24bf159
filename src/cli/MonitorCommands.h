#pragma once
// kestrova-admin monitor (the sessions of the SMTP and POP3 services, their
// log lines, ending one, the volume summary) and stats export (the per-account
// traffic statistics), locally or through a Control service.

namespace kestrova::cli {

struct CliContext;

int RunMonitorCommand(CliContext& context);
int RunStatsCommand(CliContext& context);

} // namespace kestrova::cli
