/*
 * Splits, joins and checks the item|file lines of a catalog's item list, and checks a new row
 * against the rows already listed.
 */
#include "policy/catalog/CatalogItems.h"

#include "policy/catalog/CatalogDocument.h"
#include "support/Strings.h"

namespace kestrova {

CatalogItemRow CatalogItemRow::Parse(std::string_view line) {
    CatalogItemRow row;
    const std::size_t bar = line.find('|');
    // Splits at the first bar with both sides trimmed; without a bar, the whole line is the item
    // and the file is empty. " Prices | list.txt " gives "Prices" and "list.txt", and "a|b|c"
    // gives item "a" and file "b|c".
    row.item = Trim(line.substr(0, bar));
    row.file = bar == std::string_view::npos ? std::string() : Trim(line.substr(bar + 1));
    return row;
}

std::string CatalogItemRow::Format() const {
    return item + "|" + file;
}

Status CatalogItemRow::Check() const {
    if (item.find('|') != std::string::npos)
        return Status::Failure("The item name must not hold \"|\": the catalog's item list "
                               "separates an item from its file with it.");
    if (HoldsLineBreak(item) || HoldsLineBreak(file))
        return Status::Failure("An item and its file name must not hold a line break: the "
                               "catalog's item list keeps one item a line.");
    return Status::Ok();
}

Status CheckNewCatalogItem(const ScheduleListText& items, const CatalogItemRow& row) {
    const std::string name = Trim(row.item);
    // A blank item name is refused with the duplicate message too. Existing rows are compared by
    // their parsed, trimmed item, letter case disregarded, before the row's own check runs.
    if (name.empty())
        return Status::Failure(std::string(CatalogDuplicateMessage));
    for (const std::string& line : items.Rows()) {
        if (SameText(CatalogItemRow::Parse(line).item, name))
            return Status::Failure(std::string(CatalogDuplicateMessage));
    }
    return row.Check();
}

} // namespace kestrova
