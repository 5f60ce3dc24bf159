/*
 * Adds the Message Trace entries to the menus and keeps at most one trace window, made on first
 * use and reused while it lives. The address entry reads the account tree's selection only when
 * clicked, and opens the plain window when nothing is selected. TraceAddressFrom finds the menu by
 * its object name, so other windows can open a trace without holding the menu.
 */
#include "console/trace/TraceMenu.h"

#include "console/services/ConsoleServices.h"
#include "console/services/ModeSource.h"
#include "console/trace/TTraceForm.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace kestrova {

TraceMenu::TraceMenu(ConsoleServices& services, SelectedAddress selectedAddress, QMenu& tools,
                     QMenu* accounts, QWidget& window)
    : QObject(&window), services_(services), selectedAddress_(std::move(selectedAddress)),
      window_(window) {
    // TraceAddressFrom looks the menu up by this exact name; renaming it makes that function
    // return false.
    setObjectName(QStringLiteral("TraceMenu"));
    action_ = tools.addAction(tr("Message &Trace..."));
    action_->setObjectName(QStringLiteral("MessageTraceAction"));
    action_->setStatusTip(tr("Where a message went: the services' logs searched by sender, "
                             "recipient, client and time"));
    connect(action_, &QAction::triggered, this, [this] { (void)Open(); });
    // The address entry is added only when both the accounts menu and a callable selectedAddress
    // are given; otherwise traceAddress_ stays null.
    if (accounts && selectedAddress_) {
        accounts->addSeparator();
        traceAddress_ = accounts->addAction(tr("Trace this address"));
        traceAddress_->setObjectName(QStringLiteral("TraceAddressAction"));
        traceAddress_->setStatusTip(tr("The selected account's mail in the services' logs"));
        connect(traceAddress_, &QAction::triggered, this, [this] {
            // Read at click time, so the entry follows the selection as it changes.
            const QString address = selectedAddress_();
            if (address.isEmpty())
                (void)Open();
            else
                (void)OpenFor(address);
        });
    }
}

TTraceForm* TraceMenu::Open() {
    // form_ is a QPointer, so once WA_DeleteOnClose has deleted a closed window it reads null and
    // the next Open builds a fresh one.
    if (!form_) {
        form_ = new TTraceForm(TraceFormContext{services_}, &window_);
        form_->setAttribute(Qt::WA_DeleteOnClose);
    }
    return ShowInFront(form_.data());
}

TTraceForm* TraceMenu::OpenFor(const QString& address, bool asIp) {
    TTraceForm* form = Open();
    form->TraceAddress(address, asIp);
    return form;
}

bool TraceAddressFrom(QWidget& window, const QString& address, bool asIp) {
    // findChild searches all of the window's descendants, not only its direct children.
    auto* menu = window.findChild<TraceMenu*>(QStringLiteral("TraceMenu"));
    if (!menu)
        return false;
    menu->OpenFor(address, asIp);
    return true;
}

} // namespace kestrova
