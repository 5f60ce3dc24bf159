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

class ConsoleServices;
class SettingsPages;

class ScheduleButtons final : public QObject {
    Q_OBJECT
public:
    ScheduleButtons(ConsoleServices& services, QObject* parent);
    ~ScheduleButtons() override;

    // Connects and enables the buttons of the pages; whether the server
    // dials (dial-up connection or dial on demand router chosen) is read
    // from them.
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

    // The server dials: what the schedules offer depends on it.
    bool DialUpUsed() const;

    ConsoleServices& services_;
    SettingsPages* pages_ = nullptr;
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
