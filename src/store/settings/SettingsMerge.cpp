/*
 * Lays a writer's change over the current settings record. MergeSettingsChange works on a copy of
 * `current`. It first walks the field table, skipping fields the installation owns and fields
 * where `read` and `wanted` agree, and copies `wanted`'s bytes into the copy. It then applies the
 * same rule, byte by byte, to bytes that no field covers. `current` is assigned only after both
 * passes finish, so a Stale return leaves it untouched.
 */
#include "store/settings/SettingsMerge.h"

#include "store/settings/SettingsFields.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrova {

namespace {

// Whether a field's bytes read as the same value in two records: texts by
// their characters (bytes after a text's end carry nothing), everything else
// by its bytes.
bool SameValue(const SettingsField& field, const TServerSettings& a, const TServerSettings& b) {
    if (field.type == FieldType::Text)
        return a.TextOf(field) == b.TextOf(field);
    return std::memcmp(a.Data() + field.offset, b.Data() + field.offset, field.Width()) == 0;
}

bool OwnedByTheInstallation(uint32_t offset) {
    return offset == SettingsOffset::DomainCount ||
           offset == SettingsOffset::DomainTableFormat ||
           (offset >= SettingsOffset::LegacyDomainTable &&
            offset < SettingsOffset::LegacyDomainTableEnd);
}

} // namespace

SettingsMergeOutcome MergeSettingsChange(const TServerSettings& read,
                                         const TServerSettings& wanted,
                                         TServerSettings& current) {
    TServerSettings merged = current;
    // One flag per record byte, marking the bytes some field spans, so the byte pass below visits
    // only the gaps between fields.
    std::vector<bool> covered(ServerSettingsSize, false);
    for (const SettingsField& field : SettingsFieldTable()) {
        const uint32_t width = field.Width();
        // A field that would run past the record is skipped and its bytes stay uncovered, so the
        // byte pass handles them one by one.
        if (field.offset + width > ServerSettingsSize)
            continue;
        std::fill_n(covered.begin() + field.offset, width, true);
        if (OwnedByTheInstallation(field.offset))
            continue;
        if (SameValue(field, read, wanted))
            continue; // not part of this change
        // Stale only when `current` differs from both: if another program already made the same
        // change, the field merges without conflict.
        if (!SameValue(field, current, read) && !SameValue(field, current, wanted))
            return SettingsMergeOutcome::Stale;
        std::memcpy(merged.Data() + field.offset, wanted.Data() + field.offset, width);
    }
    for (uint32_t offset = 0; offset < ServerSettingsSize; ++offset) {
        if (covered[offset] || OwnedByTheInstallation(offset))
            continue;
        const uint8_t before = read.U8(offset);
        const uint8_t after = wanted.U8(offset);
        if (before == after)
            continue;
        const uint8_t now = current.U8(offset);
        if (now != before && now != after)
            return SettingsMergeOutcome::Stale;
        merged.SetU8(offset, after);
    }
    current = merged;
    return SettingsMergeOutcome::Merged;
}

} // namespace kestrova
