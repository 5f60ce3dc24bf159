#pragma once
// Work that may wait on a peer (a service's channel) runs here, on a thread
// of its own, never on the window's: the work returns what to do with its
// result, and that runs on the window's thread once the work is done. One
// piece of work at a time; the owner asks again after the delivery.

#include <QObject>
#include <QThread>
#include <functional>

namespace kestrova {

class OffThreadRunner final : public QObject {
    Q_OBJECT
public:
    using Delivery = std::function<void()>;
    explicit OffThreadRunner(QObject* parent = nullptr);
    // Waits for the work under way (a stalled peer costs its deadline).
    ~OffThreadRunner() override;

    // Starts `work` on the thread; false (and nothing started) while earlier
    // work is under way. What the work returns runs on this object's thread.
    bool Run(std::function<Delivery()> work);
    bool Busy() const { return busy_; }

private:
    QThread thread_;
    QObject* worker_ = nullptr;
    bool busy_ = false;
};

} // namespace kestrova
