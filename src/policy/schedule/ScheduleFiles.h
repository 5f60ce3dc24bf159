#pragma once
// The two schedule files the server reads from the configuration directory:
// the global delivery schedule "schedule.cfg" and the ETRN/ATRN schedule
// "etrnsch.cfg", each one 284-byte block. Read and written through the
// administered installation's files, so they work locally and remotely.

#include "policy/schedule/ScheduleBlock.h"
#include "store/accounts/AccountOperations.h"
#include "store/backup/BackupConfig.h"

#include <string>
#include <string_view>

namespace kestrova {

class DirectoryLock;
struct InstallPaths;
class ConfigFileAccess;

enum class ScheduleFile { Global, Etrn };

inline constexpr std::string_view GlobalScheduleFileName = "schedule.cfg";
inline constexpr std::string_view EtrnScheduleFileName = "etrnsch.cfg";

std::string_view ScheduleFileName(ScheduleFile file);
// "global" or "etrn" (the names kestrova-admin takes).
std::optional<ScheduleFile> ScheduleFileByName(std::string_view name);

// The block of the file. A missing file is an empty block. "schedule.cfg" of
// any size but 284 bytes is empty; "etrnsch.cfg" is a file of 284-byte
// records and its first record is the block (shorter: empty).
[[nodiscard]] StoreResult<TScheduleBlock>
ReadScheduleFile(ConfigFileAccess& files, const InstallPaths& paths, ScheduleFile file);
// Replaces the file with exactly the block's 284 bytes. A file that cannot be
// written is a failure naming it.
[[nodiscard]] Status WriteScheduleFile(ConfigFileAccess& files, const InstallPaths& paths,
                                       ScheduleFile file, const TScheduleBlock& block);

// backup.cfg: a file of any size but 540 bytes (or none) reads as empty.
[[nodiscard]] StoreResult<TBackupConfig> ReadBackupConfig(ConfigFileAccess& files,
                                                          const InstallPaths& paths);
// Replaces backup.cfg with exactly the record's 540 bytes.
[[nodiscard]] Status WriteBackupConfig(ConfigFileAccess& files, const InstallPaths& paths,
                                       const TBackupConfig& config);

// Takes the installation's writer lock for a read-modify-write of local
// files; through a remote link the Control service replaces each file whole
// and nothing is taken here.
[[nodiscard]] Status LockForEdit(const ConfigFileAccess& files, const InstallPaths& paths,
                                 DirectoryLock& lock);

} // namespace kestrova
