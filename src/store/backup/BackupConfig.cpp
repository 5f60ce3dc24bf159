/*
 * Converts the 540-byte backup settings record to and from file bytes, and copies its schedule
 * block out and in at offset 256, ignoring input of any other length.
 */
#include "store/backup/BackupConfig.h"

#include <cstring>

namespace kestrova {

TBackupConfig TBackupConfig::FromFileBytes(std::string_view bytes) {
    TBackupConfig config;
    if (bytes.size() == BackupConfigSize)
        std::memcpy(config.Data(), bytes.data(), BackupConfigSize);
    return config;
}

std::string TBackupConfig::ToBytes() const {
    return std::string(reinterpret_cast<const char*>(Data()), BackupConfigSize);
}

std::string TBackupConfig::ScheduleBytes() const {
    // Offset 256 plus 284 bytes ends exactly at 540, so the copy stays inside the record.
    return std::string(reinterpret_cast<const char*>(Data()) + BackupScheduleOffset,
                       BackupScheduleSize);
}

void TBackupConfig::SetScheduleBytes(std::string_view block) {
    if (block.size() == BackupScheduleSize)
        std::memcpy(Data() + BackupScheduleOffset, block.data(), BackupScheduleSize);
}

} // namespace kestrova
