#pragma once
// Where a catalog account's document lies and how it is read and written.
//
// The account's Catalog field names the file; a relative name lies below the
// configuration directory. A name that leads outside that directory (through
// "..", a symbolic link, or an absolute path elsewhere) is neither read nor
// written: an account record must not make the console or the Control service
// overwrite an arbitrary file.

#include "policy/catalog/CatalogDocument.h"
#include "store/accounts/AccountOperations.h"

#include <string>
#include <string_view>

namespace kestrova {

struct InstallPaths;
class ConfigFileAccess;

// The suffix of catalog documents.
inline constexpr std::string_view CatalogSuffix = ".clg";

// The path to open for the stored name `catalogField` (either form): below
// the configuration directory, or a failure that names the file. Through the
// remote link (`files.IsRemote()`) the name is checked by its spelling; the
// Control service confines what it serves on its side as well.
[[nodiscard]] StoreResult<std::string> CatalogFileLocation(const ConfigFileAccess& files,
                                                           const InstallPaths& paths,
                                                           std::string_view catalogField);

// The document of the account; a file that does not exist yet is an empty
// document. A file that exists but cannot be read is a failure (the caller
// does not offer an empty list to write over it).
[[nodiscard]] StoreResult<CatalogDocument> ReadCatalogDocument(ConfigFileAccess& files,
                                                               const InstallPaths& paths,
                                                               std::string_view catalogField);
// Replaces the file with the document (created when missing).
[[nodiscard]] Status WriteCatalogDocument(ConfigFileAccess& files, const InstallPaths& paths,
                                          std::string_view catalogField,
                                          const CatalogDocument& document);

// The name a new catalog account of `domain` gets: the domain, "\" and the
// first free five-digit number with ".clg" in the domain's directory, as the
// Catalog field stores it ("example.com\00000.clg").
[[nodiscard]] StoreResult<std::string>
NewCatalogFileName(ConfigFileAccess& files, const InstallPaths& paths, std::string_view domain);

} // namespace kestrova
