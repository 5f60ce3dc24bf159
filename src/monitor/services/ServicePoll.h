#pragma once
// The local side of the service panel without widgets: which services run,
// the counter poll of every second tick, and the directory-service question
// to the Control service. The CLI and the Control service use the same.

#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceTable.h"

#include <array>
#include <functional>

namespace kestrova::monitor {

using ServiceStates = std::array<bool, kServiceCount>;

// Each service's channel, asked once.
ServiceStates LocalServiceStates(const ServiceControl& control);

// The counter poll: the records of services that are not running are zeroed
// (POP3 not running zeroes both the POP3 and the IMAP record); then SMTP
// (selector 0), POP3 (0), IMAP on the POP3 channel (1) and instant
// messaging (1) are each zeroed and asked when running, so a failed request
// leaves zeros; the Control record (0) is asked last and keeps its previous
// values when the request fails. With `answered`, a running service one of
// whose requests went unanswered is marked false there; `asking(service)`
// is called before each service is asked.
void PollLocalCounters(const ServiceControl& control, const ServiceStates& running,
                       CounterRecords& records, ServiceStates* answered = nullptr,
                       const std::function<void(int service)>& asking = {});

// Message 1296 with an answer to the Control service: true when it runs and
// answers non-zero.
bool LocalDirectoryServiceActive(const ServiceControl& control);

// One look at the local services as the console's Server Monitor shows them:
// which run, optionally the directory-service flag and the counter poll, and
// which running services answered every request. Made on a worker thread, so
// a service that accepts its channel and then never answers costs the window
// nothing; the window takes the result when it is complete.
struct LocalServiceReading {
    ServiceStates running{};
    // A running service whose request went unanswered is false here.
    ServiceStates answered{};
    bool directoryAsked = false;
    bool directory = false;
    bool countersPolled = false;
    CounterRecords records{};
};

// `previous` are the records shown now (the Control record keeps its values
// when its request fails); `asking(service)` is called before each service's
// channel is used and `asking(-1)` at the end, so a watcher on another thread
// knows whose answer is overdue.
LocalServiceReading ReadLocalServices(const ServiceControl& control, bool askDirectory,
                                      bool pollCounters, const CounterRecords& previous,
                                      const std::function<void(int service)>& asking = {});

} // namespace kestrova::monitor
