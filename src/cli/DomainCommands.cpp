/*
 * Turns the domain subcommand's verb and arguments into reads and changes of the installation's
 * domain table and per-domain settings. RunDomainCommand strips the verb and hands the rest to a
 * DomainCommand. Its Run takes the installation lock for local changes and dispatches to one
 * method per verb. Each verb checks its argument count, loads settings and the table through Load,
 * and resolves names through Resolve, which converts the UTF-8 command line to the store's
 * Latin-1. It then calls StoreAccess. FIELD=VALUE pairs pass through Apply on a copy before
 * anything is written. Bad input ends with ExitUsage and store errors with ExitFailed, both
 * through CliContext::Fail.
 */
#include "cli/DomainCommands.h"

#include "cli/Json.h"
#include "remote/client/RemoteStore.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/templates/Templates.h"
#include "store/trash/TrashOperations.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <ctime>
#include <ostream>
#include <vector>

namespace kestrova::cli {

namespace {

// The fixed part of the help is followed by one line per field of DomainConfigFieldTable. The help
// therefore names exactly the fields and ranges that Apply accepts.
std::string DomainUsage() {
    std::string text =
        "usage: kestrova-admin [--install DIR] domain list [--json]\n"
        "       kestrova-admin [--install DIR] domain show NAME [--json]\n"
        "       kestrova-admin [--install DIR] domain add NAME [FIELD=VALUE...] [--no-template]\n"
        "       kestrova-admin [--install DIR] domain rename OLD NEW\n"
        "       kestrova-admin [--install DIR] domain delete NAME [--delete-mail]\n"
        "       kestrova-admin [--install DIR] domain primary NAME\n"
        "       kestrova-admin [--install DIR] domain bind NAME LIST\n"
        "       kestrova-admin [--install DIR] domain set NAME FIELD=VALUE...\n"
        "\n"
        "NAME is a domain of the table in any letter case. The first domain listed\n"
        "is the primary domain. `list` prints index, name, bindings and description\n"
        "separated by tabs; `show` prints one FIELD<tab>VALUE line each.\n"
        "\n"
        "  add      appends a domain (settings from the built-in defaults and the\n"
        "           given FIELD=VALUE pairs); names take letters, digits, \"-\", \".\",\n"
        "           \"[\" and \"]\", up to 90 characters\n"
        "           while the setting UseAccountDefaults is on, the settings start\n"
        "           from the domain template of default.ini in the program directory\n"
        "           instead (--no-template: the built-in defaults)\n"
        "  rename   renames the domain and its directory\n"
        "  delete   removes the domain and deletes its files (domain.cfg, users.cfg,\n"
        "           users.upd, bind.dat); --delete-mail also moves its mail directory into\n"
        "           the trash below the mail directory (see trash --help)\n"
        "  primary  makes the domain the primary domain\n"
        "  bind     sets the virtual IP bindings: IPv4 addresses separated by \";\"\n"
        "           (an empty LIST removes them)\n"
        "  set      changes the domain's settings (all the values or none)\n"
        "\n"
        "FIELD is one of (numbers in decimal, check boxes 0 or 1, texts as stored):\n";
    for (const DomainConfigField& field : DomainConfigFieldTable()) {
        std::string line = "  " + std::string(field.name);
        // Pads "  NAME" to column 22 so the descriptions line up. For example, a Bool field
        // "Enabled" becomes "  Enabled" plus spaces, then "0 or 1: " and its meaning.
        line.resize(22, ' ');
        if (field.type == FieldType::Text)
            line += "text of up to " + std::to_string(field.capacity) + " characters";
        else if (field.type == FieldType::Bool)
            line += "0 or 1";
        else
            line += std::to_string(field.minimum) + " to " + std::to_string(field.maximum);
        text += line + ": " + std::string(field.meaning) + "\n";
    }
    text += "\nExit codes: 0 success, 1 the operation failed, 2 a usage or input error\n"
            "(an unknown domain, a value the field does not take, a name the console\n"
            "would refuse).\n";
    return text;
}

// Names, bindings and store messages are Latin-1. Each one passes through here before it is
// printed or placed in JSON.
std::string Show(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

// Runs one verb against the loaded installation. It holds references only, so it must not outlive
// the CliContext it was built from.
class DomainCommand {
public:
    explicit DomainCommand(CliContext& context)
        : context_(context), installation_(*context.installation), store_(*context.store) {}

    // The lock is a local of Run, so it is held while the verb's method runs and is released when
    // Run returns. list and show read without it, and remote sessions never take it here.
    int Run(const std::string& verb) {
        // A local change holds the installation's lock from the load to the
        // last write, so the table it changes is the table on disk.
        DirectoryLock lock;
        if (!context_.remote && verb != "list" && verb != "show") {
            if (const Status locked = LockInstallation(installation_.Paths(), lock); !locked)
                return Fail(ExitFailed, locked.message());
        }
        if (verb == "list")
            return List();
        if (verb == "show")
            return ShowDomain();
        if (verb == "add")
            return Add();
        if (verb == "rename")
            return Rename();
        if (verb == "delete")
            return Delete();
        if (verb == "primary")
            return Primary();
        if (verb == "bind")
            return Bind();
        if (verb == "set")
            return Set();
        return Fail(ExitUsage, "unknown domain command \"" + verb + "\" (see domain --help)");
    }

private:
    int Fail(int code, const std::string& message) { return context_.Fail(code, message); }

    // The in-memory table of the installation. It is current only after Load has refreshed it.
    DomainTable& Table() { return installation_.Domains(); }

    // The settings and the domain table, as the console loads them.
    int Load() {
        if (const Status loaded = store_.LoadSettingsRecord(); !loaded)
            return Fail(ExitFailed, loaded.message());
        if (const Status current = store_.RefreshDomainTable(); !current)
            return Fail(ExitFailed, Show(current.message()));
        return ExitSuccess;
    }

    // On failure `latin1` is left untouched and the message names `what`. For example, a domain
    // name containing a character outside Latin-1 gives "a domain name takes Latin-1 characters
    // only".
    int ToLatin1(const std::string& utf8, const std::string& what, std::string& latin1) {
        const auto converted = Utf8ToLatin1(utf8);
        if (!converted)
            return Fail(ExitUsage, what + " takes Latin-1 characters only");
        latin1 = *converted;
        return ExitSuccess;
    }

    int Resolve(const std::string& utf8, int32_t& index) {
        std::string name;
        if (const int rc = ToLatin1(utf8, "a domain name", name); rc != ExitSuccess)
            return rc;
        // Index 0 of the table is the primary domain. Several verbs rely on that, as does the
        // "primary" flag of the output.
        const auto found = Table().IndexOf(name);
        if (!found)
            return Fail(ExitUsage, "no domain named \"" + utf8 + "\" (domain list shows them)");
        index = *found;
        return ExitSuccess;
    }

    // FIELD=VALUE pairs into the record; the record is changed only when
    // every pair is acceptable.
    int Apply(const std::vector<std::string>& assignments, TDomainConfig& record) {
        TDomainConfig changed = record;
        for (const std::string& assignment : assignments) {
            const std::size_t eq = assignment.find('=');
            // An assignment that starts with "=" has no field name and is refused. An empty value,
            // as in "Description=", passes on to the field's own check as an empty string.
            if (eq == std::string::npos || eq == 0)
                return Fail(ExitUsage, "\"" + assignment + "\" is not FIELD=VALUE");
            const std::string name = assignment.substr(0, eq);
            const DomainConfigField* field = FindDomainConfigField(name);
            if (!field)
                return Fail(ExitUsage,
                            "no domain field named \"" + name + "\" (domain --help lists them)");
            std::string value;
            if (const int rc = ToLatin1(assignment.substr(eq + 1), name, value); rc != ExitSuccess)
                return rc;
            // Pairs apply in order, so a field given twice keeps its last value. Because the work
            // happens on `changed`, an error on the third pair leaves `record` without the first
            // two as well.
            if (const Status set = SetDomainConfigValueFromText(changed, *field, value); !set)
                return Fail(ExitUsage, Show(set.message()));
        }
        record = changed;
        return ExitSuccess;
    }

    // Writes the whole in-memory table. Primary and Bind call it after changing the table in
    // memory.
    int Save() {
        if (const Status saved = store_.StoreDomainTable(); !saved)
            return Fail(ExitFailed, saved.message());
        return ExitSuccess;
    }

    int List() {
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return Fail(ExitUsage, "domain list takes no arguments");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        auto& out = context_.out;
        if (json)
            out << "[";
        // Each entry starts from the default settings, so a domain whose domain.cfg cannot be read
        // still has a record. Its `configRead` status then carries the error.
        std::vector<remote::DomainDetails> details(static_cast<std::size_t>(Table().Count()));
        for (auto& entry : details)
            entry.config = DefaultDomainConfig();
        if (const Status read = remote::ReadDomainDetails(store_, details); !read)
            return Fail(ExitFailed, Show(read.message()));
        for (int32_t i = 0; i < Table().Count(); ++i) {
            const auto& entry = details[static_cast<std::size_t>(i)];
            // A bindings error aborts the whole listing, possibly after earlier lines have been
            // printed. A settings error only blanks the description.
            if (!entry.bindingsRead)
                return Fail(ExitFailed, Show(entry.bindingsRead.message()));
            const std::string& bindings = entry.bindings;
            const TDomainConfig& record = entry.config;
            const Status& read = entry.configRead;
            const std::string name = Show(Table().GetDomainName(i));
            const std::string description = read ? Show(record.Description()) : std::string();
            if (json) {
                out << (i ? ",\n" : "\n") << "  {\"index\": " << i
                    << ", \"name\": " << JsonString(name)
                    << ", \"primary\": " << (i == 0 ? "true" : "false")
                    << ", \"bindings\": " << JsonString(Show(bindings))
                    << ", \"description\": " << JsonString(description);
                // Only JSON shows why the settings were unreadable. The tab-separated form just
                // leaves the description empty.
                if (!read)
                    out << ", \"settings_error\": " << JsonString(Show(read.message()));
                out << "}";
            } else {
                out << i << '\t' << name << '\t' << Show(bindings) << '\t' << description << '\n';
            }
        }
        if (json)
            out << (Table().Count() ? "\n]\n" : "]\n");
        return ExitSuccess;
    }

    int ShowDomain() {
        const bool json = context_.TakeFlag("--json");
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "domain show needs exactly one NAME");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        std::string bindings;
        if (const Status got = store_.GetDomainBindings(index, bindings); !got)
            return Fail(ExitFailed, Show(got.message()));
        // The defaults fill any field that ReadDomainConfig does not set, although a failed read
        // still ends the command.
        TDomainConfig record = DefaultDomainConfig();
        if (const Status read = store_.ReadDomainConfig(index, record); !read)
            return Fail(ExitFailed, Show(read.message()));
        const std::string name = Show(Table().GetDomainName(index));
        auto& out = context_.out;
        if (!json) {
            out << "Name\t" << name << "\nIndex\t" << index << "\nBindings\t" << Show(bindings)
                << '\n';
            for (const DomainConfigField& field : DomainConfigFieldTable())
                out << field.name << '\t' << Show(DomainConfigValueText(record, field)) << '\n';
            return ExitSuccess;
        }
        out << "{\"name\": " << JsonString(name) << ", \"index\": " << index
            << ", \"primary\": " << (index == 0 ? "true" : "false")
            << ", \"bindings\": " << JsonString(Show(bindings)) << ", \"settings\": {";
        bool first = true;
        for (const DomainConfigField& field : DomainConfigFieldTable()) {
            // JSON keys come from the field names through JsonKey. Text fields are quoted, and
            // every other field is written as a bare number.
            out << (first ? "" : ", ") << JsonString(JsonKey(field.name)) << ": ";
            if (field.type == FieldType::Text)
                out << JsonString(Show(DomainConfigValueText(record, field)));
            else
                out << DomainConfigNumber(record, field);
            first = false;
        }
        out << "}}\n";
        return ExitSuccess;
    }

    // The order matters. The name is checked for form and then for uniqueness against the freshly
    // loaded table before any settings are built. Apply and CheckDomainRecord refuse a bad record
    // before AddDomain touches the disk.
    int Add() {
        const bool noTemplate = context_.TakeFlag("--no-template");
        if (context_.args.empty())
            return Fail(ExitUsage, "domain add needs a NAME");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        std::string name;
        if (const int rc = ToLatin1(context_.args[0], "a domain name", name); rc != ExitSuccess)
            return rc;
        if (const Status ok = CheckDomainName(name); !ok)
            return Fail(ExitUsage, ok.message());
        if (const Status ok = CheckNewDomainName(Table(), name); !ok)
            return Fail(ExitUsage, ok.message());
        // Unless --no-template is given, UseDomainTemplates is applied to the installation first,
        // so NewDomainConfig can start from the template rather than the built-in defaults.
        if (!noTemplate)
            UseDomainTemplates(installation_);
        TDomainConfig record = NewDomainConfig(installation_);
        const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
        if (const int rc = Apply(assignments, record); rc != ExitSuccess)
            return rc;
        // The new domain is appended, so its index is the current count; with 3 domains it becomes
        // index 3. CheckDomainRecord is given that index.
        const int32_t index = Table().Count();
        if (const Status ok = CheckDomainRecord(index, record); !ok)
            return Fail(ExitUsage, ok.message());

        // One transaction: the table, domain.cfg and the directory together.
        if (const Status ok = store_.AddDomain(name, record, {}); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        return ExitSuccess;
    }

    int Rename() {
        if (context_.args.size() != 2)
            return Fail(ExitUsage, "domain rename needs OLD and NEW");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        // This is the name as stored in the table, not as typed. The comparison below is exact, so
        // a rename that changes only letter case still goes on to the checks.
        const std::string oldName = Table().GetDomainName(index);
        std::string newName;
        if (const int rc = ToLatin1(context_.args[1], "a domain name", newName); rc != ExitSuccess)
            return rc;
        // Renaming to the identical name writes nothing and succeeds.
        if (newName == oldName)
            return ExitSuccess;
        if (const Status ok = CheckDomainName(newName); !ok)
            return Fail(ExitUsage, ok.message());
        if (const Status ok = CheckRenamedDomainName(Table(), oldName, newName); !ok)
            return Fail(ExitUsage, ok.message());
        // The directory and the table are renamed together (and stored).
        if (const Status ok = store_.RenameDomain(oldName, newName); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        return ExitSuccess;
    }

    // The remote refusal comes before the argument check, so "--delete-mail" on a remote session
    // is refused whatever else is given.
    int Delete() {
        const bool deleteMail = context_.TakeFlag("--delete-mail");
        // The mail directory is on the server's disk.
        if (deleteMail && context_.remote)
            return context_.RefuseRemote("domain delete --delete-mail");
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "domain delete needs exactly one NAME");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        const std::string name = Table().GetDomainName(index);
        // The mail directory must name a directory of this machine before
        // anything is changed.
        std::string mailDir;
        // The mail directory is resolved before DeleteDomain. A bad MailDirectory setting
        // therefore fails with the domain untouched, as the message says.
        if (deleteMail) {
            if (const Status found =
                    SettingsDirectory(installation_.Paths(), installation_.Settings(),
                                      SettingsOffset::MailDirectory, mailDir);
                !found)
                return Fail(ExitFailed, Show(found.message()) + " Nothing was changed.");
        }
        // The entry, the table and the domain's files go together; a failure
        // leaves the domain whole.
        if (const Status removed = store_.DeleteDomain(index, name); !removed)
            return Fail(ExitFailed, Show(removed.message()));
        std::string problems;
        if (deleteMail) {
            // A name that IsSafeDomainDirectoryName rejects is still removed from the table, but
            // its mail is not moved and no message says so.
            if (IsSafeDomainDirectoryName(name)) {
                // The mail goes to the trash below the mail directory.
                const std::string tree = IncludeBackslash(mailDir) + name;
                // The current time is passed on to MoveToMailTrash with the tree.
                if (const auto moved = MoveToMailTrash(installation_, tree, std::time(nullptr));
                    !moved)
                    problems += (problems.empty() ? "" : "; ") + moved.message();
            }
        }
        // By this point the domain is already gone from the table, so the failure message says so
        // and the exit is ExitFailed.
        if (!problems.empty())
            return Fail(ExitFailed, "\"" + Show(name) +
                                        "\" was removed from the domain table, but " +
                                        Show(problems));
        return ExitSuccess;
    }

    int Primary() {
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "domain primary needs exactly one NAME");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        // The domain at index 0 is already primary, so nothing is written.
        if (index == 0)
            return ExitSuccess;
        // MakeDomainPrimary changes the table in memory. The snapshot lets a failed Save restore
        // it, so memory does not disagree with the table on disk.
        const DomainTable::Snapshot before = Table().TakeSnapshot();
        if (const Status ok = store_.MakeDomainPrimary(index); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        if (const int rc = Save(); rc != ExitSuccess) {
            Table().Restore(before);
            return rc;
        }
        return ExitSuccess;
    }

    int Bind() {
        if (context_.args.size() != 2)
            return Fail(ExitUsage, "domain bind needs NAME and LIST (\"\" removes the bindings)");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        std::string list;
        if (const int rc = ToLatin1(context_.args[1], "a binding list", list); rc != ExitSuccess)
            return rc;
        std::string normalised;
        if (const Status ok = NormaliseDomainBindingList(list, normalised); !ok)
            return Fail(ExitUsage, Show(ok.message()));
        // The old bindings are kept so that a failed Save can put them back along with the table
        // snapshot. The results of those restoring steps are discarded.
        std::string old;
        if (const Status ok = store_.GetDomainBindings(index, old); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        const DomainTable::Snapshot before = Table().TakeSnapshot();
        if (const Status ok = store_.SetDomainBindings(index, normalised); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        // Unlike Primary, Bind also writes the bindings back, because SetDomainBindings may have
        // stored them outside the table.
        if (const int rc = Save(); rc != ExitSuccess) {
            (void)store_.SetDomainBindings(index, old);
            Table().Restore(before);
            return rc;
        }
        return ExitSuccess;
    }

    // Only domain.cfg is written, through WriteDomainConfig; the table is not saved because it
    // does not change. The record is read, changed by every pair, and checked as a whole first, so
    // either all values are written or none.
    int Set() {
        if (context_.args.size() < 2)
            return Fail(ExitUsage, "domain set needs NAME and at least one FIELD=VALUE");
        if (const int rc = Load(); rc != ExitSuccess)
            return rc;
        int32_t index = 0;
        if (const int rc = Resolve(context_.args[0], index); rc != ExitSuccess)
            return rc;
        TDomainConfig record = DefaultDomainConfig();
        if (const Status read = store_.ReadDomainConfig(index, record); !read)
            return Fail(ExitFailed, Show(read.message()));
        const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
        if (const int rc = Apply(assignments, record); rc != ExitSuccess)
            return rc;
        if (const Status ok = CheckDomainRecord(index, record); !ok)
            return Fail(ExitUsage, ok.message());
        if (const Status ok = store_.WriteDomainConfig(index, record); !ok)
            return Fail(ExitFailed, Show(ok.message()));
        return ExitSuccess;
    }

    // All three belong to the CliContext; the class only borrows them.
    CliContext& context_;
    Installation& installation_;
    StoreAccess& store_;
};

} // namespace

// "domain" with no arguments is a usage error on standard error. "--help" anywhere among the
// arguments prints the help on standard output. The verb is the first argument left after that,
// and verb flags such as --json may stand anywhere after it because each method takes them itself.
int RunDomainCommand(CliContext& context) {
    if (context.args.empty()) {
        context.err << DomainUsage();
        return ExitUsage;
    }
    if (context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << DomainUsage();
        return ExitSuccess;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    DomainCommand command(context);
    return command.Run(verb);
}

} // namespace kestrova::cli
