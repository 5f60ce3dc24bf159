/*
 * Fills the anti-virus test request from the installation's settings and the first domain's
 * configuration, then sends it. Sending is skipped when no administrator address was found.
 */
#include "monitor/diagnostics/EicarTest.h"

#include "monitor/diagnostics/ServerDiagnostics.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"

namespace kestrova::monitor {

TestMessageRequest EicarTestRequest(Installation& installation, StoreAccess& store,
                                    const std::string& remoteHost) {
    const TServerSettings& settings = installation.Settings();
    TestMessageRequest request;
    // Domain 0 is read only when at least one domain exists; no domains or a failed read leaves
    // the recipient empty.
    if (installation.Domains().Count() > 0) {
        TDomainConfig config;
        if (store.ReadDomainConfig(0, config))
            request.recipient = FirstAdminAddress(config.AdminForward());
    }
    // The same address is both sender and recipient.
    request.sender = request.recipient;
    request.body = kEicarBody;
    request.server = DiagnosticsServerAddress(settings, remoteHost);
    request.port = settings.Value(SettingsNumber::SMTPPortEdit);
    request.testName = EicarTestName;
    return request;
}

TestMessageResult SendEicarTestMessage(Installation& installation, StoreAccess& store,
                                       const std::string& remoteHost) {
    const TestMessageRequest request = EicarTestRequest(installation, store, remoteHost);
    // Checked before SendTestMessage, so without an address no connection is made and only the
    // reason is filled.
    if (request.recipient.empty()) {
        TestMessageResult result;
        result.reason = BlankAdminAddressReason;
        return result;
    }
    return SendTestMessage(request);
}

} // namespace kestrova::monitor
