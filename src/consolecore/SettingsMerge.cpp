#include "consolecore/SettingsMerge.h"

#include <algorithm>
#include <vector>

namespace kestrova {

namespace {

struct Span {
    uint32_t offset;
    uint32_t width;
};

// Every field of the table as a span of the record, the ETRN list as one.
std::vector<Span> MergeUnits() {
    constexpr uint32_t etrnStart = SettingsOffset::EtrnEntryCount;
    constexpr uint32_t etrnEnd = SettingsOffset::EtrnEntries + 16 * 128;
    std::vector<Span> units;
    units.push_back({etrnStart, etrnEnd - etrnStart});
    for (const SettingsField& field : SettingsFieldTable()) {
        const uint32_t end = field.offset + field.Width();
        if (field.offset < etrnEnd && end > etrnStart)
            continue; // inside the ETRN unit
        if (end <= ServerSettingsSize)
            units.push_back({field.offset, field.Width()});
    }
    std::sort(units.begin(), units.end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    return units;
}

} // namespace

std::string MergeSettingsRecords(std::string_view base, std::string_view ours,
                                 std::string_view theirs) {
    if (base.size() != ServerSettingsSize || ours.size() != ServerSettingsSize ||
        theirs.size() != ServerSettingsSize)
        return {};
    std::string merged(theirs);
    const auto take = [&](uint32_t offset, uint32_t width) {
        if (ours.substr(offset, width) != base.substr(offset, width))
            merged.replace(offset, width, ours.substr(offset, width));
    };
    uint32_t at = 0;
    for (const Span& unit : MergeUnits()) {
        // Bytes before the unit that no field covers, each on its own.
        for (; at < unit.offset; ++at)
            take(at, 1);
        if (unit.offset + unit.width <= at)
            continue; // overlaps a unit already taken (a field read two ways)
        const uint32_t start = std::max(at, unit.offset);
        take(start, unit.offset + unit.width - start);
        at = unit.offset + unit.width;
    }
    for (; at < ServerSettingsSize; ++at)
        take(at, 1);
    return merged;
}

} // namespace kestrova
