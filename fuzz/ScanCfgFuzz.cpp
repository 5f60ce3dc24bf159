// scan.cfg from arbitrary bytes: whole records read and write back byte for
// byte, anything else is refused, and every field can be shown.

#include "policy/antivirus/ScanConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova::policy;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<TScanRecord> records;
    if (!ReadScanRecords(input, records)) {
        Check(size % TScanRecord::Size != 0);
        return 0;
    }
    Check(ScanRecordBytes(records) == input);
    for (TScanRecord& record : records) {
        (void)ScanRowText(record);
        const ScannerEntry entry = EntryOf(record);
        TScanRecord copy = record;
        ApplyEntry(entry, copy);
        Check(EntryOf(copy) == entry);
    }
    return 0;
}
