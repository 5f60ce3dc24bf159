#pragma once
// "Server Diagnostics...": gathers the administered installation's settings,
// the services as the panel shows them and the diagnostics settings, and
// shows the Server Diagnostics window modally (one window, reused).

#include <string>

class QWidget;

namespace kestrova {
class Installation;
class StoreAccess;
} // namespace kestrova
namespace kestrova {
class ConfigFileAccess;
} // namespace kestrova
namespace kestrova::monitor {
class ServiceMonitor;
} // namespace kestrova::monitor

namespace kestrova {

class TDiagnosticsForm;

// The window's one diagnostics form (made on first use), prepared for a run.
TDiagnosticsForm& PrepareServerDiagnostics(QWidget& window, Installation& installation,
                                           StoreAccess& store, ConfigFileAccess& files,
                                           const monitor::ServiceMonitor& services,
                                           const std::string& remoteHost);

// ServerDiagnosticsClick: prepares the form and shows it modally.
void ShowServerDiagnostics(QWidget& window, Installation& installation, StoreAccess& store,
                           ConfigFileAccess& files, const monitor::ServiceMonitor& services,
                           const std::string& remoteHost);

} // namespace kestrova
