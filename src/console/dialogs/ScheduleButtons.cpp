/*
 * Wires the schedule buttons of the settings pages to their windows and to the installation files
 * behind them. One schedule window is made up front and shared; the backup, task and watchdog
 * windows are made around it on first use, and the destructor drops them first. Each click reads
 * its files through the console's file access, loads the window and runs it through run_. Only
 * when the result differs from what was read does it take the installation's writer lock and
 * write, and read or write failures go to ReportFileFailure. The global schedule, task and
 * watchdog clicks also signal a services reload after any attempted write, even a failed one.
 */
#include "console/dialogs/ScheduleButtons.h"

#include "console/services/ConsoleActions.h"
#include "console/services/ConsoleServices.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/FileFailure.h"
#include "consolecore/SettingsSession.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceTable.h"
#include "policy/schedule/EtrnList.h"
#include "policy/schedule/ScheduleFiles.h"
#include "policy/schedule/TaskSchedule.h"
#include "store/files/ConfigFileAccess.h"
#include "support/DirectoryLock.h"
#include "support/Notifier.h"

#include <QPushButton>

namespace kestrova {

namespace {
// These are the table indices of the SMTP and Control services, passed as the first argument of
// SendToService.
constexpr int kSmtp = static_cast<int>(monitor::ServiceIndex::Smtp);
constexpr int kControl = static_cast<int>(monitor::ServiceIndex::Control);
} // namespace

ScheduleButtons::ScheduleButtons(ConsoleServices& services, QObject* parent)
    : QObject(parent), services_(services) {
    // The schedule window is made eagerly because the backup, task and watchdog windows are built
    // around this one instance.
    schedule_ = std::make_unique<TScheduleForm>(services_.Messages());
    // Returns the raw exec() code, and Run compares it with QDialog::Accepted; a runner set for
    // tests may therefore return any result code.
    run_ = [](QDialog& dialog) {
        return dialog.exec();
    };
}

TETRNForm& ScheduleButtons::EtrnForm() {
    if (!etrn_) {
        etrn_ = std::make_unique<TETRNForm>(services_.Messages());
        // The ETRN window's schedule button edits the ETRN schedule file through the shared
        // schedule window.
        etrn_->SetScheduleClick([this] { EtrnScheduleClick(); });
    }
    return *etrn_;
}

TBackupForm& ScheduleButtons::BackupForm() {
    if (!backup_) {
        backup_ = std::make_unique<TBackupForm>(*schedule_);
        // The backup window runs the schedule window through Run, so a runner set with
        // SetDialogRunner drives it too.
        backup_->SetScheduleRunner([this](TScheduleForm& form) { return Run(form); });
        backup_->SetDialUpUsed([this] { return DialUpUsed(); });
        backup_->SetManualBackup([this] {
            // The console's own command (Tools > Backup Configuration).
            if (ConsoleActions* commands = services_.Commands())
                commands->Get(Command::BackupConfiguration)->trigger();
        });
    }
    return *backup_;
}

TTaskScheduleForm& ScheduleButtons::TaskForm() {
    if (!tasks_) {
        tasks_ = std::make_unique<TTaskScheduleForm>(services_.Messages(), *schedule_);
        tasks_->SetDialogRunner([this](QDialog& dialog) { return Run(dialog); });
        // "&Run Now" asks the Control service to run the task and tells what
        // it answered: a refusal or a task that did not start is shown.
        tasks_->SetRunNow([this](int row) { ShowRunTaskResult(services_.RunTask(row)); });
    }
    return *tasks_;
}

TRemoteServerForm& ScheduleButtons::WatchdogForm() {
    if (!watchdog_) {
        watchdog_ = std::make_unique<TRemoteServerForm>(services_.Messages(), *schedule_);
        watchdog_->SetDialogRunner([this](QDialog& dialog) { return Run(dialog); });
        // The act-now button: the reload message with what to do as its
        // first parameter.
        watchdog_->SetCheckNow([this] {
            // Delivery failures are silent, as for every service message.
            (void)services_.SendToService(kControl, monitor::ServiceMessage::Reload,
                                          monitor::ActNow::CheckWatchdog, 0);
        });
    }
    return *watchdog_;
}

ScheduleButtons::~ScheduleButtons() {
    // These windows refer to the schedule window.
    backup_.reset();
    tasks_.reset();
    watchdog_.reset();
}

void ScheduleButtons::ShowRunTaskResult(monitor::RunTaskResult result) {
    switch (result) {
    case monitor::RunTaskResult::Refused:
        services_.Messages().Message(
            NoticeKind::Error,
            "The Control service refused to run this task: its program is not on the "
            "service's list of programs tasks may start, or a path the task names lies "
            "outside the installation. The service's log says which.");
        break;
    case monitor::RunTaskResult::NotStarted:
        services_.Messages().Message(NoticeKind::Warning,
                                     "The task did not start. The Control service's log says why.");
        break;
    case monitor::RunTaskResult::Started:
    case monitor::RunTaskResult::NoAnswer: // silent, as for every service message
        break;
    }
}

void ScheduleButtons::SetDialogRunner(std::function<int(QDialog&)> runner) {
    run_ = std::move(runner);
}

bool ScheduleButtons::Run(QDialog& dialog) {
    // Without a runner no window opens, this returns false, and nothing is written.
    return run_ && run_(dialog) == QDialog::Accepted;
}

void ScheduleButtons::ConnectTo(SettingsPages& pages) {
    pages.Provide("GlobalSchedule", [this] { GlobalScheduleClick(); });
    pages.Provide("ETRNButton", [this] { ETRNButtonClick(); });
    pages.Provide("DoBackupButton", [this] { BackupButtonClick(); });
    pages.Provide("TasksButton", [this] { TasksButtonClick(); });
    pages.Provide("ServerWatchdogButton", [this] { ServerWatchdogButtonClick(); });
    pages.Provide("ETRNIssueButton", [this] {
        (void)services_.SendToService(kSmtp, monitor::ServiceMessage::Reload,
                                      monitor::ActNow::ProceedQueue, 0);
    });
    // The pages are kept so that DialUpUsed can read the dial-up check boxes; until ConnectTo
    // runs, DialUpUsed reports false.
    pages_ = &pages;
}

bool ScheduleButtons::DialUpUsed() const {
    return pages_ && (pages_->Checked("RASConnect") || pages_->Checked("DialOnDemand"));
}

Status ScheduleButtons::Locked(const std::function<Status()>& write) {
    // Other programs may be rewriting files of the installation: the write
    // waits for the installation's writer lock (through the Control service
    // each file is replaced whole on the other side).
    DirectoryLock lock;
    // A failed lock returns its status without calling write, so no file is touched.
    if (Status locked = LockForEdit(services_.Files(), services_.Paths(), lock); !locked)
        return locked;
    return write();
}

void ScheduleButtons::ReportWriteFailure() {
    ReportFileFailure(services_.Messages(), services_.Files());
}

void ScheduleButtons::GlobalScheduleClick(bool showDialog) {
    // With showDialog false, this only refreshes marker_ from the file, and a read failure is
    // silent.
    auto block = ReadScheduleFile(services_.Files(), services_.Paths(), ScheduleFile::Global);
    if (!block) {
        if (showDialog)
            ReportWriteFailure();
        return;
    }
    // marker_ follows the stored global schedule; after a dialog it changes again only when the
    // write succeeds.
    marker_ = block->Marker();
    if (!showDialog)
        return;
    schedule_->SetBlock(*block, DialUpUsed());
    if (!Run(*schedule_))
        return;
    // The edited block is copied out, so the lambda writes exactly the block that was compared.
    const TScheduleBlock edited = schedule_->Block();
    // OK without a change writes nothing (a missing file stays missing).
    if (edited.ToBytes() == block->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteScheduleFile(services_.Files(), services_.Paths(), ScheduleFile::Global,
                                     edited);
        });
        !written)
        ReportWriteFailure();
    else
        marker_ = edited.Marker();
    services_.SignalServicesReload();
}

