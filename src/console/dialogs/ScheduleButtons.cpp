#include "console/dialogs/ScheduleButtons.h"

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
constexpr int kSmtp = static_cast<int>(monitor::ServiceIndex::Smtp);
constexpr int kControl = static_cast<int>(monitor::ServiceIndex::Control);
} // namespace

ScheduleButtons::ScheduleButtons(ScheduleButtonsContext context)
    : QObject(context.parent), context_(std::move(context)) {
    schedule_ = std::make_unique<TScheduleForm>(*context_.notifier);
    run_ = [](QDialog& dialog) {
        return dialog.exec();
    };
}

TETRNForm& ScheduleButtons::EtrnForm() {
    if (!etrn_) {
        etrn_ = std::make_unique<TETRNForm>(*context_.notifier);
        etrn_->SetScheduleClick([this] { EtrnScheduleClick(); });
    }
    return *etrn_;
}

TBackupForm& ScheduleButtons::BackupForm() {
    if (!backup_) {
        backup_ = std::make_unique<TBackupForm>(*schedule_);
        backup_->SetScheduleRunner([this](TScheduleForm& form) { return Run(form); });
        backup_->SetDialUpUsed([this] { return context_.dialUpUsed && context_.dialUpUsed(); });
        backup_->SetManualBackup([this] {
            if (context_.manualBackup)
                context_.manualBackup();
        });
    }
    return *backup_;
}

TTaskScheduleForm& ScheduleButtons::TaskForm() {
    if (!tasks_) {
        tasks_ = std::make_unique<TTaskScheduleForm>(*context_.notifier, *schedule_);
        tasks_->SetDialogRunner([this](QDialog& dialog) { return Run(dialog); });
        // The act-now buttons: the reload message with what to do as its
        // first parameter.
        if (context_.runTask) {
            tasks_->SetRunNow([this](int row) { ShowRunTaskResult(context_.runTask(row)); });
        } else if (context_.sendServiceMessage) {
            tasks_->SetRunNow([this](int row) {
                context_.sendServiceMessage(kControl, monitor::ServiceMessage::Reload,
                                            monitor::ActNow::RunTask, row);
            });
        }
    }
    return *tasks_;
}

TRemoteServerForm& ScheduleButtons::WatchdogForm() {
    if (!watchdog_) {
        watchdog_ = std::make_unique<TRemoteServerForm>(*context_.notifier, *schedule_);
        watchdog_->SetDialogRunner([this](QDialog& dialog) { return Run(dialog); });
        if (context_.sendServiceMessage) {
            watchdog_->SetCheckNow([this] {
                context_.sendServiceMessage(kControl, monitor::ServiceMessage::Reload,
                                            monitor::ActNow::CheckWatchdog, 0);
            });
        }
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
        context_.notifier->Message(
            NoticeKind::Error,
            "The Control service refused to run this task: its program is not on the "
            "service's list of programs tasks may start, or a path the task names lies "
            "outside the installation. The service's log says which.");
        break;
    case monitor::RunTaskResult::NotStarted:
        context_.notifier->Message(NoticeKind::Warning,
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
    return run_ && run_(dialog) == QDialog::Accepted;
}

void ScheduleButtons::ConnectTo(SettingsPages& pages) {
    pages.Provide("GlobalSchedule", [this] { GlobalScheduleClick(); });
    pages.Provide("ETRNButton", [this] { ETRNButtonClick(); });
    pages.Provide("DoBackupButton", [this] { BackupButtonClick(); });
    pages.Provide("TasksButton", [this] { TasksButtonClick(); });
    pages.Provide("ServerWatchdogButton", [this] { ServerWatchdogButtonClick(); });
    if (context_.sendServiceMessage)
        pages.Provide("ETRNIssueButton", [this] {
            context_.sendServiceMessage(kSmtp, monitor::ServiceMessage::Reload,
                                        monitor::ActNow::ProceedQueue, 0);
        });
}

Status ScheduleButtons::Locked(const std::function<Status()>& write) {
    // Other programs may be rewriting files of the installation: the write
    // waits for the installation's writer lock (through the Control service
    // each file is replaced whole on the other side).
    DirectoryLock lock;
    if (Status locked = LockForEdit(context_.files(), context_.paths(), lock); !locked)
        return locked;
    return write();
}

void ScheduleButtons::ReportWriteFailure() {
    ReportFileFailure(*context_.notifier, context_.files());
}

void ScheduleButtons::GlobalScheduleClick(bool showDialog) {
    auto block = ReadScheduleFile(context_.files(), context_.paths(), ScheduleFile::Global);
    if (!block) {
        if (showDialog)
            ReportWriteFailure();
        return;
    }
    marker_ = block->Marker();
    if (!showDialog)
        return;
    schedule_->SetBlock(*block, context_.dialUpUsed && context_.dialUpUsed());
    if (!Run(*schedule_))
        return;
    const TScheduleBlock edited = schedule_->Block();
    // OK without a change writes nothing (a missing file stays missing).
    if (edited.ToBytes() == block->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteScheduleFile(context_.files(), context_.paths(), ScheduleFile::Global,
                                     edited);
        });
        !written)
        ReportWriteFailure();
    else
        marker_ = edited.Marker();
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

void ScheduleButtons::EtrnScheduleClick() {
    auto block = ReadScheduleFile(context_.files(), context_.paths(), ScheduleFile::Etrn);
    if (!block) {
        ReportWriteFailure();
        return;
    }
    schedule_->SetBlock(*block, context_.dialUpUsed && context_.dialUpUsed());
    if (!Run(*schedule_) || schedule_->Block().ToBytes() == block->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteScheduleFile(context_.files(), context_.paths(), ScheduleFile::Etrn,
                                     schedule_->Block());
        });
        !written)
        ReportWriteFailure();
}

