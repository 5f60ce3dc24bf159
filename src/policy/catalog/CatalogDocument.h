#pragma once
// The catalog document of a catalog account: the catalogs the account offers
// by mail, each with its name, password, folder and the items it lists.
//
// The document is XML written by the console itself (one element per line):
//   <?xml version="1.0"?> CR LF CR LF <CATALOGS> CR LF CR LF
//   <CATALOG> CR LF <NAME>..</NAME> CR LF ... CR LF </CATALOG> CR LF   (each)
//   </CATALOGS> CR LF CR LF
// An element with an empty value is left out; flags are "True" or left out.
// Text values (the whole items text too) are XML-escaped; reading unescapes.

#include "support/Status.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The longest text of a catalog's fields (the window cuts to it).
inline constexpr std::size_t CatalogTextCapacity = 255;

inline constexpr std::string_view CatalogDuplicateMessage =
    "Please, check the item/catalog name for duplicity.";
inline constexpr std::string_view CatalogBlankNameMessage = "Catalog name must not be blank.";

// One catalog.
struct TCatalogItem {
    std::string name;
    std::string password;
    bool folderEnabled = false;
    bool recursive = false;
    bool package = false;
    std::string folder;
    std::string packageName;
    // One item a line, "item|file", lines ended by CR LF (CatalogItems.h).
    std::string items;

    bool operator==(const TCatalogItem&) const = default;
};

class CatalogDocument {
public:
    // Reads every CATALOG element in document order; a text that holds none
    // (also an empty or broken one) gives an empty document.
    static CatalogDocument Parse(std::string_view text);
    // The document text as the console writes it.
    std::string Format() const;

    const std::vector<TCatalogItem>& Catalogs() const { return catalogs_; }
    int Count() const { return static_cast<int>(catalogs_.size()); }
    const TCatalogItem& At(int index) const {
        return catalogs_.at(static_cast<std::size_t>(index));
    }
    // The position of the catalog of that name (without regard to case).
    std::optional<int> Find(std::string_view name) const;

    // Whether `name` clashes with a catalog other than the one at `except`
    // (-1: with any), letter case disregarded.
    bool NameClashes(std::string_view name, int except = -1) const;
    // Ok, or the refusal of the window: a blank name, or a name that another
    // catalog (not the one at `except`) already has.
    [[nodiscard]] Status CheckName(std::string_view name, int except = -1) const;

    // Adds or replaces after CheckName; refused as CheckName refuses.
    [[nodiscard]] Status Append(const TCatalogItem& catalog);
    [[nodiscard]] Status Replace(int index, const TCatalogItem& catalog);
    bool Remove(int index);

private:
    std::vector<TCatalogItem> catalogs_;
};

} // namespace kestrova
