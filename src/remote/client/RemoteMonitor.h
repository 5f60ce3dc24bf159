#pragma once
// The client end of the monitor's commands, on a link that is open and
// logged in: the server summary (4138), the user statistics export (4121),
// and the two names of 4117 that are no files (the open sessions of the
// server's SMTP and POP3 services, and the log lines of one session).
// Results are the bytes as they came; the monitor layer reads them.

#include "remote/link/CommUnit.h"
#include "store/accounts/AccountOperations.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::remote {

class RemoteMonitor {
public:
    explicit RemoteMonitor(TCommUnit& link) : link_(link) {}

    // The session records, back to back.
    StoreResult<std::string> OpenSessions();
    // The log lines of the session a 144-byte key names (empty: not found).
    StoreResult<std::string> SessionExtract(const std::array<uint8_t, 144>& key);
    // The 84-byte summary record; the domain and the account are cut to 127
    // characters, as the command carries them.
    StoreResult<std::string> ServerSummary(std::string_view domain, std::string_view account);
    // The export text.
    StoreResult<std::string> ExportUserStatistics(std::string_view from, std::string_view to,
                                                  std::string_view filter);

    // The request bytes, as the server reads them.
    static LinkBuffer SessionsRequest();
    static LinkBuffer SessionExtractRequest(const std::array<uint8_t, 144>& key);
    static LinkBuffer ServerSummaryRequest(std::string_view domain, std::string_view account);
    static LinkBuffer ExportRequest(std::string_view from, std::string_view to,
                                    std::string_view filter);

private:
    StoreResult<std::string> Bytes(const LinkBuffer& request);
    TCommUnit& link_;
};

} // namespace kestrova::remote
