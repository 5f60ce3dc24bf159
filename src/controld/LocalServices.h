#pragma once
// The local services behind the Control service's service commands: 4115
// asks each channel and starts or stops SMTP, POP3 and instant messaging,
// 4116 polls their counters and adds this service's own, 4131 relays a
// message to a service's channel (or handles it here for the Control
// service itself). The same messages arrive on this service's own channel.

#include "controld/ControlCounters.h"
#include "monitor/services/InstallationMetrics.h"
#include "monitor/services/RemoteServices.h"
#include "monitor/services/ServiceControl.h"
#include "remote/server/ServiceHost.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

class ActNow;

class LocalServices : public remote::ServiceHost {
public:
    LocalServices(Installation& installation, monitor::ServiceControl control,
                  ControlCounters& counters);

    States QueryStates() override;
    bool SetStates(bool smtp, bool pop3, bool instantMessaging) override;
    std::array<uint8_t, 600> Counters() override;
    RelayStatus RelayMessage(int index, int32_t message, int32_t first, int32_t second) override;

    // The five records of the counter poll, this service's own included.
    monitor::CounterRecords CounterRecords();
    // The states and counters in the Prometheus text format (this service
    // counts as up), then the queue, the mail disk, the failed log-ins and
    // the certificates' expiry.
    std::string Metrics();
    // The queue, the mail disk, the failed log-ins and the certificates'
    // expiry, as the metrics and command 4155 give them.
    monitor::InstallationFigures Figures();
    // A control message to this service: 1280 reloads the settings and the
    // domain table (answer 1 when they loaded), 1296 answers the directory
    // service flag, the close request ends the service (through `onClose`).
    int32_t HandleMessage(int32_t message, int32_t first, int32_t second);
    void SetOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // What this service does at once (1280 with a task to run or a check).
    void SetActNow(ActNow* actNow) { actNow_ = actNow; }
    // A certificate this service serves, for the metrics' expiry figure.
    void AddCertificate(std::string name, std::time_t notAfter) {
        certificates_.emplace_back(std::move(name), notAfter);
    }

    const monitor::ServiceControl& Control() const { return control_; }
    ControlCounters& OwnCounters() { return counters_; }

private:
    bool DirectoryServiceActive();

    Installation& installation_;
    monitor::ServiceControl control_;
    ControlCounters& counters_;
    std::function<void()> onClose_;
    ActNow* actNow_ = nullptr;
    std::vector<std::pair<std::string, std::time_t>> certificates_;
    // One start or stop at a time: two consoles switching the same service
    // do not launch it twice.
    std::mutex switching_;
};

} // namespace kestrova::controld
