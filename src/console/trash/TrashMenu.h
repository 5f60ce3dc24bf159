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

class Installation;
class Notifier;
class TTrashForm;
namespace remote {
class TCommUnit;
}

struct TrashMenuContext {
    Installation* installation = nullptr;
    // The link of a remote session; nullptr while the console works locally.
    std::function<remote::TCommUnit*()> link;
    Notifier* notifier = nullptr;
    std::function<void()> afterRestore;
};

class TrashMenu final : public QObject {
    Q_OBJECT
public:
    TrashMenu(TrashMenuContext context, QMenu& tools, QWidget& window);
    ~TrashMenu() override;

    QAction* Action() const { return action_; }
    TTrashForm* Open();

private:
    TrashMenuContext context_;
    QWidget& window_;
    QAction* action_;
    QPointer<TTrashForm> form_;
    ModeSource<TrashSource> source_;
};

} // namespace kestrova
