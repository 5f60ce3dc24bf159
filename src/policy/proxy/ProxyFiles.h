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
// Stores the keys of `edited` that differ from `shown` (what was read when the
// edit began) into proxy.cfg as it is now: every other byte of the file is
// kept, so a key another writer changed meanwhile, unknown lines and comments
// stay (see MergeProxyText). Nothing changed writes nothing. Refused, writing
// nothing, when a changed value could not be read back as it is (see
// SetProxyValue). The caller holds the installation's writer lock.
[[nodiscard]] Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                                        const TProxySettings& shown, const TProxySettings& edited);
// The same with `shown` being what proxy.cfg holds now: every key whose value
// differs from the file's is stored.
[[nodiscard]] Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                                        const TProxySettings& settings);

// The filter list (`tunnel`: the tunnel filter list) as a stored path: a name
// without ":" that does not start with "\\" lies in the configuration
// directory.
std::string ProxyFilterPath(const InstallPaths& paths, const TProxySettings& settings, bool tunnel);

} // namespace kestrova
