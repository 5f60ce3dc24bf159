/*
 * Holds helpers shared by the fleet windows. RunAside blocks its caller until some work finishes
 * on another thread, while the window keeps processing events. PlansText turns rollout plans into
 * one block of text.
 */
#include "console/fleet/RolloutView.h"

#include "store/history/FieldDiff.h"

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <thread>

namespace kestrova {

// Because RunAside returns only after join, the locals that work captures by reference stay valid.
// work runs off the window's thread, so it must not touch widgets. Timers and other windows still
// run during the wait.
void RunAside(QWidget& window, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done.store(true);
    });
    window.setEnabled(false);
    // Polls done between rounds of event processing, each limited to 20 ms.
    while (!done.load())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.join();
    window.setEnabled(true);
}

QString PlansText(const std::vector<fleet::ServerPlan>& plans, bool changes, bool* wouldChange) {
    QString text;
    bool any = false;
    for (const fleet::ServerPlan& plan : plans) {
        text += QString::fromStdString(plan.entry.name) + QStringLiteral(": ") +
                QString::fromStdString(std::string(fleet::OutcomeName(plan.outcome)));
        if (!plan.why.empty())
            text += QStringLiteral(" - ") + QString::fromStdString(plan.why);
        text += QLatin1Char('\n');
        if (changes)
            for (const FieldChange& change : plan.changes)
                text += QStringLiteral("  ") + QString::fromStdString(FormatChange(change)) +
                        QLatin1Char('\n');
        // any is true if at least one plan would change. Callers use it to decide whether to
        // enable Apply.
        any = any || plan.outcome == fleet::Outcome::WouldChange;
    }
    if (wouldChange)
        *wouldChange = any;
    return text;
}

} // namespace kestrova
