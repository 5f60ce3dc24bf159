/*
 * Runs the settings and summary commands of kestrova-admin over the installation's settings
 * record. RunSettingsCommand takes the verb off the arguments, loads the record through the
 * context's store, and then hands off to List, Get or Set. These three read the field table's
 * names, offsets, types and values through the settings helpers and write tab-separated text or
 * JSON to the context's output. Set applies every assignment to a copy and stores the record only
 * after all of them and the connection check pass. RunSummaryCommand refuses a remote
 * installation, loads the same record and prints the local directories and the main settings.
 */
#include "cli/SettingsCommands.h"

#include "cli/Json.h"
#include "store/database/AccountDatabaseLibrary.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsText.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

namespace F = SettingsOffset;

// Printed to the output on --help and to the error stream when no verb follows, so that a bare
// `settings` exits with ExitUsage.
constexpr const char* kSettingsUsage =
    "usage: kestrova-admin [--install DIR] settings list [--json]\n"
    "       kestrova-admin [--install DIR] settings get NAME...\n"
    "       kestrova-admin [--install DIR] settings set NAME=VALUE...\n"
    "\n"
    "NAME is the name of a settings field as `settings list` shows it. Numbers are\n"
    "decimal, check boxes the stored byte (0 or 1, not inverted), texts as stored,\n"
    "blocks as hexadecimal digits. `set` changes all the values or none of them.\n";

// Loads the installation's settings the way the console does at start-up.
int LoadInstallation(CliContext& context) {
    // Every command here reads installation.Settings() only after this call. A failed load ends
    // the command with ExitFailed and the store's own message.
    const Status status = context.store->LoadSettingsRecord();
    if (!status)
        return context.Fail(ExitFailed, status.message());
    return ExitSuccess;
}

// The record holds Latin-1 text, and the output is UTF-8.
std::string DisplayValue(const TServerSettings& settings, const SettingsField& field) {
    return Latin1ToUtf8(SettingsValueText(settings, field));
}

// A field's value in JSON: a number, a boolean (a check box that holds 0 or
// 1; another stored byte is shown as the number it is) or a string.
std::string SettingsJsonValue(const TServerSettings& settings, const SettingsField& field) {
    // Texts and blocks are not numbers and become JSON strings of the same text that the plain
    // listing shows.
    if (!field.IsNumber())
        return JsonString(DisplayValue(settings, field));
    const int64_t number = settings.Number(field);
    // A check box holding 2, for example, prints 2 rather than true, so a byte outside 0 and 1
    // stays visible.
    if (field.type == FieldType::Bool && (number == 0 || number == 1))
        return number == 1 ? "true" : "false";
    return std::to_string(number);
}

// --json is taken first, so any argument that is still left is a stray name and is refused.
int List(CliContext& context, const Installation& installation) {
    const bool json = context.TakeFlag("--json");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "settings list takes no names; use settings get");
    const TServerSettings& settings = installation.Settings();
    if (json) {
        context.out << "[\n";
        bool first = true;
        // One object per field in table order, with ",\n" written before every object but the
        // first. The result is a valid array even for a one-field table.
        for (const SettingsField& field : SettingsFieldTable()) {
            context.out << (first ? "" : ",\n") << "  {\"name\": " << JsonString(field.name)
                        << ", \"offset\": " << field.offset
                        << ", \"type\": " << JsonString(FieldTypeName(field));
            if (field.type == FieldType::Text || field.type == FieldType::Block)
                context.out << ", \"capacity\": " << field.capacity;
            // Only check boxes go through SettingsJsonValue, where 0 and 1 become false and true.
            // Other numbers are written as raw numbers, and texts and blocks are written as
            // strings.
            if (field.type == FieldType::Bool)
                context.out << ", \"value\": " << SettingsJsonValue(settings, field);
            else if (field.IsNumber())
                context.out << ", \"value\": " << settings.Number(field);
            else
                context.out << ", \"value\": " << JsonString(DisplayValue(settings, field));
            context.out << ", \"meaning\": " << JsonString(Latin1ToUtf8(field.meaning)) << "}";
            first = false;
        }
        context.out << "\n]\n";
        return ExitSuccess;
    }
    // The plain form is one tab-separated line per field: name, offset, type and display value.
    // Capacity and meaning appear only in the JSON form.
    for (const SettingsField& field : SettingsFieldTable()) {
        context.out << field.name << '\t' << field.offset << '\t' << FieldTypeName(field) << '\t'
                    << DisplayValue(settings, field) << '\n';
    }
    return ExitSuccess;
}

