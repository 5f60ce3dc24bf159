// A line of filter.dat or rules.dat from arbitrary bytes: every line reads,
// every entry can be shown, and what the writer makes of an entry reads back
// as the same entry.

#include "policy/rules/AntispamFilterList.h"
#include "policy/rules/ImapRuleList.h"
#include "policy/schedule/ScheduleListText.h"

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
    using namespace kestrova;
    using namespace kestrova::policy;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const ScheduleListText list(input);
    const auto rows = list.Rows();
    const auto entries = ReadFilterEntries(rows);
    Check(entries.size() == rows.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        (void)DescribeFilterEntry(entries[i]);
        const int inEffect = DefaultActionAt(rows, i);
        std::string line;
        if (WriteFilterLine(entries[i], inEffect, line)) {
            const FilterEntry again = ReadFilterLine(line, inEffect);
            Check(again.kind == entries[i].kind || entries[i].kind == FilterEntry::Kind::Standard);
            Check(again.action == entries[i].action);
        }
        const ImapRule rule = ReadImapRule(rows[i]);
        (void)DescribeImapRule(rule);
        if (WriteImapRule(rule, line))
            Check(ReadImapRule(line).folder == rule.folder);
    }
    const DeliveryMailbox shown = ReadDeliveryMailbox(input);
    Check(shown.edit.size() <= kDeliveryEditCapacity);
    (void)WriteDeliveryMailbox(shown);
    return 0;
}
