#pragma once
// proxy.cfg of the administered installation, locally or through the Control
// service, and the two filter lists it names.

#include "policy/proxy/ProxySettings.h"
#include "support/Status.h"

#include <string>

namespace kestrova {

struct InstallPaths;
class ConfigFileAccess;

// Applies proxy.cfg to `settings`; a missing file changes nothing. A file that
// exists but cannot be read is a failure and changes nothing.
[[nodiscard]] Status ReadProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                                       TProxySettings& settings);
// Replaces proxy.cfg with the fifteen lines. Refused, writing nothing, when a
// value could not be read back as it is (see SetProxyValue).
[[nodiscard]] Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                                        const TProxySettings& settings);

// The filter list (`tunnel`: the tunnel filter list) as a stored path: a name
// without ":" that does not start with "\\" lies in the configuration
// directory.
std::string ProxyFilterPath(const InstallPaths& paths, const TProxySettings& settings, bool tunnel);

} // namespace kestrova
