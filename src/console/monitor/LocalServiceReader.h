#pragma once
// The local services' states, counters and directory-service flag for the
// Server-State panel, read off the window's thread. A request made while a
// reading is under way is merged into the next one; a service whose answer
// is overdue is shown with its last known state as not answering at once,
// not when its deadline has passed.

#include "monitor/services/ServicePoll.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace kestrova {

class OffThreadRunner;
namespace monitor {
class ServiceMonitor;
}

class LocalServiceReader final : public QObject {
    Q_OBJECT
public:
    // How long an answer may take before its service shows as not answering.
    static constexpr std::chrono::milliseconds kOverdue{200};

    LocalServiceReader(monitor::ServiceMonitor& monitor, QObject* parent = nullptr);
    ~LocalServiceReader() override;

    void Request(bool askDirectory, bool pollCounters);
    bool Reading() const;
    // On the window's thread after the monitor took a reading (with whether
    // it polled the counters), and after it marked a service not answering.
    void SetDelivered(std::function<void(bool countersPolled)> delivered) {
        delivered_ = std::move(delivered);
    }
    void SetOverdue(std::function<void()> overdue) { overdue_ = std::move(overdue); }

private:
    struct Watch {
        std::atomic<int> service{-1};
        std::atomic<int64_t> sinceMs{0};
    };
    void StartReading();
    void CheckOverdue();

    monitor::ServiceMonitor& monitor_;
    OffThreadRunner* runner_ = nullptr;
    QTimer* overdueTimer_ = nullptr;
    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
    bool pending_ = false;
    bool pendingDirectory_ = false;
    bool pendingCounters_ = false;
    std::function<void(bool)> delivered_;
    std::function<void()> overdue_;
};

} // namespace kestrova