void ScheduleButtons::EtrnScheduleClick() {
    auto block = ReadScheduleFile(services_.Files(), services_.Paths(), ScheduleFile::Etrn);
    if (!block) {
        ReportWriteFailure();
        return;
    }
    schedule_->SetBlock(*block, DialUpUsed());
    // The blocks are compared as serialized bytes, so an OK that leaves every field as read writes
    // nothing.
    if (!Run(*schedule_) || schedule_->Block().ToBytes() == block->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteScheduleFile(services_.Files(), services_.Paths(), ScheduleFile::Etrn,
                                     schedule_->Block());
        });
        !written)
        ReportWriteFailure();
}

void ScheduleButtons::ETRNButtonClick() {
    EtrnForm().SetEntries(ReadEtrnEntries(services_.Settings()));
    if (!Run(EtrnForm()))
        return;
    // The settings are applied only when the entries were written.
    if (!WriteEtrnEntries(services_.Settings(), EtrnForm().Entries()))
        return;
    services_.ApplySettings();
}

void ScheduleButtons::BackupButtonClick() {
    auto config = ReadBackupConfig(services_.Files(), services_.Paths());
    if (!config) {
        ReportWriteFailure();
        return;
    }
    BackupForm().SetConfirmed(*config);
    // The backup configuration is compared as bytes, and OK without a change writes nothing.
    if (!Run(BackupForm()) || BackupForm().Confirmed().ToBytes() == config->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteBackupConfig(services_.Files(), services_.Paths(),
                                     BackupForm().Confirmed());
        });
        !written)
        ReportWriteFailure();
}

void ScheduleButtons::TasksButtonClick() {
    auto text = ReadTaskSchedule(services_.Files(), services_.Paths());
    if (!text) {
        ReportWriteFailure();
        return;
    }
    TaskForm().SetText(*text);
    // The task schedule is compared as text, and an unchanged text skips both the write and the
    // reload.
    if (!Run(TaskForm()) || TaskForm().Text().Text() == text->Text())
        return;
    if (const Status written = Locked([&] {
            return WriteTaskSchedule(services_.Files(), services_.Paths(), TaskForm().Text());
        });
        !written)
        ReportWriteFailure();
    services_.SignalServicesReload();
}

void ScheduleButtons::ServerWatchdogButtonClick() {
    auto block = ReadRemoteServerBlock(services_.Files(), services_.Paths());
    auto text = ReadRemoteServerList(services_.Files(), services_.Paths());
    if (!block || !text) {
        ReportWriteFailure();
        return;
    }
    WatchdogForm().SetFiles(*block, *text);
    if (!Run(WatchdogForm()))
        return;
    // Each file is compared on its own, and only a changed one is passed to the write, the other
    // as nullptr. For example, editing just the server list leaves the block file untouched.
    const bool blockChanged = WatchdogForm().Block().ToBytes() != block->ToBytes();
    const bool listChanged = WatchdogForm().Text().Text() != text->Text();
    if (!blockChanged && !listChanged)
        return;
    if (const Status written = Locked([&] {
            return WriteRemoteServerWatchdog(services_.Files(), services_.Paths(),
                                             blockChanged ? &WatchdogForm().Block() : nullptr,
                                             listChanged ? &WatchdogForm().Text() : nullptr);
        });
        !written)
        ReportWriteFailure();
    // The reload is signalled even when the write failed.
    services_.SignalServicesReload();
}

} // namespace kestrova
