/*
 * Adds the Trash entry and keeps at most one Trash window. The window holds no source of its own:
 * its context asks source_ on each use. source_ is given the link getter, a maker of a local trash
 * over the current installation, and a maker of a TrashClient over a link.
 */
#include "console/trash/TrashMenu.h"

#include "console/services/ConsoleServices.h"
#include "console/trash/TTrashForm.h"
#include "remote/client/TrashClient.h"

#include <QAction>
#include <QMenu>

namespace kestrova {

TrashMenu::TrashMenu(ConsoleServices& services, QMenu& tools, QWidget& window)
    : QObject(&window), services_(services), window_(window),
      source_([this] { return services_.Link(); },
              [this] { return std::make_unique<LocalTrash>(services_.CurrentInstallation()); },
              [](remote::TCommUnit& link) { return std::make_unique<remote::TrashClient>(link); }) {
    action_ = tools.addAction(tr("Tr&ash..."));
    action_->setObjectName(QStringLiteral("TrashAction"));
    action_->setStatusTip(
        tr("The mailboxes deletes moved to the trash: putting one back, purging one"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
}

TrashMenu::~TrashMenu() = default;

TTrashForm* TrashMenu::Open() {
    if (!form_) {
        // Each call goes through source_.Get(), so the open window reads whichever source it
        // returns at that moment, not one fixed at opening.
        TrashFormContext context{services_, [this]() -> TrashSource& {
                                     return source_.Get();
                                 }};
        form_ = new TTrashForm(std::move(context), &window_);
        // After a close deletes the window, the QPointer form_ reads null and Open makes a new
        // one.
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    return ShowInFront(form_.data());
}

} // namespace kestrova