// Every name is resolved before anything is printed, so one unknown name anywhere in the list
// prints no values at all and exits with ExitUsage.
int Get(CliContext& context, const Installation& installation) {
    const bool json = context.TakeFlag("--json");
    if (context.args.empty())
        return context.Fail(ExitUsage, "settings get needs at least one NAME");
    std::vector<const SettingsField*> fields;
    for (const std::string& name : context.args) {
        const SettingsField* field = FindSettingsField(name);
        if (!field)
            return context.Fail(ExitUsage, "no settings field named \"" + name +
                                               "\" (settings list shows the names)");
        fields.push_back(field);
    }
    if (json) {
        // An object of the named fields under their names as settings list
        // gives them, in the order asked.
        context.out << '{';
        // The keys are JsonKey of the table name, and they appear in the order the names were
        // given; a name asked twice appears twice.
        for (std::size_t i = 0; i < fields.size(); ++i)
            context.out << (i ? ", " : "") << JsonString(JsonKey(fields[i]->name)) << ": "
                        << SettingsJsonValue(installation.Settings(), *fields[i]);
        context.out << "}\n";
        return ExitSuccess;
    }
    // The plain form prints one value per line, without names, in the order asked, so a script can
    // read the values back line by line.
    for (const SettingsField* field : fields)
        context.out << DisplayValue(installation.Settings(), *field) << '\n';
    return ExitSuccess;
}

int Set(CliContext& context, Installation& installation) {
    if (context.args.empty())
        return context.Fail(ExitUsage, "settings set needs at least one NAME=VALUE");
    // The record is read again under the installation's lock and only the
    // named fields change: what another program stored since this process
    // started (the domain table's count among it) stays.
    DirectoryLock lock;
    // For a remote installation no directory lock is taken and the lock object stays empty. A lock
    // that is taken lasts, as a local, until Set returns, which covers both the reload and the
    // store.
    if (!context.remote) {
        if (const Status locked = LockInstallation(installation.Paths(), lock); !locked)
            return context.Fail(ExitFailed, locked.message());
    }
    if (const Status loaded = context.store->LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, loaded.message());
    // Every value is checked on a copy first: all of them are stored or none.
    TServerSettings changed = installation.Settings();
    for (const std::string& assignment : context.args) {
        // "Port=25" splits into the name "Port" and the value "25". A leading '=' means an empty
        // name and is refused, while "Name=" passes an empty value on to SetSettingsValueFromText.
        const std::size_t eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            return context.Fail(ExitUsage, "\"" + assignment + "\" is not NAME=VALUE");
        const std::string name = assignment.substr(0, eq);
        const SettingsField* field = FindSettingsField(name);
        if (!field)
            return context.Fail(ExitUsage, "no settings field named \"" + name +
                                               "\" (settings list shows the names)");
        // Values arrive as UTF-8 and the record holds Latin-1, so a character outside Latin-1 ends
        // the whole command before anything is stored.
        const auto latin1 = Utf8ToLatin1(assignment.substr(eq + 1));
        if (!latin1)
            return context.Fail(ExitUsage, name + " takes Latin-1 characters only");
        // Each assignment changes only the copy. A value the field cannot take returns ExitUsage
        // with the field's own message, and the installation's record is left as it was.
        const Status status = SetSettingsValueFromText(changed, *field, *latin1);
        if (!status)
            return context.Fail(ExitUsage, Latin1ToUtf8(status.message()));
    }
    // The database connection may name only a driver of this system.
    const std::string connection = changed.Text(SettingsText::ConnectionEdit);
    // The connection text is checked only when the assignments changed it, so a stored value that
    // no longer passes does not block changes to other fields.
    if (connection != installation.Settings().Text(SettingsText::ConnectionEdit)) {
        if (const Status driver = CheckDatabaseConnection(installation, connection); !driver)
            return context.Fail(ExitUsage, Latin1ToUtf8(driver.message()));
    }
    // Only here does the checked copy replace the loaded record, and StoreSettingsRecord writes
    // that replaced record.
    installation.Settings() = changed;
    const Status saved = context.store->StoreSettingsRecord();
    if (!saved)
        return context.Fail(ExitFailed, saved.message());
    return ExitSuccess;
}

} // namespace

// Help is taken before the verb, so `settings list --help` prints the usage too. With no arguments
// at all the usage goes to the error stream.
int RunSettingsCommand(CliContext& context) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << kSettingsUsage;
        return help ? ExitSuccess : ExitUsage;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    // The verb is checked before the record is loaded, so a mistyped verb fails without touching
    // the store.
    if (verb != "list" && verb != "get" && verb != "set")
        return context.Fail(ExitUsage, "unknown settings command \"" + verb + "\"");
    Installation& installation = *context.installation;
    if (const int rc = LoadInstallation(context); rc != ExitSuccess)
        return rc;
    if (verb == "list")
        return List(context, installation);
    if (verb == "get")
        return Get(context, installation);
    return Set(context, installation);
}

