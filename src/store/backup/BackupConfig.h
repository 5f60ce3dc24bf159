#pragma once
// The settings of the automatic backup the server makes on its schedule:
// "backup.cfg" in the configuration directory, 540 bytes, not scrambled — the
// target file name (a short string of 255, which may hold a date pattern
// between double quotes) and the 284-byte schedule block. Whether the backup
// runs at all is the settings record's BackupActiveBox.

#include "support/ByteRecord.h"

#include <array>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view BackupConfigFileName = "backup.cfg";
inline constexpr std::size_t BackupConfigSize = 540;
inline constexpr std::size_t BackupFileNameCapacity = 255;
inline constexpr std::size_t BackupScheduleOffset = 256;
inline constexpr std::size_t BackupScheduleSize = 284;

class TBackupConfig : public ByteRecord<BackupConfigSize> {
public:
    // The record in `bytes` when they are exactly 540 long; any other size
    // (a damaged or foreign file) reads as an empty record.
    static TBackupConfig FromFileBytes(std::string_view bytes);
    std::string ToBytes() const;

    std::string FileName() const { return Text(0, BackupFileNameCapacity); }
    void SetFileName(std::string_view name) { SetText(0, BackupFileNameCapacity, name); }
    // The schedule block, carried as its bytes.
    std::string ScheduleBytes() const;
    void SetScheduleBytes(std::string_view block); // exactly 284 bytes, else ignored
};
static_assert(sizeof(TBackupConfig) == BackupConfigSize);

} // namespace kestrova
