#pragma once
// Where the Server Monitor's figures come from: the installation on this
// machine (its services' channels, its files) or a Control service over the
// link. The console and kestrova-admin ask through this interface, so the
// local and the remote figures are made by the same calls.

#include "monitor/services/ServiceChannels.h"
#include "monitor/stats/ServerSummary.h"
#include "monitor/stats/SessionExtract.h"
#include "monitor/stats/SessionRecord.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
class Installation;
}
namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::monitor {

// The control message that ends a session (its identifier the first
// parameter), sent to SMTP for an SMTP session and to POP3 otherwise.
constexpr int32_t kKillSessionMessage = 1441;
// The service index that owns a session of the protocol.
int ServiceOfProtocol(uint8_t protocol);

class MonitorSource {
public:
    virtual ~MonitorSource() = default;
    // The sessions the SMTP and POP3 services report now (open ones and
    // finished ones they still keep), SMTP first.
    virtual StoreResult<SessionList> Sessions() = 0;
    // The log lines of a session, CR LF after each; empty when not found.
    virtual StoreResult<std::string> SessionLog(const TSessionRecord& session) = 0;
    // Control message 1441 to the service of the session.
    virtual Status KillSession(uint8_t protocol, uint32_t identifier) = 0;
    // The summary. A local count can be cancelled through `progress`; a
    // remote one is the server's work and ignores it.
    virtual StoreResult<TServerSummary> Summary(std::string_view domain, std::string_view account,
                                                SummaryProgress* progress = nullptr) = 0;
    virtual StoreResult<std::string> UserStatistics(std::string_view from, std::string_view to,
                                                    std::string_view filter) = 0;
};

// The installation on this machine. The session connections are kept from
// one refresh to the next.
class LocalMonitorSource : public MonitorSource {
public:
    LocalMonitorSource(Installation& installation, ChannelPlace place);
    ~LocalMonitorSource() override;

    StoreResult<SessionList> Sessions() override;
    StoreResult<std::string> SessionLog(const TSessionRecord& session) override;
    Status KillSession(uint8_t protocol, uint32_t identifier) override;
    StoreResult<TServerSummary> Summary(std::string_view domain, std::string_view account,
                                        SummaryProgress* progress = nullptr) override;
    StoreResult<std::string> UserStatistics(std::string_view from, std::string_view to,
                                            std::string_view filter) override;

private:
    Installation& installation_;
    ServiceChannels channels_;
    std::mutex pipesMutex_;
    SessionPipes pipes_;
};

// A Control service over an open, logged-in link.
class RemoteMonitorSource : public MonitorSource {
public:
    explicit RemoteMonitorSource(remote::TCommUnit& link) : link_(link) {}

    StoreResult<SessionList> Sessions() override;
    StoreResult<std::string> SessionLog(const TSessionRecord& session) override;
    Status KillSession(uint8_t protocol, uint32_t identifier) override;
    StoreResult<TServerSummary> Summary(std::string_view domain, std::string_view account,
                                        SummaryProgress* progress = nullptr) override;
    StoreResult<std::string> UserStatistics(std::string_view from, std::string_view to,
                                            std::string_view filter) override;

private:
    remote::TCommUnit& link_;
};

} // namespace kestrova::monitor
