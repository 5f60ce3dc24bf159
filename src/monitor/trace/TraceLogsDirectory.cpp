/*
 * Reads the logs directory from the installation's settings record, turns it into a host path and
 * appends "/" when missing (an empty path becomes "/"). A settings failure is returned as it is.
 */
#include "monitor/trace/TraceLogsDirectory.h"

#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

namespace kestrova::monitor {

StoreResult<std::string> TraceLogsDirectory(const Installation& installation) {
    std::string logs;
    if (Status found = SettingsDirectory(installation.Paths(), installation.Settings(),
                                         SettingsOffset::LogsDirectory, logs);
        !found)
        return found;
    std::string host = ToHostPath(logs);
    if (host.empty() || host.back() != '/')
        host += '/';
    return host;
}

} // namespace kestrova::monitor
