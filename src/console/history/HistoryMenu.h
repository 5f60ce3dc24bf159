#pragma once
// "History..." of the Tools menu: opens the History window (one at a time)
// over the installation the console administers, through the link when it is
// connected to a Control service.

#include "console/services/ModeSource.h"
#include "store/history/HistorySource.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace kestrova {

class ConsoleServices;
class THistoryForm;

class HistoryMenu final : public QObject {
    Q_OBJECT
public:
    // Adds the entry to `tools`; the window's parent is `window`.
    HistoryMenu(ConsoleServices& services, QMenu& tools, QWidget& window);
    ~HistoryMenu() override;

    QAction* Action() const { return action_; }
    // Opens the window, or brings the open one forward.
    THistoryForm* Open();

private:
    ConsoleServices& services_;
    QWidget& window_;
    QAction* action_;
    QPointer<THistoryForm> form_;
    ModeSource<HistorySource> source_;
};

} // namespace kestrova