void ScheduleButtons::ETRNButtonClick() {
    EtrnForm().SetEntries(ReadEtrnEntries(context_.settings()));
    if (!Run(EtrnForm()))
        return;
    if (!WriteEtrnEntries(context_.settings(), EtrnForm().Entries()))
        return;
    if (context_.applySettingsForced)
        context_.applySettingsForced();
}

void ScheduleButtons::BackupButtonClick() {
    auto config = ReadBackupConfig(context_.files(), context_.paths());
    if (!config) {
        ReportWriteFailure();
        return;
    }
    BackupForm().SetConfirmed(*config);
    if (!Run(BackupForm()) || BackupForm().Confirmed().ToBytes() == config->ToBytes())
        return;
    if (const Status written = Locked([&] {
            return WriteBackupConfig(context_.files(), context_.paths(), BackupForm().Confirmed());
        });
        !written)
        ReportWriteFailure();
}

void ScheduleButtons::TasksButtonClick() {
    auto text = ReadTaskSchedule(context_.files(), context_.paths());
    if (!text) {
        ReportWriteFailure();
        return;
    }
    TaskForm().SetText(*text);
    if (!Run(TaskForm()) || TaskForm().Text().Text() == text->Text())
        return;
    if (const Status written = Locked([&] {
            return WriteTaskSchedule(context_.files(), context_.paths(), TaskForm().Text());
        });
        !written)
        ReportWriteFailure();
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

void ScheduleButtons::ServerWatchdogButtonClick() {
    auto block = ReadRemoteServerBlock(context_.files(), context_.paths());
    auto text = ReadRemoteServerList(context_.files(), context_.paths());
    if (!block || !text) {
        ReportWriteFailure();
        return;
    }
    WatchdogForm().SetFiles(*block, *text);
    if (!Run(WatchdogForm()))
        return;
    const bool blockChanged = WatchdogForm().Block().ToBytes() != block->ToBytes();
    const bool listChanged = WatchdogForm().Text().Text() != text->Text();
    if (!blockChanged && !listChanged)
        return;
    if (const Status written = Locked([&] {
            return WriteRemoteServerWatchdog(context_.files(), context_.paths(),
                                             blockChanged ? &WatchdogForm().Block() : nullptr,
                                             listChanged ? &WatchdogForm().Text() : nullptr);
        });
        !written)
        ReportWriteFailure();
    if (context_.signalServicesReload)
        context_.signalServicesReload();
}

} // namespace kestrova
