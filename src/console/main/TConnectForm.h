#pragma once
// The connect dialog ("Secure Remote Server Administration"): host (with the
// recently used hosts), port, administrator and password; Connect opens the
// link, agrees on compression and logs in, showing each step in its status
// bar. Cancel ends an attempt that waits for the server. On success the
// dialog hands the open session to the main window.
//
// "Use TLS" runs the link inside TLS: the server's certificate fingerprint
// is shown and asked about on the first connect to a host:port, pinned in
// the pin file shared with kestrova-admin (TlsPins), and a changed one is
// refused with a warning that names both fingerprints and the file.
//
// Whether a service offers TLS on the port entered is learnt by a short probe
// (a TLS handshake off the window thread) once host and port have been
// typed: "Use TLS" is ticked when it does, unless the administrator has
// ticked or cleared the box, and the dialog says what the probe found.

#include "remote/client/RemoteSession.h"

#include <QDialog>
#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class QTimer;

namespace kestrova {

class Installation;
class Notifier;
class TConsolePreferences;

class TConnectForm final : public QDialog {
    Q_OBJECT
public:
    // Host, port and administrator come from `preferences` and go back into
    // it when the dialog is destroyed; the password is never stored.
    TConnectForm(TConsolePreferences& preferences, Installation& installation, Notifier& notifier,
                 QWidget* parent = nullptr);
    ~TConnectForm() override;

    // The session of a successful connect (once); null otherwise.
    std::unique_ptr<remote::RemoteSession> TakeSession() { return std::move(connected_); }

    QString StatusText() const;
    bool Cancelled() const { return cancelled_; }

    void ConnectButtonClick();
    void CloseButtonClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateConnectButton();
    // Ticks "Use TLS" for a host and port whose certificate is pinned, so a
    // server once reached through TLS is reached through it again.
    void FollowPinnedServer();
    void SetStatus(std::string_view text);
    void StoreValues();
    // The probe of the host and port shown (after a pause in typing).
    void StartTlsProbe();
    void TlsProbed(const QString& server, bool offered, const QString& failure, bool reached);
    void StopTlsProbe();
    // "host:port" as entered; empty when either is not usable.
    QString ServerShown() const;

    TConsolePreferences& preferences_;
    Installation& installation_;
    Notifier& notifier_;
    std::unique_ptr<remote::RemoteSession> attempt_;
    std::unique_ptr<remote::RemoteSession> connected_;
    bool cancelled_ = false;
    bool connecting_ = false;

    QComboBox* hostEdit_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    QLineEdit* adminEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QCheckBox* tlsCheck_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* statusBar_ = nullptr;
    QLabel* tlsOfferLabel_ = nullptr;
    QTimer* probeDelay_ = nullptr;
    QThread* probe_ = nullptr;
    std::shared_ptr<std::atomic<bool>> probeStop_;
    // The administrator ticked or cleared "Use TLS": no probe changes it.
    bool tlsChosen_ = false;
};

} // namespace kestrova
