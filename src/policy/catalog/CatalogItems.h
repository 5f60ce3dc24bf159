#pragma once
// The item list of one catalog: one item a line, the item's name, "|" and the
// file it sends, lines ended by CR LF. Row n is the n-th non-blank line
// (ScheduleListText); a line is read as the text before its first "|" and the
// rest, each trimmed.

#include "policy/schedule/ScheduleListText.h"
#include "support/Status.h"

#include <string>
#include <string_view>

namespace kestrova {

struct CatalogItemRow {
    std::string item;
    std::string file;

    static CatalogItemRow Parse(std::string_view line);
    // item "|" file.
    std::string Format() const;
    // Ok, or a refusal naming the character the line format would misread:
    // "|" in the item's name, a line break in either.
    [[nodiscard]] Status Check() const;
};

// The rule of adding an item: its trimmed name must not be empty nor listed
// already (letter case disregarded), and it must be storable (Check).
[[nodiscard]] Status CheckNewCatalogItem(const ScheduleListText& items, const CatalogItemRow& row);

} // namespace kestrova
