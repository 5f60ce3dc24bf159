/*
 * Adds "History..." to the Tools menu and opens a single History window parented to the main
 * window. The ModeSource is built from three factories: the current link, a local history over the
 * current installation, and a history client over a link. The window reads through source_.Get()
 * each time it needs the history.
 */
#include "console/history/HistoryMenu.h"

#include "console/history/THistoryForm.h"
#include "console/services/ConsoleServices.h"
#include "remote/client/HistoryClient.h"
#include "store/history/LocalHistory.h"

#include <QAction>
#include <QMenu>

namespace kestrova {

HistoryMenu::HistoryMenu(ConsoleServices& services, QMenu& tools, QWidget& window)
    : QObject(&window), services_(services), window_(window),
      source_(
          [this] { return services_.Link(); },
          [this] { return std::make_unique<LocalHistory>(services_.CurrentInstallation()); },
          [](remote::TCommUnit& link) { return std::make_unique<remote::HistoryClient>(link); }) {
    tools.addSeparator();
    action_ = tools.addAction(tr("&History..."));
    action_->setObjectName(QStringLiteral("HistoryAction"));
    action_->setStatusTip(tr("Who changed what and when, what it was before, and putting it back"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
}

HistoryMenu::~HistoryMenu() = default;

THistoryForm* HistoryMenu::Open() {
    // form_ is a QPointer and the window deletes itself on close, so after a close form_ is null
    // and a new window is made. Otherwise the open window is only brought forward.
    if (!form_) {
        HistoryFormContext context{services_, [this]() -> HistorySource& {
                                       return source_.Get();
                                   }};
        form_ = new THistoryForm(std::move(context), &window_);
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    return ShowInFront(form_.data());
}

} // namespace kestrova
