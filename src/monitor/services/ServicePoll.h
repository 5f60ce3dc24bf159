#pragma once
// The local side of the service panel without widgets: which services run,
// the counter poll of every second tick, and the directory-service question
// to the Control service. The CLI and the Control service use the same.

#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceTable.h"

#include <array>

namespace kestrova::monitor {

using ServiceStates = std::array<bool, kServiceCount>;

// Each service's channel, asked once.
ServiceStates LocalServiceStates(const ServiceControl& control);

// The counter poll: the records of services that are not running are zeroed
// (POP3 not running zeroes both the POP3 and the IMAP record); then SMTP
// (selector 0), POP3 (0), IMAP on the POP3 channel (1) and instant
// messaging (1) are each zeroed and asked when running, so a failed request
// leaves zeros; the Control record (0) is asked last and keeps its previous
// values when the request fails.
void PollLocalCounters(const ServiceControl& control, const ServiceStates& running,
                       CounterRecords& records);

// Message 1296 with an answer to the Control service: true when it runs and
// answers non-zero.
bool LocalDirectoryServiceActive(const ServiceControl& control);

} // namespace kestrova::monitor
