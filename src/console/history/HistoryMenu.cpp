#include "console/history/HistoryMenu.h"

#include "console/history/THistoryForm.h"
#include "remote/client/HistoryClient.h"
#include "store/history/LocalHistory.h"

#include <QAction>
#include <QMenu>

namespace kestrova {

HistoryMenu::HistoryMenu(HistoryMenuContext context, QMenu& tools, QWidget& window)
    : QObject(&window), context_(std::move(context)), window_(window),
      source_(
          context_.link, [this] { return std::make_unique<LocalHistory>(*context_.installation); },
          [](remote::TCommUnit& link) { return std::make_unique<remote::HistoryClient>(link); }) {
    tools.addSeparator();
    action_ = tools.addAction(tr("&History..."));
    action_->setObjectName(QStringLiteral("HistoryAction"));
    action_->setStatusTip(tr("Who changed what and when, what it was before, and putting it back"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
}

HistoryMenu::~HistoryMenu() = default;

THistoryForm* HistoryMenu::Open() {
    if (!form_) {
        HistoryFormContext context;
        context.source = [this]() -> HistorySource& {
            return source_.Get();
        };
        context.notifier = context_.notifier;
        context.readPreference = context_.readPreference;
        context.writePreference = context_.writePreference;
        context.afterRevert = context_.afterRevert;
        form_ = new THistoryForm(std::move(context), &window_);
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    return ShowInFront(form_.data());
}

} // namespace kestrova
