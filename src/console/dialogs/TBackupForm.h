#pragma once
// "Auto Backup": the archive the server writes on its schedule (a date
// pattern between double quotes is replaced when it runs) and that schedule.
// The dialog keeps the confirmed settings (what was read or last accepted)
// and a working copy it edits; OK makes the working copy the confirmed one.

#include "store/backup/BackupConfig.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;

namespace kestrova {

class TScheduleForm;

class TBackupForm final : public QDialog {
    Q_OBJECT
public:
    // `schedule` edits the backup's schedule ("&Schedule...").
    TBackupForm(TScheduleForm& schedule, QWidget* parent = nullptr);

    // The confirmed settings (read from backup.cfg before showing).
    void SetConfirmed(const TBackupConfig& config);
    const TBackupConfig& Confirmed() const { return confirmed_; }
    const TBackupConfig& Working() const { return working_; }

    // FormShow: the working copy starts from the confirmed one.
    void FormShow();
    void ScheduleButtonClick();
    void BackupFileBrowseClick();
    void done(int result) override;

    // Seams: how the schedule dialog is run (true: confirmed), where the
    // browse button gets its file from (empty: cancelled), and what "Backup
    // &Now..." does (the console's manual backup).
    void SetScheduleRunner(std::function<bool(TScheduleForm&)> runner) {
        runSchedule_ = std::move(runner);
    }
    void SetFileChooser(std::function<QString(const QString& current)> chooser) {
        chooseFile_ = std::move(chooser);
    }
    void SetManualBackup(std::function<void()> backup) { manualBackup_ = std::move(backup); }
    // Whether the server dials for its scheduled runs (enables "Force Dial").
    void SetDialUpUsed(std::function<bool()> used) { dialUpUsed_ = std::move(used); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TScheduleForm& schedule_;
    TBackupConfig confirmed_;
    TBackupConfig working_;
    QLineEdit* fileEdit_ = nullptr;
    std::function<bool(TScheduleForm&)> runSchedule_;
    std::function<QString(const QString&)> chooseFile_;
    std::function<void()> manualBackup_;
    std::function<bool()> dialUpUsed_;
};

} // namespace kestrova
