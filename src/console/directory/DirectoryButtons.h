#pragma once
// The LDAP buttons of the settings pages: "slapd.conf..." and "B" open the
// directory server's configuration and the bypass list in the text editor,
// "Reload" tells the Control service to reload the directory and rereads the
// configuration here, and "Complete User Synchronization" pushes every User
// account into the directory on a worker thread, with a progress window whose
// Cancel stops the pass between two accounts.

#include "store/directory/DirectorySync.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QThread;
class QWidget;

namespace kestrova {

class ConsoleServices;
class SettingsPages;

// The question and the fixed message of the complete synchronisation.
inline constexpr const char* SynchronizeQuestion =
    "You are just about to synchronize all users with the LDAP server. This process should "
    "be done only for the first time when used the Shared Address Book feature. It might take "
    "some time. Are you sure you continue?";
inline constexpr const char* SynchronizeDone = "Synchronization successful.";

class DirectoryButtons : public QObject {
    Q_OBJECT
public:
    DirectoryButtons(ConsoleServices& services, QObject* parent);
    ~DirectoryButtons() override;

    void ConnectTo(SettingsPages& pages);

    void SlapdConfClick();
    void SynchroBypassClick();
    void ReloadClick();
    void SynchronizeNowClick();

    // The running pass's progress window; null when no pass runs.
    QProgressDialog* Progress() const { return progress_; }
    bool Running() const { return worker_ != nullptr; }
    // Called when a pass has ended and its message was shown.
    void SetFinished(std::function<void()> finished) { finished_ = std::move(finished); }

private:
    void Finish();

    ConsoleServices& services_;
    QPointer<QProgressDialog> progress_;
    QThread* worker_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<DirectoryPassResult> result_;
    std::function<void()> finished_;
};

} // namespace kestrova
