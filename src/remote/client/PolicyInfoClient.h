#pragma once
// The client end of the policy windows' information commands: 4132 (the
// integrated antivirus engine of the Control service's machine) and 4139
// (the counters of its antispam word database), and 4145 (the IMAP folders of
// an account).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {

class TCommUnit;

struct RemoteEngineInfo {
    bool available = false; // status 0: the service has the engine
    std::string version;
    int32_t date = 0;
    int32_t count = 0;
};
// Nothing when the exchange failed.
std::optional<RemoteEngineInfo> QueryAntivirusInfo(TCommUnit& link);

struct RemoteSpamCounters {
    bool available = false;
    std::string first;  // reply offset 260, shown first
    std::string second; // reply offset 4
};
std::optional<RemoteSpamCounters> QuerySpamDatabaseInfo(TCommUnit& link);

// 4145: the folders the server lists for the IMAP rules of the account at
// `address` (alias@domain), after "Inbox". Nothing when the exchange failed
// or the server refused or does not know the command (an older service): the
// caller then lists what it can without the server.
std::optional<std::vector<std::string>> QueryImapFolders(TCommUnit& link, std::string_view address);

} // namespace kestrova::remote
