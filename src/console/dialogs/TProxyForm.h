#pragma once
// "Proxy Server Settings": the web proxy's settings on two pages, General and
// Antivirus. The window edits the settings it is given; Settings() holds them
// after OK, checked so that proxy.cfg reads them back as they are.

#include "policy/proxy/ProxySettings.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kestrova {

class Notifier;

class TProxyForm final : public QDialog {
    Q_OBJECT
public:
    explicit TProxyForm(Notifier& notifier, QWidget* parent = nullptr);

    // Fills the controls; `antivirusAvailable`: an integrated engine is there.
    void SetSettings(const TProxySettings& settings, bool antivirusAvailable);
    const TProxySettings& Settings() const { return settings_; }
    // "Proxy Filter..." and "Proxy Tunnel Filter..." open the list named by
    // the settings (`tunnel`: the tunnel filter list).
    void SetFilterOpener(std::function<void(const std::string& file, bool tunnel)> opener) {
        openFilter_ = std::move(opener);
    }
    void done(int result) override;

private:
    void Enabling();

    Notifier& notifier_;
    TProxySettings settings_;
    bool antivirusAvailable_ = false;
    std::function<void(const std::string&, bool)> openFilter_;
    QTabWidget* pages_ = nullptr;
    QCheckBox* active_ = nullptr;
    QCheckBox* logging_ = nullptr;
    QLineEdit* loggingPath_ = nullptr;
    QPushButton* loggingPathButton_ = nullptr;
    QRadioButton* standardLogging_ = nullptr;
    QRadioButton* dayLogging_ = nullptr;
    QLineEdit* deleteLogs_ = nullptr;
    QCheckBox* commonLog_ = nullptr;
    QLineEdit* parentProxy_ = nullptr;
    QPushButton* filter_ = nullptr;
    QPushButton* tunnelFilter_ = nullptr;
    QCheckBox* authenticate_ = nullptr;
    QPlainTextEdit* users_ = nullptr;
    QCheckBox* antivirus_ = nullptr;
    QLineEdit* antivirusSize_ = nullptr;
    QLineEdit* antivirusPercentage_ = nullptr;
    QLineEdit* bypass_ = nullptr;
};

} // namespace kestrova
