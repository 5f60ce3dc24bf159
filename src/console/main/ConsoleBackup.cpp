#include "console/main/ConsoleBackup.h"

#include "console/accounts/GroupGrid.h"
#include "remote/client/RemoteFiles.h"
#include "store/backup/Backup.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"

#include <QApplication>
#include <cstdio>
#include <filesystem>

namespace kestrova {

std::string BackupText::LargeRemoteBackup(int32_t bytes) {
    char kilobytes[32];
    std::snprintf(kilobytes, sizeof kilobytes, "%.2f", bytes / 1024.0);
    return "The size of the remote backup to download is " + std::string(kilobytes) +
           "kB.\r\nAre you sure you want to continue?";
}

bool ManualBackup(const ConsoleBackupTarget& target, const std::string& archiveFile) {
    Notifier& notifier = *target.notifier;
    bool made = false;
    try {
        BusyCursor busy;
        const std::string parent = std::filesystem::path(archiveFile).parent_path().string();
        if (!parent.empty() && !DirectoryExists(parent))
            ForceDirectories(parent);
        if (target.remoteFiles) {
            const auto outcome = target.remoteFiles->RemoteBackup(archiveFile, [&](int32_t size) {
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
            made = outcome == remote::RemoteFiles::BackupOutcome::Done;
        } else {
            made = static_cast<bool>(CreateBackup(target.installation->Paths(), archiveFile));
        }
    } catch (const std::exception&) {
        made = false;
    }
    if (made)
        notifier.Message(NoticeKind::Information, BackupText::BackupSuccessful);
    else
        notifier.Message(NoticeKind::Error, BackupText::BackupFailure);
    return made;
}

bool RestoreConfiguration(const ConsoleBackupTarget& target, const std::string& archiveFile) {
    bool restored = false;
    try {
        BusyCursor busy;
        if (target.remoteFiles) {
            // The service checks the archive whole before it writes anything.
            restored = static_cast<bool>(target.remoteFiles->RemoteRestore(archiveFile));
        } else if (const auto bytes = ReadFileBytes(archiveFile, kMaxBackupTotalBytes)) {
            restored = static_cast<bool>(RestoreBackup(target.installation->Paths(), *bytes));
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
