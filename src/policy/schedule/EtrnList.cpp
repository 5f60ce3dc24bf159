/*
 * Copies the ETRN/ATRN table between the settings record and a vector of entries. Each entry is
 * moved as a raw 128-byte block, starting at the table's offset.
 */
#include "policy/schedule/EtrnList.h"

#include "store/settings/ServerSettings.h"

#include <cstring>

namespace kestrova {

std::string TETRNEntry::RowText() const {
    return Hostname() + ";;" + Parameters() + ";;" + (ATRN() ? "Y" : "N");
}

std::vector<TETRNEntry> ReadEtrnEntries(const TServerSettings& settings) {
    const int32_t count = settings.Value(SettingsNumber::EtrnEntryCount);
    std::vector<TETRNEntry> entries;
    // A damaged count gives an empty list rather than a read past the 16 slots.
    if (count < 0 || count > EtrnMaxEntries)
        return entries;
    entries.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        std::memcpy(entries[static_cast<std::size_t>(i)].Data(),
                    settings.Data() + SettingsOffset::EtrnEntries + i * EtrnEntrySize,
                    EtrnEntrySize);
    return entries;
}

bool WriteEtrnEntries(TServerSettings& settings, const std::vector<TETRNEntry>& entries) {
    if (entries.size() > static_cast<std::size_t>(EtrnMaxEntries))
        return false;
    // Only the first entries.size() slots are overwritten. The count is stored after the copy, so
    // the slots it covers are already in place.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::memcpy(settings.Data() + SettingsOffset::EtrnEntries + i * EtrnEntrySize,
                    entries[i].Data(), EtrnEntrySize);
    settings.SetValue(SettingsNumber::EtrnEntryCount, static_cast<int32_t>(entries.size()));
    return true;
}

} // namespace kestrova
