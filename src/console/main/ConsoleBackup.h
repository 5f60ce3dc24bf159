#pragma once
// The manual configuration backup and the restore of the installation the
// console administers: locally the archive is made from and unpacked into the
// configuration directory; in a remote session the Control service makes the
// archive, which is downloaded, or receives the archive and restores it.

#include <functional>
#include <string>

namespace kestrova {

class Installation;
class Notifier;
namespace remote {
class RemoteFiles;
class TCommUnit;
} // namespace remote

namespace BackupText {
constexpr std::string_view BackupSuccessful = "Backup successful.";
constexpr std::string_view BackupFailure =
    "Backup failure. The disk might be full or write protected.";
constexpr std::string_view RestoreSuccessful = "Restore successful.";
constexpr std::string_view RestoreFailure =
    "Restore failure. The backup file was not found or might be corrupt.";
// The question before a large remote archive is downloaded; %s is its size in kB.
std::string LargeRemoteBackup(int32_t bytes);
} // namespace BackupText

struct ConsoleBackupTarget {
    Installation* installation = nullptr;
    remote::RemoteFiles* remoteFiles = nullptr; // set in a remote session
    Notifier* notifier = nullptr;
    remote::TCommUnit* link = nullptr; // the session's link, for the transfer's progress
};

// Makes an archive into `archiveFile` (host path; its directory is created
// when needed) and reports the outcome; false when it failed or the
// administrator declined the download of a large remote archive.
bool ManualBackup(const ConsoleBackupTarget& target, const std::string& archiveFile);

// Restores the archive and reports the outcome; true when it was restored.
bool RestoreConfiguration(const ConsoleBackupTarget& target, const std::string& archiveFile);

} // namespace kestrova
