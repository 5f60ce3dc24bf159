#pragma once
// The service commands of the remote link as the console and kestrova-admin
// send them to a Control service: the states of the services (4115), their
// traffic counters (4116) and a control message relayed to one of them
// (4131).

#include "monitor/services/ServiceCounters.h"

#include <array>
#include <optional>

namespace kestrova::remote {
class TCommUnit;
}

namespace kestrova::monitor {

struct RemoteServiceStates {
    bool smtp = false;
    bool pop3 = false;
    bool instantMessaging = false;
    bool directoryService = false;
    bool antivirusEngine = false;
    // The reply's status word: non-zero when a change asked for could not be
    // carried out (the console does not look at it).
    int32_t status = 0;
};

using CounterRecords = std::array<TServiceCounters, kCounterRecordCount>;

// 4115: a query, or with `set` the wanted states of SMTP, POP3 and instant
// messaging (the Control service cannot be switched remotely). Nothing when
// the exchange failed.
std::optional<RemoteServiceStates> QueryServiceStates(remote::TCommUnit& link, bool set,
                                                      const RemoteServiceStates& wanted = {});
// 4116: the five records; nothing when the exchange failed.
std::optional<CounterRecords> QueryTrafficCounters(remote::TCommUnit& link);
// 4131: the reply's status (0: delivered), or nothing when the exchange failed.
std::optional<int32_t> SendRemoteServiceMessage(remote::TCommUnit& link, int index, int32_t message,
                                                int32_t first, int32_t second);

} // namespace kestrova::monitor
