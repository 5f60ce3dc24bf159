/*
 * Reads and writes the catalog XML document and keeps its catalogs as an ordered list. Parse walks
 * the CATALOG elements and reads each field from that element's own text through Child and Flag;
 * Format writes the fields back in the same order. Append and Replace pass every name through
 * CheckName, so edits made through them add no blank or clashing name. Parse does not check names,
 * so a parsed document may hold either.
 */
#include "policy/catalog/CatalogDocument.h"

#include "support/Strings.h"
#include "support/Xml.h"

namespace kestrova {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Searches a fresh XML view over one catalog's text for the first element of that name; a missing
// element reads as empty.
std::string Child(std::string_view catalog, std::string_view name) {
    TXMLType element;
    XmlSetText(element, catalog, name);
    std::string value;
    if (!XmlFindElement(element, name, value, true, false))
        return {};
    return value;
}

bool Flag(std::string_view catalog, std::string_view name) {
    // Any value other than "True" (in any letter case), including an absent element, reads as
    // false.
    return SameText(Child(catalog, name), "True");
}

std::string FlagLine(std::string_view name, bool on) {
    // False is written as an empty value, which the document form leaves out, so Flag reads it
    // back as false.
    return XmlElementLine(name, on ? "True" : "", false, false);
}

} // namespace

CatalogDocument CatalogDocument::Parse(std::string_view text) {
    CatalogDocument document;
    TXMLType xml;
    XmlSetText(xml, text, "CATALOG");
    std::string catalog;
    bool found = XmlFindElement(xml, "CATALOG", catalog, false, false);
    // Each pass reads one catalog and moves on to the next CATALOG element; a text with none never
    // enters the loop.
    while (found) {
        TCatalogItem item;
        item.name = Child(catalog, "NAME");
        item.password = Child(catalog, "PASS");
        item.folder = Child(catalog, "PATH");
        item.folderEnabled = Flag(catalog, "PATHENABLED");
        item.recursive = Flag(catalog, "RECURSIVE");
        item.package = Flag(catalog, "PACKAGE");
        item.items = Child(catalog, "ITEMS");
        item.packageName = Child(catalog, "PACKAGENAME");
        document.catalogs_.push_back(std::move(item));
        found = XmlFindNext(xml, catalog, false, false);
    }
    return document;
}

std::string CatalogDocument::Format() const {
    std::string out = "<?xml version=\"1.0\"?>";
    out += kCrLf;
    out += kCrLf;
    out += "<CATALOGS>";
    out += kCrLf;
    out += kCrLf;
    for (const TCatalogItem& c : catalogs_) {
        // Each catalog's child lines are framed by CR LF inside its CATALOG element, in the layout
        // Parse reads back.
        std::string value(kCrLf);
        value += XmlElementLine("NAME", c.name, true, false);
        value += XmlElementLine("PASS", c.password, true, false);
        value += XmlElementLine("PATH", c.folder, true, false);
        value += FlagLine("PATHENABLED", c.folderEnabled);
        value += FlagLine("RECURSIVE", c.recursive);
        value += FlagLine("PACKAGE", c.package);
        value += XmlElementLine("ITEMS", c.items, true, false);
        value += XmlElementLine("PACKAGENAME", c.packageName, true, false);
        value += kCrLf;
        out += XmlElementLine("CATALOG", value, false, false);
    }
    out += "</CATALOGS>";
    out += kCrLf;
    out += kCrLf;
    return out;
}

std::optional<int> CatalogDocument::Find(std::string_view name) const {
    for (std::size_t i = 0; i < catalogs_.size(); ++i) {
        // The first match in document order wins.
        if (SameText(catalogs_[i].name, name))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

bool CatalogDocument::NameClashes(std::string_view name, int except) const {
    for (std::size_t i = 0; i < catalogs_.size(); ++i) {
        // An except of -1 matches no position, so every catalog is compared.
        if (static_cast<int>(i) != except && SameText(catalogs_[i].name, name))
            return true;
    }
    return false;
}

Status CatalogDocument::CheckName(std::string_view name, int except) const {
    // Only the blank test trims; the clash test compares the name as given.
    if (Trim(name).empty())
        return Status::Failure(std::string(CatalogBlankNameMessage));
    if (NameClashes(name, except))
        return Status::Failure(std::string(CatalogDuplicateMessage));
    return Status::Ok();
}

Status CatalogDocument::Append(const TCatalogItem& catalog) {
    if (Status checked = CheckName(catalog.name); !checked)
        return checked;
    catalogs_.push_back(catalog);
    return Status::Ok();
}

Status CatalogDocument::Replace(int index, const TCatalogItem& catalog) {
    // The position is checked before the name, and it is passed as except so a catalog may keep
    // its own name.
    if (index < 0 || index >= Count())
        return Status::Failure("There is no catalog at position " + std::to_string(index) + ".");
    if (Status checked = CheckName(catalog.name, index); !checked)
        return checked;
    catalogs_[static_cast<std::size_t>(index)] = catalog;
    return Status::Ok();
}

bool CatalogDocument::Remove(int index) {
    if (index < 0 || index >= Count())
        return false;
    catalogs_.erase(catalogs_.begin() + index);
    return true;
}

} // namespace kestrova
