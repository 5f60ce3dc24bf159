#pragma once
// "Message Trace..." of the Tools menu and "Trace this address" of the
// Accounts menu (the account tree's context menu): open the Message Trace
// window (one at a time) over the installation the console administers,
// through the link when it is connected to a Control service.

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace kestrova {

class ConsoleServices;
class TTraceForm;

class TraceMenu final : public QObject {
    Q_OBJECT
public:
    // The address of the account selected in the account tree ("" when none is).
    using SelectedAddress = std::function<QString()>;

    // Adds the entries to `tools` and, when given with `selectedAddress`,
    // "Trace this address" to `accounts`; the window's parent is `window`.
    TraceMenu(ConsoleServices& services, SelectedAddress selectedAddress, QMenu& tools,
              QMenu* accounts, QWidget& window);

    QAction* Action() const { return action_; }
    QAction* TraceAddressAction() const { return traceAddress_; }
    // Opens the window, or brings the open one forward.
    TTraceForm* Open();
    // Opens it for one address (with `asIp` a client IP) and searches.
    TTraceForm* OpenFor(const QString& address, bool asIp = false);

private:
    ConsoleServices& services_;
    SelectedAddress selectedAddress_;
    QWidget& window_;
    QAction* action_;
    QAction* traceAddress_ = nullptr;
    QPointer<TTraceForm> form_;
};

// Opens the window of the TraceMenu among `window`'s children for an address
// (the Server Monitor's session lists use this); false when there is none.
bool TraceAddressFrom(QWidget& window, const QString& address, bool asIp);

} // namespace kestrova
