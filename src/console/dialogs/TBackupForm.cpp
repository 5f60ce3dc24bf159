/*
 * Edits the server's automatic backup settings: the archive file name and, through the schedule
 * dialog it is given, the backup's schedule. Each showing copies the confirmed settings into a
 * working copy and loads the file name into the edit. The Schedule button reads and writes the
 * working copy's schedule bytes. Accepting the dialog writes the edited name into the working copy
 * and makes it the confirmed one. The schedule runner and file chooser start with modal defaults
 * and can be replaced; the manual backup and dial-up callbacks stay unset until the caller
 * provides them.
 */
#include "console/dialogs/TBackupForm.h"

#include "console/dialogs/TScheduleForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/GroupGrid.h"
#include "console/widgets/Widgets.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TBackupForm::TBackupForm(TScheduleForm& schedule, QWidget* parent)
    : QDialog(parent), schedule_(schedule) {
    setObjectName(QStringLiteral("TBackupForm"));
    setWindowTitle(tr("Auto Backup"));
    // Default runner: the schedule form counts as confirmed only when its modal run ends with
    // Accepted.
    runSchedule_ = [](TScheduleForm& form) {
        return form.exec() == QDialog::Accepted;
    };
    // Default chooser: a save dialog that starts at the current text and adds the mcb suffix to a
    // name typed without one. It yields an empty string when cancelled or when no file was picked.
    chooseFile_ = [this](const QString& current) {
        QFileDialog dialog(this, tr("Backup"), current);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("mcb"));
        dialog.setNameFilter(tr("Backup (*.mcb *.MCB)"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().front();
    };

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("Backup to &file:"), this);
    layout->addWidget(label);
    auto* line = new QHBoxLayout;
    fileEdit_ = new QLineEdit(this);
    fileEdit_->setObjectName(QStringLiteral("BackupFileEdit"));
    fileEdit_->setMaxLength(static_cast<int>(BackupFileNameCapacity));
    fileEdit_->setValidator(Latin1Validator(fileEdit_));
    fileEdit_->setMinimumWidth(360);
    label->setBuddy(fileEdit_);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("BackupFileBrowse"));
    browse->setFixedWidth(40);
    line->addWidget(fileEdit_, 1);
    line->addWidget(browse);
    layout->addLayout(line);

    auto* actions = new QHBoxLayout;
    auto* scheduleButton = new QPushButton(tr("&Schedule..."), this);
    scheduleButton->setObjectName(QStringLiteral("ScheduleButton"));
    auto* now = new QPushButton(tr("Backup &Now..."), this);
    now->setObjectName(QStringLiteral("ManualBackupButton"));
    actions->addWidget(scheduleButton);
    actions->addWidget(now);
    actions->addStretch(1);
    layout->addLayout(actions);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &TBackupForm::BackupFileBrowseClick);
    connect(scheduleButton, &QPushButton::clicked, this, &TBackupForm::ScheduleButtonClick);
    // Without a manual backup callback the button does nothing.
    connect(now, &QPushButton::clicked, this, [this] {
        if (manualBackup_)
            manualBackup_();
    });
}

void TBackupForm::SetConfirmed(const TBackupConfig& config) {
    confirmed_ = config;
}

void TBackupForm::FormShow() {
    // Edits left in the working copy by an earlier, cancelled showing are dropped here.
    working_ = confirmed_;
    fileEdit_->setText(FromLatin1(working_.FileName()));
    fileEdit_->setFocus();
    fileEdit_->selectAll();
}

void TBackupForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TBackupForm::ScheduleButtonClick() {
    // An unset dial-up callback counts as not dialing. The block is built from the working copy,
    // so a schedule confirmed earlier in this same showing is what reappears.
    schedule_.SetBlock(TScheduleBlock::FromExactBytes(working_.ScheduleBytes()),
                       dialUpUsed_ && dialUpUsed_());
    // Only a confirmed schedule run changes the working copy, and the change becomes permanent
    // only if the backup dialog is then accepted.
    if (runSchedule_ && runSchedule_(schedule_))
        working_.SetScheduleBytes(schedule_.Block().ToBytes());
}

void TBackupForm::BackupFileBrowseClick() {
    const QString chosen = chooseFile_ ? chooseFile_(fileEdit_->text()) : QString();
    if (!chosen.isEmpty())
        fileEdit_->setText(chosen);
}

void TBackupForm::done(int result) {
    if (result == QDialog::Accepted) {
        // Text that ToLatin1 cannot convert is stored as an empty file name.
        working_.SetFileName(ToLatin1(fileEdit_->text()).value_or(std::string()));
        confirmed_ = working_;
    }
    QDialog::done(result);
}

} // namespace kestrova
