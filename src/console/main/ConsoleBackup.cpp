/*
 * Makes and restores configuration backups from the console. Each works either locally through the
 * installation's paths or remotely through RemoteFiles over the link. Both run under a busy
 * cursor, turn any std::exception into a failure, and report the outcome through the target's
 * notifier. During a remote transfer a progress dialog is hooked to the link, and it is unhooked
 * when the dialog leaves scope.
 */
#include "console/main/ConsoleBackup.h"

#include "console/widgets/Widgets.h"
#include "remote/client/RemoteFiles.h"
#include "store/backup/Backup.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"

#include <QApplication>
#include <QProgressDialog>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

std::string BackupText::LargeRemoteBackup(int32_t bytes) {
    char kilobytes[32];
    // The size is given in kilobytes with two decimals; for example, 1536 bytes gives "1.50kB".
    std::snprintf(kilobytes, sizeof kilobytes, "%.2f", bytes / 1024.0);
    return "The size of the remote backup to download is " + std::string(kilobytes) +
           "kB.\r\nAre you sure you want to continue?";
}

namespace {

// Shows how far an archive has gone over the link while a transfer lasts
// longer than half a second, and stops showing it when the transfer ends.
class TransferProgressDialog {
public:
    explicit TransferProgressDialog(remote::TCommUnit* link) : link_(link) {
        if (!link_)
            return;
        dialog_.setWindowTitle(QApplication::translate("ConsoleBackup", "Backup"));
        dialog_.setObjectName(QStringLiteral("TransferProgress"));
        // No cancel button is offered. With autoReset and autoClose off, reaching the maximum
        // neither hides nor resets the dialog; it goes away only when this object is destroyed.
        dialog_.setCancelButton(nullptr);
        dialog_.setMinimumDuration(500);
        dialog_.setAutoReset(false);
        dialog_.setAutoClose(false);
        dialog_.setValue(0);
        // The callback captures this, so the destructor clears it before the dialog is destroyed;
        // copying is deleted for the same reason.
        link_->SetProgress([this](const remote::TransferProgress& progress) { Show(progress); });
    }
    ~TransferProgressDialog() {
        if (link_)
            link_->SetProgress({});
    }
    TransferProgressDialog(const TransferProgressDialog&) = delete;
    TransferProgressDialog& operator=(const TransferProgressDialog&) = delete;

private:
    void Show(const remote::TransferProgress& progress) {
        dialog_.setLabelText(
            progress.sending
                ? QApplication::translate("ConsoleBackup", "Sending to the server...")
                : QApplication::translate("ConsoleBackup", "Receiving from the server..."));
        // Kilobytes keep the figures inside an int; an unknown total shows a
        // busy bar.
        const int total = static_cast<int>(std::min<std::size_t>(progress.total / 1024, INT32_MAX));
        const int done = static_cast<int>(std::min<std::size_t>(progress.done / 1024, INT32_MAX));
        // In kilobytes, a total of 3,145,728 bytes gives the range 0..3072, and 1,000,000 bytes
        // done shows 976. A total of 0 gives the range 0..0, and done is capped at total.
        dialog_.setRange(0, total);
        dialog_.setValue(total == 0 ? 0 : std::min(done, total));
    }

    remote::TCommUnit* link_;
    QProgressDialog dialog_;
};

} // namespace

bool ManualBackup(const ConsoleBackupTarget& target, const std::string& archiveFile) {
    Notifier& notifier = *target.notifier;
    bool made = false;
    std::vector<std::string> leftOut;
    try {
        BusyCursor busy;
        // A missing parent directory of the archive is created first. A bare file name has an
        // empty parent and needs none.
        const std::string parent = std::filesystem::path(archiveFile).parent_path().string();
        if (!parent.empty() && !DirectoryExists(parent))
            ForceDirectories(parent);
        if (target.remoteFiles) {
            // With a null link, the constructor returns early and no dialog is shown.
            TransferProgressDialog progress(target.link);
            const auto outcome = target.remoteFiles->RemoteBackup(archiveFile, [&](int32_t size) {
                // The override cursor is taken off while the size question is open, then set back
                // to a wait cursor before the download goes on.
                QApplication::restoreOverrideCursor();
                const bool yes =
                    notifier.Ask(NoticeKind::Question, BackupText::LargeRemoteBackup(size),
                                 AnswerSet::YesNo, Answer::No) == Answer::Yes;
                QApplication::setOverrideCursor(Qt::WaitCursor);
                return yes;
            });
            // Declining the download ends without a message.
            if (outcome == remote::RemoteFiles::BackupOutcome::Declined)
                return false;
            // Any outcome other than Done or Declined counts as a failure and gets the error
            // message.
            made = outcome == remote::RemoteFiles::BackupOutcome::Done;
        } else {
            // Only the local backup fills leftOut, so the warning below can follow only a local
            // backup.
            made = static_cast<bool>(
                CreateBackup(target.installation->Paths(), archiveFile, nullptr, &leftOut));
        }
    } catch (const std::exception&) {
        made = false;
    }
    if (made) {
        notifier.Message(NoticeKind::Information, BackupText::BackupSuccessful);
        // Links, pipes, sockets and devices in the configuration are never
        // followed or opened by a backup: say which were left out.
        if (!leftOut.empty()) {
            std::string text = "Left out of the backup:";
            for (const std::string& entry : leftOut)
                text += "\r\n" + entry;
            notifier.Message(NoticeKind::Warning, text);
        }
    } else
        notifier.Message(NoticeKind::Error, BackupText::BackupFailure);
    return made;
}

bool RestoreConfiguration(const ConsoleBackupTarget& target, const std::string& archiveFile) {
    bool restored = false;
    try {
        BusyCursor busy;
        if (target.remoteFiles) {
            TransferProgressDialog progress(target.link);
            // The service checks the archive whole before it writes anything.
            restored = static_cast<bool>(target.remoteFiles->RemoteRestore(archiveFile));
        } else if (const auto bytes = ReadFileBytes(archiveFile, kMaxBackupTotalBytes)) {
            // Reached only when ReadFileBytes, capped at kMaxBackupTotalBytes, yields the bytes.
            // Otherwise restored stays false and the failure message is shown.
            restored = static_cast<bool>(RestoreBackup(target.installation->Paths(),
                                                       target.installation->Writes(), *bytes,
                                                       nullptr, archiveFile));
        }
    } catch (const std::exception&) {
        restored = false;
    }
    if (restored)
        target.notifier->Message(NoticeKind::Information, BackupText::RestoreSuccessful);
    else
        target.notifier->Message(NoticeKind::Error, BackupText::RestoreFailure);
    return restored;
}

} // namespace kestrova
