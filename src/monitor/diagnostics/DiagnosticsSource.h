#pragma once
// Where the diagnostics take their input from: the administered
// installation's settings record, its primary domain, the diagnostics
// settings file and the services' states, locally or through the link.

#include "monitor/diagnostics/DiagnosticsSettings.h"
#include "monitor/diagnostics/SelfTest.h"
#include "monitor/diagnostics/ServerDiagnostics.h"
#include "support/Status.h"

#include <array>
#include <string>

namespace kestrova {
class Installation;
class StoreAccess;
} // namespace kestrova
namespace kestrova {
class ConfigFileAccess;
} // namespace kestrova

namespace kestrova::monitor {

// The diagnostics settings of the installation; the defaults when the file
// is missing. A file that exists but cannot be read is an error.
Status LoadDiagnosticsSettings(ConfigFileAccess& files, const Installation& installation,
                               DiagnosticsSettings& settings);
Status SaveDiagnosticsSettings(ConfigFileAccess& files, const Installation& installation,
                               const DiagnosticsSettings& settings);

// The input of the five tests from the installation's loaded settings and
// domain table. `running` is SMTP, POP3 and Control as the service panel
// shows them; `remoteHost` the host of a remote session (empty locally).
DiagnosticsInput CollectDiagnosticsInput(Installation& installation, StoreAccess& store,
                                         const std::array<bool, 3>& running,
                                         const std::string& remoteHost,
                                         const DiagnosticsSettings& targets);

// The self-test's input: every domain of the table (the primary first) and
// the servers, address and block lists of the five tests' input.
SelfTestInput CollectSelfTestInput(const Installation& installation, const DiagnosticsInput& input);

} // namespace kestrova::monitor
