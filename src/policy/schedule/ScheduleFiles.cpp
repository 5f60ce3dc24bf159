/*
 * Maps the two schedule files to their names, and reads and writes them and backup.cfg as whole
 * files under the installation's configuration directory through ConfigFileAccess. Each read
 * passes a failed read's status back unchanged and otherwise hands the bytes to the record type's
 * own parser. Each write replaces the file with the record's ToBytes output. LockForEdit takes the
 * installation lock only when the files are local.
 */
#include "policy/schedule/ScheduleFiles.h"

#include "store/files/ConfigFileAccess.h"
#include "store/install/InstallPaths.h"
#include "store/install/InstallationLock.h"

namespace kestrova {

std::string_view ScheduleFileName(ScheduleFile file) {
    // Any value other than Global gives the ETRN file name.
    return file == ScheduleFile::Global ? GlobalScheduleFileName : EtrnScheduleFileName;
}

// Matching is exact and case-sensitive, so "Global" or " etrn" give nothing.
std::optional<ScheduleFile> ScheduleFileByName(std::string_view name) {
    if (name == "global")
        return ScheduleFile::Global;
    if (name == "etrn")
        return ScheduleFile::Etrn;
    return std::nullopt;
}

StoreResult<TScheduleBlock> ReadScheduleFile(ConfigFileAccess& files, const InstallPaths& paths,
                                             ScheduleFile file) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(ScheduleFileName(file)));
    if (!bytes)
        return bytes.status();
    // The global file must match the block size exactly. The ETRN file is a run of records, so
    // only its leading bytes are taken and later records are ignored.
    if (file == ScheduleFile::Global)
        return TScheduleBlock::FromExactBytes(*bytes);
    // An ETRN file shorter than one record yields a default block rather than a failure.
    if (bytes->size() < ScheduleBlockBytes)
        return TScheduleBlock();
    return TScheduleBlock::FromLeadingBytes(*bytes);
}

Status WriteScheduleFile(ConfigFileAccess& files, const InstallPaths& paths, ScheduleFile file,
                         const TScheduleBlock& block) {
    return files.WriteWholeFile(paths.ConfigFile(ScheduleFileName(file)), block.ToBytes());
}

StoreResult<TBackupConfig> ReadBackupConfig(ConfigFileAccess& files, const InstallPaths& paths) {
    auto bytes = files.ReadWholeFile(paths.ConfigFile(BackupConfigFileName));
    if (!bytes)
        return bytes.status();
    return TBackupConfig::FromFileBytes(*bytes);
}

Status WriteBackupConfig(ConfigFileAccess& files, const InstallPaths& paths,
                         const TBackupConfig& config) {
    return files.WriteWholeFile(paths.ConfigFile(BackupConfigFileName), config.ToBytes());
}

Status LockForEdit(const ConfigFileAccess& files, const InstallPaths& paths, DirectoryLock& lock) {
    // Remote access returns Ok without touching `lock`, so a caller cannot take Ok to mean the
    // lock is held.
    if (files.IsRemote())
        return Status::Ok();
    return LockInstallation(paths, lock, true);
}

} // namespace kestrova
