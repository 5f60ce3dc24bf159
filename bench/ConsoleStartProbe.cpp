// kestrova-console as it starts, ended at the first paint of the Accounts
// section: the product's own main (the same platform preparation, the same
// RunConsole), with an application-wide event filter that quits the event
// loop when a widget of that section first receives a paint event. Exit 0
// when it painted, 3 when nothing was painted within a minute.

#include "console/main/ConsoleProgram.h"
#include "store/history/JournalActor.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

class FirstPaintOfSection : public QObject {
public:
    explicit FirstPaintOfSection(QString section) : section_(std::move(section)) {}
    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            for (auto* widget = static_cast<QWidget*>(watched); widget;
                 widget = widget->parentWidget()) {
                if (widget->objectName() == section_) {
                    painted_ = true;
                    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
                    break;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString section_;
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = kestrova::PrepareConsolePlatform(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    FirstPaintOfSection probe(QStringLiteral("AccountsSection"));
    app.installEventFilter(&probe);
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const int rc = kestrova::RunConsole(app, arguments);
    return probe.painted() ? 0 : (rc == 0 ? 3 : rc);
}
