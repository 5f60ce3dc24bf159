// Feeds arbitrary bytes to the content filter import. What a document reads
// as writes back to a document that reads the same (when it can be written
// at all), so an export of imported filters carries them unchanged. Header
// edits without text are the one thing an export leaves out.

#include "policy/content/ContentFilterXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrova::policy;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<ExchangedFilter> filters = ReadFilterDocument(input);
    for (ExchangedFilter& filter : filters) {
        if (!filter.headerText.empty())
            continue;
        filter.actions.SetHeader(false);
        const TContentActionData& a = filter.actions;
        filter.hasActions =
            a.Send() || a.Respond() || a.HeaderFooter() || a.Append() || a.Extract() || a.Copy();
        filter.record.SetHasActionData(filter.hasActions);
    }
    const auto document = WriteFilterDocument(filters);
    if (!document)
        return 0;
    const std::vector<ExchangedFilter> again = ReadFilterDocument(*document);
    Check(again.size() == filters.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
        Check(again[i].record == filters[i].record);
        Check(again[i].conditions == filters[i].conditions);
        Check(again[i].hasActions == filters[i].hasActions);
        Check(again[i].actions == filters[i].actions);
        Check(again[i].headerText == filters[i].headerText);
    }
    return 0;
}
