#pragma once
// The anti-virus test message of the antivirus settings: the EICAR test file
// as an attachment, from and to the primary domain's administrator, handed
// to the installation's SMTP service.

#include "monitor/diagnostics/TestMessage.h"

#include <string>

namespace kestrova {
class Installation;
class StoreAccess;
} // namespace kestrova

namespace kestrova::monitor {

inline constexpr const char* EicarTestName = "EICAR Virus Test";
inline constexpr const char* BlankAdminAddressReason =
    "The primary domain administrator email address is blank.";

// The request: recipient and sender the first administrator address of the
// primary domain, the server as the diagnostics reach it (`remoteHost` is the
// remote installation's host, empty locally), the SMTP port of the settings.
// An empty recipient when the primary domain has no administrator address.
TestMessageRequest EicarTestRequest(Installation& installation, StoreAccess& store,
                                    const std::string& remoteHost);

// Sends it and waits for the dialogue to end; without an administrator
// address nothing is sent and the reason says so.
TestMessageResult SendEicarTestMessage(Installation& installation, StoreAccess& store,
                                       const std::string& remoteHost);

} // namespace kestrova::monitor
