#pragma once
// The settings pages' schedule buttons: "&Global Schedule..." (schedule.cfg),
// the ETRN/ATRN "&Settings..." with its "&Schedule..." (etrnsch.cfg), and the
// "Auto &Backup..." dialog (backup.cfg), the "Task Schedule" and "Remote
// Server Watchdog" windows (taskschedule.dat, remoteservers.cfg and .dat). Each reads its file from
// the administered installation (locally or through the Control service), shows its dialog and
// stores the file at OK; a file that cannot be written is reported and the dialog's edits are not
// lost from the window.

#include "console/dialogs/TBackupForm.h"
#include "console/dialogs/TETRNForm.h"
#include "console/dialogs/TRemoteServerForm.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/dialogs/TTaskScheduleForm.h"
#include "monitor/services/ServiceMonitor.h"
#include "support/Status.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kestrova {

struct InstallPaths;
class Notifier;
class SettingsPages;
class TServerSettings;
class ConfigFileAccess;

struct ScheduleButtonsContext {
    Notifier* notifier = nullptr;
    std::function<ConfigFileAccess&()> files;
    std::function<const InstallPaths&()> paths;
    std::function<TServerSettings&()> settings;
    // The server dials (dial-up connection or dial on demand router chosen).
    std::function<bool()> dialUpUsed;
    std::function<void()> signalServicesReload;
    // Stores the settings record as Apply does, Apply enabled first.
    std::function<void()> applySettingsForced;
    // The console's manual backup (Tools > Backup Configuration).
    std::function<void()> manualBackup;
    // Sends a control message to a service (index as in the service table:
    // SMTP 0, POP3 1, Control 2, instant messaging 3), locally or through the
    // Control service; the act-now buttons use it.
    std::function<void(int service, int message, int first, int second)> sendServiceMessage;
    // "&Run Now": asks the Control service to run the task at the row and
    // tells what it answered; a refusal or a task that did not start is
    // shown (without it, Run Now goes out as a plain control message).
    std::function<monitor::RunTaskResult(int row)> runTask;
    QWidget* parent = nullptr;
};

class ScheduleButtons final : public QObject {
    Q_OBJECT
public:
    explicit ScheduleButtons(ScheduleButtonsContext context);
    ~ScheduleButtons() override;

    // Connects and enables the buttons of the pages.
    void ConnectTo(SettingsPages& pages);

    // With `showDialog` clear only loads the block and sets the marker (after
    // every load of the configuration).
    void GlobalScheduleClick(bool showDialog = true);
    void EtrnScheduleClick();
    void ETRNButtonClick();
    void BackupButtonClick();
    void TasksButtonClick();
    void ServerWatchdogButtonClick();
    // The first four bytes of the global schedule; non-zero: one is defined.
    uint32_t GlobalScheduleMarker() const { return marker_; }
    void ClearGlobalScheduleMarker() { marker_ = 0; }

    TScheduleForm& ScheduleForm() { return *schedule_; }
    // These windows are made the first time they are asked for.
    TETRNForm& EtrnForm();
    TBackupForm& BackupForm();
    TTaskScheduleForm& TaskForm();
    TRemoteServerForm& WatchdogForm();
    // How the three windows are run (QDialog::exec by default); tests drive
    // them here.
    void SetDialogRunner(std::function<int(QDialog&)> runner);

private:
    void ShowRunTaskResult(monitor::RunTaskResult result);
    bool Run(QDialog& dialog);
    Status Locked(const std::function<Status()>& write);
    // Reports a failed write as the console reports file errors.
    void ReportWriteFailure();

    ScheduleButtonsContext context_;
    // Windows of their own rather than children of the main window, so the
    // names of their controls never shadow the main window's.
    std::unique_ptr<TScheduleForm> schedule_;
    std::unique_ptr<TETRNForm> etrn_;
    std::unique_ptr<TBackupForm> backup_;
    std::unique_ptr<TTaskScheduleForm> tasks_;
    std::unique_ptr<TRemoteServerForm> watchdog_;
    std::function<int(QDialog&)> run_;
    uint32_t marker_ = 0;
};

} // namespace kestrova
