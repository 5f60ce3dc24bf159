/*
 * Implements catalog list and show for a catalog account. After the settings record and the domain
 * table are loaded, the account is looked up by address. The catalog file its record names is read
 * into a CatalogDocument through local or remote configuration file access, and the catalogs are
 * printed as text or JSON. ScheduleListText splits each catalog's items field into rows: show
 * prints the rows unchanged in text and splits each into item and file in JSON.
 */
#include "cli/CatalogCommands.h"

#include "cli/Json.h"
#include "policy/catalog/CatalogFile.h"
#include "policy/catalog/CatalogItems.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <optional>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kUsage =
    "usage: kestrova-admin [--install DIR] catalog list ACCOUNT [--json]\n"
    "       kestrova-admin [--install DIR] catalog show ACCOUNT [NAME] [--json]\n"
    "\n"
    "The catalogs a catalog account offers by mail, from the catalog file its\n"
    "record names (the console's \"Catalogs\" window edits them). list prints\n"
    "one line per catalog: position, name, number of items. show prints every\n"
    "field of each catalog (or of the one named NAME, letter case disregarded)\n"
    "and its items, one \"item|file\" a line.\n";

std::string U(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

void PrintCatalog(std::ostream& o, const TCatalogItem& c) {
    o << "Name\t" << U(c.name) << '\n'
      << "Password\t" << U(c.password) << '\n'
      << "Folder\t" << U(c.folder) << '\n'
      << "FolderEnabled\t" << (c.folderEnabled ? 1 : 0) << '\n'
      << "AllowSubdirectories\t" << (c.recursive ? 1 : 0) << '\n'
      << "DataPackage\t" << (c.package ? 1 : 0) << '\n'
      << "PackageFileName\t" << U(c.packageName) << '\n';
    // One "Item" line per row of the items field, in its stored form.
    for (const std::string& row : ScheduleListText(c.items).Rows())
        o << "Item\t" << U(row) << '\n';
}

void PrintCatalogJson(std::ostream& o, const TCatalogItem& c) {
    o << "{\"name\": " << JsonString(U(c.name)) << ", \"password\": " << JsonString(U(c.password))
      << ", \"folder\": " << JsonString(U(c.folder))
      << ", \"folder_enabled\": " << (c.folderEnabled ? "true" : "false")
      << ", \"allow_subdirectories\": " << (c.recursive ? "true" : "false")
      << ", \"data_package\": " << (c.package ? "true" : "false")
      << ", \"package_file_name\": " << JsonString(U(c.packageName)) << ", \"items\": [";
    bool first = true;
    for (const std::string& row : ScheduleListText(c.items).Rows()) {
        // Each row is split into its item and file parts for the two JSON fields.
        const CatalogItemRow item = CatalogItemRow::Parse(row);
        o << (first ? "" : ", ") << "{\"item\": " << JsonString(U(item.item))
          << ", \"file\": " << JsonString(U(item.file)) << "}";
        first = false;
    }
    o << "]}";
}

} // namespace

int RunCatalogCommand(CliContext& context) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    // With fewer than two arguments, counted before --json is removed, the usage text goes to
    // stderr with exit 2.
    if (help || context.args.size() < 2) {
        (help ? context.out : context.err) << kUsage;
        return help ? ExitSuccess : ExitUsage;
    }
    const bool json = context.TakeFlag("--json");
    // --zero-based changes context.firstRow, which numbers the positions that list prints.
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    if (verb != "list" && verb != "show")
        return context.Fail(ExitUsage,
                            "unknown catalog command \"" + verb + "\" (see catalog --help)");
    // show allows a third argument, NAME, and list allows none, for example `catalog list a@b c`
    // is refused.
    if (context.args.size() > (verb == "show" ? 3u : 2u))
        return context.Fail(ExitUsage, "catalog " + verb + " takes " +
                                           (verb == "show" ? "ACCOUNT [NAME]" : "ACCOUNT"));
    const auto address = Utf8ToLatin1(context.args[1]);
    // Without NAME the name is an empty string, which means every catalog; the account and NAME
    // must both convert to Latin-1.
    const auto name =
        context.args.size() == 3 ? Utf8ToLatin1(context.args[2]) : std::optional<std::string>("");
    if (!address || !name)
        return context.Fail(ExitUsage, "the account and the name take Latin-1 characters only");

    if (const Status loaded = context.store->LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, U(loaded.message()));
    if (const Status current = context.store->RefreshDomainTable(); !current)
        return context.Fail(ExitFailed, U(current.message()));
    // found carries both a failure and an empty answer: a failed lookup reports its message, and
    // no matching account reports the address as typed.
    auto found = context.store->FindAccount(*address, false);
    if (!found)
        return context.Fail(ExitFailed, U(found.message()));
    if (!found->has_value())
        return context.Fail(ExitFailed, "no account answers \"" + context.args[1] + "\"");
    const TAccountRecord& record = found->value().record;
    if (record.KindOf() != AccountKind::Catalog)
        return context.Fail(ExitFailed, "\"" + context.args[1] + "\" is not a catalog account");
    const std::string field = record.Catalog().Catalog();

    CatalogDocument document;
    // A blank catalog field leaves the document empty. list then prints nothing, or "[]" with
    // --json, and show with a NAME fails because nothing is found.
    if (!Trim(field).empty()) {
        LocalConfigFiles local(context.writes);
        // remote lives in this scope, so the RemoteConfigFiles that files points to outlives the
        // read. It is used only with --remote and a file link.
        std::optional<remote::RemoteConfigFiles> remote;
        ConfigFileAccess* files = &local;
        if (context.remote && context.files)
            files = &remote.emplace(*context.files);
        auto read = ReadCatalogDocument(*files, context.installation->Paths(), field);
        if (!read)
            return context.Fail(ExitFailed, U(read.message()));
        document = std::move(*read);
    }

    if (verb == "list") {
        if (json)
            context.out << "[";
        for (int i = 0; i < document.Count(); ++i) {
            const TCatalogItem& c = document.At(i);
            // The item count is the number of rows in the items field; the position printed is i
            // plus firstRow, 1 for the first catalog by default.
            const int items = ScheduleListText(c.items).RowCount();
            if (json)
                context.out << (i ? ", " : "") << "{\"position\": " << i + context.firstRow
                            << ", \"name\": " << JsonString(U(c.name)) << ", \"items\": " << items
                            << "}";
            else
                context.out << i + context.firstRow << '\t' << U(c.name) << '\t' << items << '\n';
        }
        if (json)
            context.out << "]\n";
        return ExitSuccess;
    }

    std::optional<int> only;
    if (!name->empty()) {
        // only holds the index of the named catalog. The loop below skips every other index, so
        // show NAME prints a single catalog.
        only = document.Find(*name);
        if (!only)
            return context.Fail(ExitFailed,
                                "the account has no catalog named \"" + context.args[2] + "\"");
    }
    // A named catalog is printed as one JSON object, and all catalogs as an array; in text,
    // catalogs are separated by a blank line.
    if (json)
        context.out << (only ? "" : "[");
    bool first = true;
    for (int i = 0; i < document.Count(); ++i) {
        if (only && *only != i)
            continue;
        if (json) {
            context.out << (first ? "" : ", ");
            PrintCatalogJson(context.out, document.At(i));
        } else {
            context.out << (first ? "" : "\n");
            PrintCatalog(context.out, document.At(i));
        }
        first = false;
    }
    if (json)
        context.out << (only ? "\n" : "]\n");
    return ExitSuccess;
}

} // namespace kestrova::cli
