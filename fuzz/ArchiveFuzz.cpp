// Backup archives from anywhere: reading must stay inside the bytes, inflate
// no entry past its ceiling, and accept only names that stay below the target
// directory. Small ceilings keep each run quick and reach the ceiling paths.

#include "store/backup/Backup.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova;
    constexpr std::size_t kEntryCeiling = 1 << 20;
    constexpr std::size_t kTotalCeiling = 4 << 20;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<BackupEntry> entries;
    if (!ReadBackupArchive(bytes, entries, kEntryCeiling, kTotalCeiling))
        return 0;
    std::size_t total = 0;
    for (const BackupEntry& entry : entries) {
        Check(entry.data.size() <= kEntryCeiling);
        total += entry.data.size();
        const std::string path = EntryHostPath("/target/", entry.name);
        Check(path.starts_with("/target/") && path.size() > 8);
        Check(path.find("/../") == std::string::npos && !path.ends_with("/.."));
        Check(path.find("/./") == std::string::npos && path.find("//", 1) == std::string::npos);
    }
    Check(total <= kTotalCeiling);
    return 0;
}
