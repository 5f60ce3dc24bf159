#include "console/trash/TrashMenu.h"

#include "console/trash/TTrashForm.h"
#include "remote/client/TrashClient.h"

#include <QAction>
#include <QMenu>

namespace kestrova {

TrashMenu::TrashMenu(TrashMenuContext context, QMenu& tools, QWidget& window)
    : QObject(&window), context_(std::move(context)), window_(window) {
    action_ = tools.addAction(tr("Tr&ash..."));
    action_->setObjectName(QStringLiteral("TrashAction"));
    action_->setStatusTip(
        tr("The mailboxes deletes moved to the trash: putting one back, purging one"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
}

TrashMenu::~TrashMenu() = default;

TrashSource& TrashMenu::Source() {
    remote::TCommUnit* link = context_.link ? context_.link() : nullptr;
    if (!source_ || link != sourceLink_) {
        if (link)
            source_ = std::make_unique<remote::TrashClient>(*link);
        else
            source_ = std::make_unique<LocalTrash>(*context_.installation);
        sourceLink_ = link;
    }
    return *source_;
}

TTrashForm* TrashMenu::Open() {
    if (!form_) {
        TrashFormContext context;
        context.source = [this]() -> TrashSource& {
            return Source();
        };
        context.notifier = context_.notifier;
        context.afterRestore = context_.afterRestore;
        form_ = new TTrashForm(std::move(context), &window_);
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    form_->show();
    form_->raise();
    form_->activateWindow();
    return form_;
}

} // namespace kestrova
