#include "console/history/HistoryMenu.h"

#include "console/history/THistoryForm.h"
#include "remote/client/HistoryClient.h"
#include "store/history/LocalHistory.h"

#include <QAction>
#include <QMenu>

namespace kestrova {

HistoryMenu::HistoryMenu(HistoryMenuContext context, QMenu& tools, QWidget& window)
    : QObject(&window), context_(std::move(context)), window_(window) {
    tools.addSeparator();
    action_ = tools.addAction(tr("&History..."));
    action_->setObjectName(QStringLiteral("HistoryAction"));
    action_->setStatusTip(tr("Who changed what and when, what it was before, and putting it back"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
}

HistoryMenu::~HistoryMenu() = default;

HistorySource& HistoryMenu::Source() {
    remote::TCommUnit* link = context_.link ? context_.link() : nullptr;
    if (!source_ || link != sourceLink_) {
        if (link)
            source_ = std::make_unique<remote::HistoryClient>(*link);
        else
            source_ = std::make_unique<LocalHistory>(*context_.installation);
        sourceLink_ = link;
    }
    return *source_;
}

THistoryForm* HistoryMenu::Open() {
    if (!form_) {
        HistoryFormContext context;
        context.source = [this]() -> HistorySource& {
            return Source();
        };
        context.notifier = context_.notifier;
        context.readPreference = context_.readPreference;
        context.writePreference = context_.writePreference;
        context.afterRevert = context_.afterRevert;
        form_ = new THistoryForm(std::move(context), &window_);
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    form_->show();
    form_->raise();
    form_->activateWindow();
    return form_;
}

} // namespace kestrova
