/*
 * Gathers the diagnostics' input from an installation: the diagnostics settings file through
 * ConfigFileAccess, and the settings record, the domain table and the primary domain's
 * configuration. CollectSelfTestInput copies from the DiagnosticsInput that
 * CollectDiagnosticsInput built, so both tests see the same DNS servers, timeout and server
 * address.
 */
#include "monitor/diagnostics/DiagnosticsSource.h"

#include "monitor/diagnostics/DnsServerList.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"

namespace kestrova::monitor {

Status LoadDiagnosticsSettings(ConfigFileAccess& files, const Installation& installation,
                               DiagnosticsSettings& settings) {
    auto bytes = files.ReadWholeFile(installation.Paths().ConfigFile(DiagnosticsSettingsFile));
    // A read failure passes on the reader's message. On success, keys the file lacks keep their
    // defaults.
    if (!bytes)
        return Status::Failure(bytes.message());
    settings = DiagnosticsSettings::FromText(bytes.value());
    return Status::Ok();
}

Status SaveDiagnosticsSettings(ConfigFileAccess& files, const Installation& installation,
                               const DiagnosticsSettings& settings) {
    // Nothing is written when Check refuses a value.
    if (auto ok = settings.Check(); !ok)
        return ok;
    return files.WriteWholeFile(installation.Paths().ConfigFile(DiagnosticsSettingsFile),
                                settings.ToText());
}

DiagnosticsInput CollectDiagnosticsInput(Installation& installation, StoreAccess& store,
                                         const std::array<bool, 3>& running,
                                         const std::string& remoteHost,
                                         const DiagnosticsSettings& targets) {
    const TServerSettings& settings = installation.Settings();
    DiagnosticsInput input;
    input.dnsServers = settings.Text(SettingsText::DNSEdit);
    // The timeout comes from the field named "DNSTimeout", looked up by name and converted by
    // DnsTimeoutFromSettings.
    input.dnsTimeout =
        DnsTimeoutFromSettings(static_cast<int>(settings.Number(*FindSettingsField("DNSTimeout"))));
    // Entry 0 of the domain table is taken as the primary domain. With an empty table, the domain
    // and the admin address keep DiagnosticsInput's defaults.
    if (installation.Domains().Count() > 0) {
        input.primaryDomain = installation.Domains().GetDomainName(0);
        TDomainConfig config;
        // The admin address is filled in only when that domain's configuration could be read.
        if (store.ReadDomainConfig(0, config))
            input.adminAddress = FirstAdminAddress(config.AdminForward());
    }
    input.serverAddress = DiagnosticsServerAddress(settings, remoteHost);
    input.smtpPort = settings.Value(SettingsNumber::SMTPPortEdit);
    input.pop3Port = settings.Value(SettingsNumber::POP3PortEdit);
    input.controlPort = settings.Value(SettingsNumber::ControlPortEdit);
    input.running = running;
    input.targets = targets;
    return input;
}

SelfTestInput CollectSelfTestInput(const Installation& installation,
                                   const DiagnosticsInput& input) {
    SelfTestInput s;
    const auto& domains = installation.Domains();
    // Domains are taken in table order, so the primary domain at index 0 comes first.
    for (int32_t i = 0; i < domains.Count(); ++i)
        s.domains.push_back(domains.GetDomainName(i));
    s.dnsServers = input.dnsServers;
    s.dnsTimeout = input.dnsTimeout;
    s.serverAddress = input.serverAddress;
    s.smtpPort = input.smtpPort;
    s.blockLists = input.targets.blockLists;
    return s;
}

} // namespace kestrova::monitor
