/*
 * Reads proxy.cfg through ConfigFileAccess into settings, writes back only the keys that changed,
 * and turns a stored filter list name into a path. Both writers read the file's current text first
 * and pass the changed keys to StoreKeys. StoreKeys checks every value before MergeProxyText
 * builds the new text, so a refused value writes nothing.
 */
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
    // Read overwrites only the keys the file names, so the others keep the caller's values. It
    // also fills empty filter paths with their defaults.
    TProxySettings read = settings;
    read.Read(*bytes);
    settings = read;
    return Status::Ok();
}

namespace {

Status StoreKeys(ConfigFileAccess& files, const std::string& path, std::string_view present,
                 const TProxySettings& edited, const std::vector<ProxyKey>& keys) {
    // Every value stored goes through the same checks as `proxy set`, so
    // nothing is written that reads back as something else.
    for (const ProxyKey& key : keys) {
        // Each value is checked on a fresh object, so one key's check cannot depend on another's.
        TProxySettings scratch;
        if (Status checked = SetProxyValue(scratch, key, ProxyValue(edited, key)); !checked)
            return checked;
    }
    const std::string merged = MergeProxyText(present, edited, keys);
    // No keys, or a merge that leaves the text unchanged, skips the write.
    if (keys.empty() || merged == present)
        return Status::Ok();
    return files.WriteWholeFile(path, merged);
}

} // namespace

Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                          const TProxySettings& shown, const TProxySettings& edited) {
    const std::string path = paths.ConfigFile(ProxyConfigFileName);
    auto present = files.ReadWholeFile(path);
    if (!present)
        return present.status();
    return StoreKeys(files, path, *present, edited, ChangedProxyKeys(shown, edited));
}

Status WriteProxySettings(ConfigFileAccess& files, const InstallPaths& paths,
                          const TProxySettings& settings) {
    const std::string path = paths.ConfigFile(ProxyConfigFileName);
    auto present = files.ReadWholeFile(path);
    if (!present)
        return present.status();
    TProxySettings held;
    held.Read(*present);
    // The diff is against the file as it is now, not against what the caller once read.
    return StoreKeys(files, path, *present, settings, ChangedProxyKeys(held, settings));
}

std::string ProxyFilterPath(const InstallPaths& paths, const TProxySettings& settings,
                            bool tunnel) {
    return ResolveStoredPath(paths.ConfigDir,
                             tunnel ? settings.tunnelFilterFile : settings.filterFile);
}

} // namespace kestrova
