#pragma once
// The monitor's commands of the link answered on this machine: the open
// sessions asked on the SMTP and POP3 channels (over a pair of connections
// kept between requests), one session's lines from its day log, the summary
// and the user statistics export made by the same code the console runs
// locally.
//
// The store is read under the installation's lock and the store lock, for
// a moment; the walk of the mail directory and the reading of a log happen
// outside them, so a summary of a large server holds up no other client.

#include "monitor/services/ServiceChannels.h"
#include "remote/server/MonitorHost.h"

#include <mutex>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

class LocalMonitor : public remote::MonitorHost {
public:
    LocalMonitor(Installation& installation, monitor::ChannelPlace place);
    ~LocalMonitor() override;

    std::string OpenSessions() override;
    std::string SessionExtract(std::string_view key) override;
    std::optional<std::string> ServerSummary(std::string_view domain,
                                             std::string_view account) override;
    std::optional<std::string> UserStatistics(std::string_view from, std::string_view to,
                                              std::string_view filter) override;

private:
    Installation& installation_;
    monitor::ServiceChannels channels_;
    std::mutex pipesMutex_;
    monitor::SessionPipes pipes_;
};

} // namespace kestrova::controld
