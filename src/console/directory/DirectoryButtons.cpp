/*
 * Serves four buttons of the directory settings pages, registered by name in ConnectTo. Two of
 * them open list files by their tag. Reload marks the local configuration stale, sends a reload
 * message to the Control service and refreshes the service states a moment later. Synchronize Now
 * runs a complete user synchronization on a worker thread under a progress dialog. The window and
 * the worker share only the cancel flag and the result, through shared pointers, and Finish runs
 * on the window's side once the thread ends, deletes it and reports.
 */
#include "console/directory/DirectoryButtons.h"

#include "console/accounts/ListFiles.h"
#include "console/services/ConsoleServices.h"
#include "console/settings/SettingsPages.h"
#include "monitor/services/ServiceChannels.h"
#include "store/directory/DirectoryConfig.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/install/StoreHooks.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <QProgressDialog>
#include <QThread>
#include <QTimer>

namespace kestrova {

namespace {

// The list-file tags of the directory server's configuration and the bypass
// list (store/accounts/ListFileTable.cpp).
constexpr int SlapdConfTag = 31;
constexpr int LdapBypassTag = 48;

// The pause before the service panel is asked again after "Reload".
constexpr int ReloadRefreshDelayMs = 100;

} // namespace

DirectoryButtons::DirectoryButtons(ConsoleServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    setObjectName(QStringLiteral("DirectoryButtons"));
}

DirectoryButtons::~DirectoryButtons() {
    // A pass still running ends at its next account; the window waits for it
    // so the worker never outlives what it reports to.
    if (worker_) {
        cancel_->store(true);
        worker_->wait();
        delete worker_;
    }
}

void DirectoryButtons::ConnectTo(SettingsPages& pages) {
    pages.Provide("slapdconfbutton", [this] { SlapdConfClick(); });
    pages.Provide("SynchroBypass", [this] { SynchroBypassClick(); });
    pages.Provide("LDAPButton", [this] { ReloadClick(); });
    pages.Provide("SynchronizeNow", [this] { SynchronizeNowClick(); });
}

void DirectoryButtons::SlapdConfClick() {
    (void)OpenListFile(TextEditorsOf(services_), SlapdConfTag);
}

void DirectoryButtons::SynchroBypassClick() {
    (void)OpenListFile(TextEditorsOf(services_), LdapBypassTag);
}

void DirectoryButtons::ReloadClick() {
    // This process rereads the configuration at its next synchronisation.
    MarkDirectoryConfigStale();
    // Delivery failures are silent, as for every service message.
    (void)services_.SendToService(ServiceIndex::Control, monitor::ServiceMessage::Reload,
                                  monitor::ActNow::ReloadDirectory, 0);
    // The timer is tied to this object, so the refresh never runs after the buttons are destroyed.
    QTimer::singleShot(ReloadRefreshDelayMs, this, [this] { services_.RefreshServiceStates(); });
}

void DirectoryButtons::SynchronizeNowClick() {
    if (worker_)
        return; // one pass at a time
    if (services_.Messages().Ask(NoticeKind::Question, SynchronizeQuestion, AnswerSet::YesNo,
                                 Answer::No) != Answer::Yes)
        return;
    if (services_.RemoteMode()) {
        services_.Messages().Message(
            NoticeKind::Warning,
            "The complete synchronization reads the accounts on the machine of the "
            "installation: run \"kestrova-admin ldap sync\" there.");
        return;
    }
    // The pass works on an installation object of its own, read from disk as
    // the settings were last applied, so the window's records are never
    // touched from two threads.
    const std::string programDir = ToHostPath(services_.Paths().ProgramDir);
    // Its changes are this window's administrator's.
    const WriteContext writes = services_.CurrentInstallation().Writes();
    // A fresh flag and result are made for each pass. The worker, the cancel handler and Finish
    // hold the same pointers, so none of them depends on another being alive.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    result_ = std::make_shared<DirectoryPassResult>();

    // A minimum and maximum of 0 make the bar a busy indicator until the first progress step sets
    // a maximum. With no auto close or reset, the dialog stays up until Finish closes it.
    progress_ = new QProgressDialog(tr("Synchronizing the users with the LDAP server..."),
                                    tr("Cancel"), 0, 0, services_.DialogOwner());
    progress_->setObjectName(QStringLiteral("SynchronizeProgress"));
    progress_->setWindowTitle(tr("Complete User Synchronization"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this,
            [cancel = cancel_] { cancel->store(true); });

    // The QPointer turns null if the dialog is deleted, so updates queued behind it are dropped
    // instead of touching a freed dialog.
    QPointer<QProgressDialog> shown = progress_;
    auto cancel = cancel_;
    auto result = result_;
    // Everything the thread needs is captured by value except this, which the destructor keeps
    // valid by waiting for the thread.
    worker_ = QThread::create([programDir, writes, cancel, result, shown, this] {
        try {
            Installation installation(programDir);
            installation.SetWrites(writes);
            LocalStore store(installation);
            // Without the settings record loaded the pass does not start, and the load's message
            // becomes the reported problem.
            if (const Status loaded = store.LoadSettingsRecord(); !loaded) {
                result->problem = loaded.message();
                return;
            }
            *result = CompleteUserSynchronization(
                installation,
                [shown, this](const DirectoryPassProgress& step) {
                    // The account name is converted on the worker, while the update itself is
                    // queued to this object's thread, where the widgets may be touched.
                    const QString account = QString::fromStdString(step.account);
                    QMetaObject::invokeMethod(
                        this,
                        [shown, step, account] {
                            if (!shown)
                                return;
                            shown->setMaximum(step.total);
                            shown->setValue(step.done);
                            // An empty account name keeps the label that was shown last.
                            if (!account.isEmpty())
                                shown->setLabelText(account);
                        },
                        Qt::QueuedConnection);
                },
                cancel.get());
        } catch (const std::exception& e) {
            // An exception ends the whole pass.
            result->problem = e.what();
        }
    });
    worker_->setObjectName(QStringLiteral("DirectorySynchronization"));
    connect(worker_, &QThread::finished, this, &DirectoryButtons::Finish);
    progress_->show();
    worker_->start();
}

void DirectoryButtons::Finish() {
    // finished can arrive while the thread is still winding down; waiting first means the QThread
    // is no longer running when it is deleted.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    if (progress_) {
        progress_->close();
        progress_->deleteLater();
    }
    progress_ = nullptr;
    const DirectoryPassResult& result = *result_;
    // Only one report is shown, in this order: a problem that stopped the pass, then write
    // failures with the count and the first failure, then a cancellation with the accounts done,
    // and otherwise success. With 2 failures and a cancel, only the failures show.
    if (!result.problem.empty()) {
        services_.Messages().Message(NoticeKind::Error,
                                     "The synchronization could not run: " + result.problem);
    } else if (result.failed > 0) {
        services_.Messages().Message(NoticeKind::Error,
                                     std::to_string(result.failed) +
                                         " accounts could not be written into the directory (see "
                                         "directory.log in the logs directory). The first: " +
                                         result.failures.front());
    } else if (result.cancelled) {
        services_.Messages().Message(NoticeKind::Information,
                                     "The synchronization was cancelled after " +
                                         std::to_string(result.done) + " accounts.");
    } else {
        services_.Messages().Message(NoticeKind::Information, SynchronizeDone);
    }
    // The finished callback runs after every pass, whatever its outcome.
    if (finished_)
        finished_();
}

} // namespace kestrova
