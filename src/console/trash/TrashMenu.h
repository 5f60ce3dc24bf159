#pragma once
// "Trash..." of the Tools menu: opens the Trash window (one at a time) over
// the installation the console administers, through the link when it is
// connected to a Control service.

#include "console/services/ModeSource.h"
#include "store/trash/TrashSource.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace kestrova {

class ConsoleServices;
class TTrashForm;

class TrashMenu final : public QObject {
    Q_OBJECT
public:
    TrashMenu(ConsoleServices& services, QMenu& tools, QWidget& window);
    ~TrashMenu() override;

    QAction* Action() const { return action_; }
    TTrashForm* Open();

private:
    ConsoleServices& services_;
    QWidget& window_;
    QAction* action_;
    QPointer<TTrashForm> form_;
    ModeSource<TrashSource> source_;
};

} // namespace kestrova
