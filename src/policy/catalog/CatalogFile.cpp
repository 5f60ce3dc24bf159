/*
 * Turns an account's stored Catalog field into a path below the configuration directory, refusing
 * any name that leads elsewhere. It also reads, writes and names catalog documents through
 * ConfigFileAccess. ReadCatalogDocument and WriteCatalogDocument both go through
 * CatalogFileLocation first, so neither touches a file it refuses. Locally the name is resolved
 * against the directory; over a remote link only its spelling is checked, by PlainRelative.
 */
#include "policy/catalog/CatalogFile.h"

#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/InstallPaths.h"
#include "support/PathForm.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

Status Outside(std::string_view field) {
    return Status::Failure("The catalog file \"" + std::string(field) +
                           "\" lies outside the configuration directory; it is neither read "
                           "nor written.");
}

// A relative name every part of which is a plain name: no "..", no drive,
// no empty part.
bool PlainRelative(std::string_view path) {
    // Absolute names are refused, and so is a colon anywhere in the name.
    if (path.empty() || IsAbsoluteStoredPath(path) || path.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // Splits on both separators. A start equal to the length covers a trailing separator, whose
    // empty last part is refused. "a\b.clg" passes, while "a\\b", "a\..\b" and "a\" fail.
    while (start <= path.size()) {
        const std::size_t end = path.find_first_of("\\/", start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part) {
            // Control characters below 0x20 are refused in any part.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

} // namespace

StoreResult<std::string> CatalogFileLocation(const ConfigFileAccess& files,
                                             const InstallPaths& paths,
                                             std::string_view catalogField) {
    // Surrounding blanks are trimmed before any check, and a blank name is refused rather than
    // taken as the directory itself.
    const std::string field = Trim(catalogField);
    if (field.empty())
        return Status::Failure("The account names no catalog file.");
    if (!files.IsRemote()) {
        const auto inside = ResolveInsideDirectory(paths, field);
        if (!inside)
            return Outside(field);
        return ToStoredPath(*inside);
    }
    std::string relative = field;
    if (IsAbsoluteStoredPath(field)) {
        const std::string& base = paths.ConfigDir;
        // An absolute name must start with the configuration directory, letter case disregarded,
        // and go beyond it; the rest must then pass PlainRelative. With ConfigDir "C:\cfg\",
        // "C:\cfg\example.com\00000.clg" leaves "example.com\00000.clg", and the result is the
        // same full path.
        if (field.size() <= base.size() || !SameText(field.substr(0, base.size()), base))
            return Outside(field);
        relative = field.substr(base.size());
    }
    if (!PlainRelative(relative))
        return Outside(field);
    return paths.ConfigDir + relative;
}

StoreResult<CatalogDocument> ReadCatalogDocument(ConfigFileAccess& files, const InstallPaths& paths,
                                                 std::string_view catalogField) {
    auto location = CatalogFileLocation(files, paths, catalogField);
    if (!location)
        return location.status();
    auto bytes = files.ReadWholeFile(*location);
    if (!bytes)
        return bytes.status();
    return CatalogDocument::Parse(*bytes);
}

Status WriteCatalogDocument(ConfigFileAccess& files, const InstallPaths& paths,
                            std::string_view catalogField, const CatalogDocument& document) {
    auto location = CatalogFileLocation(files, paths, catalogField);
    if (!location)
        return location.status();
    return files.WriteWholeFile(*location, document.Format());
}

StoreResult<std::string> NewCatalogFileName(ConfigFileAccess& files, const InstallPaths& paths,
                                            std::string_view domain) {
    // The domain must be able to form a users file path under the configuration directory before
    // its directory is searched for a free number.
    if (!UsersFilePath(paths.ConfigDir, domain))
        return Status::Failure("\"" + std::string(domain) + "\" cannot name a domain directory.");
    auto found =
        files.FindFreeFileName(paths.ConfigDir + std::string(domain) + "\\", CatalogSuffix);
    if (!found)
        return found.status();
    const auto name = AccountFileName(domain, found->number, CatalogSuffix);
    // A free number that AccountFileName cannot turn into a name is reported as no name being
    // left.
    if (!name)
        return Status::Failure("No free catalog file name is left in the domain's directory.");
    return *name;
}

} // namespace kestrova
