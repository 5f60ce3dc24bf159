#pragma once
// "Proxy Server..." of the Options section: reads proxy.cfg of the
// administered installation (locally or through the Control service), shows
// the proxy window and at OK stores the file and tells the services to reload.
// A missing file shows the defaults.

#include "console/dialogs/TProxyForm.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kestrova {

class ConsoleServices;
class SettingsPages;

class ProxyButton final : public QObject {
    Q_OBJECT
public:
    ProxyButton(ConsoleServices& services, QObject* parent);
    ~ProxyButton() override;

    // Enables "Proxy Server..." of the pages and connects it.
    void ConnectTo(SettingsPages& pages);
    void ProxySettingsClick();

    // The window, made the first time it is asked for.
    TProxyForm& Form();
    // How the window runs (QDialog::exec by default); tests drive it here.
    void SetDialogRunner(std::function<bool(QDialog&)> runner) { run_ = std::move(runner); }

private:
    void Report(const Status& failure);

    ConsoleServices& services_;
    std::unique_ptr<TProxyForm> form_;
    std::function<bool(QDialog&)> run_;
};

} // namespace kestrova
