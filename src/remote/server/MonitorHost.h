#pragma once
// What a Control service does for the monitor's commands of the link: the
// summary of the installation (4138), the user statistics export (4121), and
// the two names of 4117 that are no files (the open sessions of the local
// SMTP and POP3 services, and the log lines of one session). The daemon
// supplies them; without a host the commands answer a failure status.
//
// The link's server calls these outside its store lock: a summary walks the
// whole mail directory, and the host takes the locks it needs for the short
// reads of the store itself.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::remote {

class MonitorHost {
public:
    virtual ~MonitorHost() = default;

    // The session records of the SMTP service followed by the POP3
    // service's, whole 351-byte records only; empty when neither runs.
    virtual std::string OpenSessions() = 0;
    // The log lines of the session the 144-byte key names; empty when the
    // log or the session is not there.
    virtual std::string SessionExtract(std::string_view key) = 0;
    // The 84-byte summary; nothing when it could not be made.
    virtual std::optional<std::string> ServerSummary(std::string_view domain,
                                                     std::string_view account) = 0;
    // The export text; nothing for bad dates or a store that cannot be read.
    virtual std::optional<std::string> UserStatistics(std::string_view from, std::string_view to,
                                                      std::string_view filter) = 0;
};

} // namespace kestrova::remote
