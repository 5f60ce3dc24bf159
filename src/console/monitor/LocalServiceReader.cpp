/*
 * Request records what is wanted and starts a reading unless the runner is busy. StartReading
 * copies the monitor's control and counter records, runs ReadLocalServices on the runner's thread,
 * and hands back a delivery. That delivery applies the reading on the window's thread and starts
 * another reading if requests arrived meanwhile. While the worker waits on a service, it stamps
 * that service's index and the time into the shared Watch. A timer on the window's thread checks
 * the stamp and marks the service not answering once its wait passes kOverdue.
 */
#include "console/monitor/LocalServiceReader.h"

#include "console/monitor/OffThreadRunner.h"
#include "monitor/services/ServiceMonitor.h"

#include <QTimer>
#include <utility>

namespace kestrova {

namespace {
// Steady-clock milliseconds, comparable between the worker's stores and the timer's reads; not
// wall-clock time.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

LocalServiceReader::LocalServiceReader(monitor::ServiceMonitor& monitor, QObject* parent)
    : QObject(parent), monitor_(monitor), runner_(new OffThreadRunner(this)) {
    overdueTimer_ = new QTimer(this);
    // Checks four times per deadline: 200 / 4 = 50 ms.
    overdueTimer_->setInterval(static_cast<int>(kOverdue.count() / 4));
    connect(overdueTimer_, &QTimer::timeout, this, &LocalServiceReader::CheckOverdue);
}

LocalServiceReader::~LocalServiceReader() = default;

bool LocalServiceReader::Reading() const {
    return runner_->Busy();
}

void LocalServiceReader::Request(bool askDirectory, bool pollCounters) {
    pending_ = true;
    // The flags are OR-ed, so a later request that does not ask for the directory cannot cancel an
    // earlier one that did.
    pendingDirectory_ = pendingDirectory_ || askDirectory;
    pendingCounters_ = pendingCounters_ || pollCounters;
    if (!runner_->Busy())
        StartReading();
}

void LocalServiceReader::StartReading() {
    // The flags are cleared as they are taken, so requests made during this reading set them
    // afresh for the next one.
    const bool askDirectory = std::exchange(pendingDirectory_, false);
    const bool pollCounters = std::exchange(pendingCounters_, false);
    pending_ = false;
    // The worker reads with copies: the monitor is the window's.
    const monitor::ServiceControl control = monitor_.Control();
    const monitor::CounterRecords previous = monitor_.Records();
    // The worker gets its own reference to the Watch rather than reaching it through this.
    std::shared_ptr<Watch> watch = watch_;
    runner_->Run([this, control, previous, watch, askDirectory, pollCounters] {
        const auto asking = [&watch](int service) {
            watch->sinceMs.store(SteadyMs());
            watch->service.store(service);
        };
        const monitor::LocalServiceReading reading =
            monitor::ReadLocalServices(control, askDirectory, pollCounters, previous, asking);
        return OffThreadRunner::Delivery([this, reading] {
            overdueTimer_->stop();
            monitor_.ApplyLocalReading(reading);
            if (delivered_)
                delivered_(reading.countersPolled);
            // Requests merged in while the worker ran are served now, one reading for all of them.
            if (pending_)
                StartReading();
        });
    });
    overdueTimer_->start();
}

void LocalServiceReader::CheckOverdue() {
    const int service = watch_->service.load();
    // A service below 0 means the worker has not yet asked any service.
    if (service < 0 || SteadyMs() - watch_->sinceMs.load() < kOverdue.count())
        return;
    if (!monitor_.Running(service) || !monitor_.Answering(service))
        return; // already shown so
    monitor_.SetNotAnswering(service);
    if (overdue_)
        overdue_();
}

} // namespace kestrova