// Its --help text is printed before --json and the remote check, so help works in every mode.
int RunSummaryCommand(CliContext& context) {
    if (context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << "usage: kestrova-admin [--install DIR] summary [--json]\n"
                       "Prints the installation's directories and its main settings.\n";
        return ExitSuccess;
    }
    const bool json = context.TakeFlag("--json");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "summary takes no arguments");
    // The directories shown are those of the local installation.
    if (context.remote)
        return context.RefuseRemote("summary");
    const Installation& installation = *context.installation;
    if (const int rc = LoadInstallation(context); rc != ExitSuccess)
        return rc;
    const InstallPaths& paths = installation.Paths();
    const TServerSettings& s = installation.Settings();
    // Names for the stored account storage types 0 to 2. Any other byte prints "unknown" instead
    // of reading past the array.
    static const char* const kStorage[] = {"Professional Memory File System",
                                           "Standard File System", "ODBC"};
    const uint8_t storage = s.AccountStorageType();
    auto text = [&](SettingsTextField field) {
        return Latin1ToUtf8(s.Text(field));
    };
    // A directory as this machine finds it, or why it cannot.
    auto directory = [&](uint32_t offset) {
        std::string resolved;
        if (const Status found = SettingsDirectory(paths, s, offset, resolved); !found)
            return Latin1ToUtf8(found.message());
        return Latin1ToUtf8(ToHostPath(resolved));
    };
    auto& o = context.out;
    if (json) {
        // DNS delivery decides the relay field: when it is on, relay_server is an empty string,
        // and the plain form prints "DNS lookup" with no server.
        const bool dns = s.IsOn(SettingsNumber::UseDNSCheck);
        o << "{\"program_directory\": " << JsonString(ToHostPath(paths.ProgramDir))
          << ", \"configuration\": " << JsonString(ToHostPath(paths.ConfigDir))
          << ", \"temporary_directory\": " << JsonString(directory(F::TemporaryDirectory))
          << ", \"mail_directory\": " << JsonString(directory(F::MailDirectory))
          << ", \"logs_directory\": " << JsonString(directory(F::LogsDirectory))
          << ", \"host_name\": " << JsonString(text(SettingsText::HostNameEdit))
          << ", \"delivery\": " << JsonString(dns ? "dns" : "relay")
          << ", \"relay_server\": " << JsonString(dns ? "" : text(SettingsText::SMTPServerEdit))
          << ", \"ports\": {\"smtp\": " << s.Value(SettingsNumber::SMTPPortEdit)
          << ", \"smtp_ssl\": " << s.Value(SettingsNumber::SMTPSSLPortEdit)
          << ", \"pop3\": " << s.Value(SettingsNumber::POP3PortEdit)
          << ", \"imap\": " << s.Value(SettingsNumber::IMAP4PortEdit)
          << ", \"control\": " << s.Value(SettingsNumber::ControlPortEdit) << "}"
          << ", \"relaying_from\": " << JsonString(text(SettingsText::AllowRelayEdit))
          << ", \"account_storage\": " << JsonString(storage < 3 ? kStorage[storage] : "unknown")
          << ", \"session_timeout_seconds\": " << s.SessTimeOut() << "}\n";
        return ExitSuccess;
    }
    // The plain form prints the same values as the JSON in the same order, each under a label
    // padded to one column.
    o << "Program directory:   " << ToHostPath(paths.ProgramDir) << '\n'
      << "Configuration:       " << ToHostPath(paths.ConfigDir) << '\n'
      << "Temporary directory: " << directory(F::TemporaryDirectory) << '\n'
      << "Mail directory:      " << directory(F::MailDirectory) << '\n'
      << "Logs directory:      " << directory(F::LogsDirectory) << '\n'
      << "Host name:           " << text(SettingsText::HostNameEdit) << '\n'
      << "Delivery:            "
      << (s.IsOn(SettingsNumber::UseDNSCheck)
              ? "DNS lookup"
              : "relay server " + text(SettingsText::SMTPServerEdit))
      << '\n'
      << "Ports:               SMTP " << s.Value(SettingsNumber::SMTPPortEdit) << ", SMTP SSL "
      << s.Value(SettingsNumber::SMTPSSLPortEdit) << ", POP3 "
      << s.Value(SettingsNumber::POP3PortEdit) << ", IMAP "
      << s.Value(SettingsNumber::IMAP4PortEdit) << ", Control "
      << s.Value(SettingsNumber::ControlPortEdit) << '\n'
      << "Relaying from:       " << text(SettingsText::AllowRelayEdit) << '\n'
      << "Account storage:     " << (storage < 3 ? kStorage[storage] : "unknown") << '\n'
      << "Session time-out:    " << s.SessTimeOut() << " s\n";
    return ExitSuccess;
}

} // namespace kestrova::cli
