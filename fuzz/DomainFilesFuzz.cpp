// domains.cfg, the older table at the end of settings.cfg, the settings
// record's count and old name list, and domain.cfg from anywhere: the load
// must keep every index inside the table, allocate no more than the bytes
// hold, and give back what it read.
//
// Input: 1 byte of flags (bit 0: the table is converted to 96-byte entries,
// bit 1: the bytes are the settings tail), 4 bytes of stored count, 2 bytes
// of table length, the table bytes (also laid over the old name list), then
// the bytes of domain.cfg.

#include "store/domains/DomainConfig.h"
#include "store/domains/DomainTable.h"
#include "store/settings/ServerSettings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace kestrova;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void FuzzTable(uint8_t flags, int32_t count, std::string_view tableBytes) {
    TServerSettings settings;
    settings.SetU8(SettingsOffset::DomainTableFormat, flags & 1);
    settings.SetI32(SettingsOffset::DomainCount, count);
    const std::size_t legacy =
        std::min<std::size_t>(tableBytes.size(), SettingsOffset::LegacyDomainTableEnd -
                                                     SettingsOffset::LegacyDomainTable);
    std::memcpy(settings.Data() + SettingsOffset::LegacyDomainTable, tableBytes.data(), legacy);

    DomainTable table(settings);
    const auto source =
        (flags & 2) ? DomainTableSource::SettingsTail : DomainTableSource::DomainsFile;
    table.Load(tableBytes, source);

    const int32_t n = table.Count();
    Check(n >= 0 && n <= table.Capacity() && table.Capacity() <= MaximumDomainCount);
    Check(settings.I32(SettingsOffset::DomainCount) == n);
    Check(settings.U8(SettingsOffset::DomainTableFormat) == 1);
    // No more entries than the bytes (or the old name list) can hold.
    Check(static_cast<std::size_t>(table.Capacity()) <=
          std::max<std::size_t>(tableBytes.size() / 32 + 1, LegacyDomainNameSlots));
    const std::string bytes = table.Bytes();
    Check(bytes.size() == static_cast<std::size_t>(n) * DomainRecordSize);
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = table.GetDomainName(i);
        Check(name.size() <= DomainNameCapacity);
        Check(table.IndexOf(name).has_value());
        (void)table.IsLocalDomain(name);
        (void)table.DomainOfAddress("user@" + name);
    }

    // What a save writes loads back as the same table.
    TServerSettings again;
    again.SetI32(SettingsOffset::DomainCount, n);
    DomainTable reloaded(again);
    reloaded.Load(bytes, DomainTableSource::DomainsFile);
    if (n > 0 && !table.GetDomainName(0).empty()) {
        Check(reloaded.Count() == n);
        Check(reloaded.Bytes() == bytes);
    }
    // Removing and appending keep the count inside the block.
    if (n > 0) {
        Check(table.RemoveDomainEntry(0));
        Check(table.Count() == n - 1);
        Check(table.AppendDomain("fuzz.example"));
        Check(table.Count() == n);
    }
}

void FuzzDomainConfig(std::string_view bytes) {
    TDomainConfig record = DefaultDomainConfig();
    const TDomainConfig prepared = record;
    const DomainConfigRead result = DomainConfigFromBytes(bytes, record);
    if (bytes.size() < DomainConfigSize) {
        Check(result == DomainConfigRead::Short && record == prepared);
        return;
    }
    Check(result == DomainConfigRead::Read);
    Check(ScrambledDomainConfigBytes(record) == bytes.substr(0, DomainConfigSize));
    for (const DomainConfigField& field : DomainConfigFieldTable()) {
        const std::string value = DomainConfigValueText(record, field);
        if (field.type == FieldType::Text)
            Check(value.size() <= field.capacity);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7)
        return 0;
    const uint8_t flags = data[0];
    int32_t count = 0;
    std::memcpy(&count, data + 1, 4);
    const std::size_t tableLength = std::min<std::size_t>(data[5] | (data[6] << 8), size - 7);
    const std::string_view rest(reinterpret_cast<const char*>(data + 7), size - 7);
    FuzzTable(flags, count, rest.substr(0, tableLength));
    FuzzDomainConfig(rest.substr(tableLength));
    return 0;
}
