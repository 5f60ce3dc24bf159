#include "console/monitor/OffThreadRunner.h"

#include <exception>

namespace kestrova {

OffThreadRunner::OffThreadRunner(QObject* parent) : QObject(parent) {
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    thread_.setObjectName(QStringLiteral("OffThreadRunner"));
    thread_.start();
}

OffThreadRunner::~OffThreadRunner() {
    thread_.quit();
    thread_.wait();
    delete worker_;
}

bool OffThreadRunner::Run(std::function<Delivery()> work) {
    if (busy_)
        return false;
    busy_ = true;
    QMetaObject::invokeMethod(
        worker_,
        [this, work = std::move(work)] {
            Delivery delivery;
            try {
                delivery = work();
            } catch (const std::exception&) {
                // Nothing to show; the next request tries again.
            }
            // Runs on this object's thread; dropped with this object when it
            // is gone first (its destructor waits for the work).
            QMetaObject::invokeMethod(
                this,
                [this, delivery = std::move(delivery)] {
                    busy_ = false;
                    if (delivery)
                        delivery();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace kestrova
