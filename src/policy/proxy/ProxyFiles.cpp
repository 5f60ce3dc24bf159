#include "policy/proxy/ProxyFiles.h"

#include "store/files/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "support/PathForm.h"

namespace kestrova {

Status ReadProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                         TProxySettings& settings) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(ProxyConfigFileName));
    if (!bytes)
        return bytes.status();
    TProxySettings read = settings;
    read.Read(*bytes);
    settings = read;
    return Status::Ok();
}

Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                          const TProxySettings& settings) {
    // Every value goes through the same checks as `proxy set`, so nothing is
    // written that reads back as something else.
    if (Status checked = settings.Check(); !checked)
        return checked;
    return files.WriteWholeFile(paths.ConfigFile(ProxyConfigFileName), settings.Format());
}

std::string ProxyFilterPath(const InstallPaths& paths, const TProxySettings& settings,
                            bool tunnel) {
    return ResolveStoredPath(paths.ConfigDir,
                             tunnel ? settings.tunnelFilterFile : settings.filterFile);
}

} // namespace kestrova
