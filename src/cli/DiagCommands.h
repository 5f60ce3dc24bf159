#pragma once
// kestrova-admin diag: the DNS server test, the five server diagnostics (and
// the outside-in self-test), and the test message, run from this machine
// with the administered installation's settings.

namespace kestrova::cli {

struct CliContext;

int RunDiagCommand(CliContext& context);

} // namespace kestrova::cli
