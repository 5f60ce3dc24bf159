// Feeds arbitrary bytes to the content filter files: the first byte splits
// the input into a filter list (content.dat), a conditions file and an action
// data file. Every entry is rendered with the conditions; each link lies
// inside its line and the rendering never reads past a field.

#include "policy/content/ContentDescription.h"
#include "policy/content/ContentFilterStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova::policy;
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    // Small inputs still make whole records: the split points scale with the
    // record sizes, and short parts are repeated up to a record.
    const std::size_t cut1 = std::min<std::size_t>(input.size(), data[0] * 64u);
    const std::size_t cut2 = std::min<std::size_t>(input.size(), cut1 + data[1] * 64u);
    const auto grow = [](std::string_view part, std::size_t unit) {
        std::string bytes(part);
        while (!part.empty() && bytes.size() < unit)
            bytes += part;
        return bytes;
    };
    const auto list = ContentFilterStore::ParseList(grow(input.substr(0, cut1), 1108));
    const auto conditions =
        ContentFilterStore::ParseConditions(grow(input.substr(cut1, cut2 - cut1), 524));
    TContentActionData actions;
    const std::string block = grow(input.substr(cut2), 1994);
    std::memcpy(actions.Raw().Data(), block.data(), std::min(block.size(), actions.Size));

    Check(ContentFilterStore::SerializeConditions(conditions).size() == conditions.size() * 524);
    for (const TContentFilterRecord& record : list) {
        for (const bool conditionsOnly : {false, true}) {
            const ContentDescription d = Describe(record, actions, conditions, conditionsOnly);
            Check(d.conditionRows.size() == conditions.size());
            Check(d.lines.size() >= conditions.size());
            for (const ContentLine& line : d.lines) {
                Check(line.links.size() <= 2);
                for (const ContentLink& link : line.links)
                    Check(link.start <= line.text.size() &&
                          link.length <= line.text.size() - link.start);
                (void)PlainLine(line);
            }
            for (std::size_t row = 0; row < d.actionLine.size(); ++row)
                Check(d.actionLine[row] < static_cast<int>(d.lines.size()));
        }
    }
    return 0;
}
