// kestrova-admin account and remote-account: the command entry points and the
// account verbs that show, list, add, change, delete, count and log in.

#include "cli/AccountCommands.h"

#include "cli/AccountCommand.h"
#include "cli/Csv.h"
#include "cli/Json.h"
#include "cli/PasswordInput.h"
#include "remote/client/AccountAdd.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/Groups.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/trash/TrashOperations.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <ostream>
#include <set>

namespace kestrova::cli {

namespace {

// Implements the account and remote-account verbs of the admin command line. Dispatch removes the
// verb from the arguments and hands it to an AccountCommand, whose Run loads the settings and the
// domain table before the chosen verb method runs; a local write also takes the installation's
// lock first. Each verb first takes its flags out of context_.args, leaving only its positional
// arguments and FIELD=VALUE assignments. ResolveDomain and Locate turn Latin-1 text into a domain
// index and an account position. Changes pass CheckRecord before store_.SaveAccount or
// DeleteAccount, which compare a fingerprint of the record as found and are retried up to
// kStaleRetries times when that record has changed.
constexpr const char* kAccountUsage =
    "usage: kestrova-admin [--install DIR] account list DOMAIN [--skip N] [--count N] [--json]\n"
    "       kestrova-admin [--install DIR] account show ADDRESS [--json]\n"
    "       kestrova-admin [--install DIR] account add DOMAIN KIND FIELD=VALUE... [--no-template]\n"
    "                                                 [--no-password]\n"
    "       kestrova-admin [--install DIR] account set ADDRESS FIELD=VALUE... [--no-password]\n"
    "       kestrova-admin [--install DIR] account set DOMAIN --where FIELD=VALUE...\n"
    "                                                 FIELD=VALUE... [--dry-run]\n"
    "       kestrova-admin [--install DIR] account update FILE.csv [--dry-run]\n"
    "       kestrova-admin [--install DIR] account passwd ADDRESS [--password-file FILE |\n"
    "                                                 --password-stdin]\n"
    "       kestrova-admin [--install DIR] account delete ADDRESS [--delete-directory]\n"
    "       kestrova-admin [--install DIR] account count [DOMAIN] [--json]\n"
    "       kestrova-admin [--install DIR] account auth LOGIN [--no-delay]\n"
    "       kestrova-admin [--install DIR] account import DOMAIN FILE.csv [--dry-run]\n"
    "       kestrova-admin [--install DIR] account export DOMAIN\n"
    "\n"
    "KIND is one of user, mailing-list, list-server, executable, notification,\n"
    "static-route, catalog. FIELD is a field of the account record of that kind\n"
    "(Alias, Username, Password, MailboxPath, MailboxLimit, ...; `account show`\n"
    "lists them). A new user without Username takes its first alias, and without\n"
    "MailboxPath the directory DOMAIN\\ALIAS\\ below the mail directory.\n"
    "A password never has to stand on the command line, where every local user\n"
    "sees it: add, set and passwd take --password-file FILE (its first line) or\n"
    "--password-stdin (the first line of standard input), and add and passwd\n"
    "ask on the terminal (without echo) when neither is given. Password= still\n"
    "works, with a warning.\n"
    "A user needs a Password (unless AnyPassword=1); --no-password instead\n"
    "disables its log-in: it stores a password no log-in can match, and mail is\n"
    "still delivered to the account.\n"
    "While the setting UseAccountDefaults is on, a new account starts from the\n"
    "account template of default.ini in the program directory; --no-template\n"
    "starts it from the built-in defaults instead.\n"
    "`auth` reads the password from the first line of standard input and prints\n"
    "the account that accepts it; a refused login waits 3 seconds unless\n"
    "--no-delay is given. `import` reads a CSV file with a header row of field\n"
    "names and a Kind column; every row is checked before anything is written,\n"
    "and every refused row is reported on stderr (\"row N: reason\", N counting\n"
    "the header as row 1); one refused row keeps the whole file out (exit 2).\n"
    "--dry-run checks every row and writes nothing (exit 0 when all would go in).\n"
    "`export` writes such a file to standard output. `delete --delete-directory`\n"
    "also moves a user's mailbox directory into the trash below the mail\n"
    "directory (see trash --help).\n"
    "`set DOMAIN --where FIELD=VALUE` changes every account of DOMAIN whose FIELD\n"
    "reads VALUE (as `show` prints it; * and ? match any run and any one\n"
    "character, letter case is ignored; an alias list matches when one of its\n"
    "addresses does; Kind takes the kind names). Several --where must all\n"
    "match. `update` reads a CSV file whose header row has an Address column\n"
    "(LOCAL@DOMAIN, an alias the account answers to) and the fields to set; an\n"
    "empty cell leaves its field as it is. Both check every account first and\n"
    "report every refused one (\"row N: reason\" for update); one refusal keeps\n"
    "everything out (exit 2). Then each domain's users.cfg is rewritten once,\n"
    "all domains or none, with one history entry per changed account. Kind,\n"
    "ListServerFlag, Alias, Username, MailboxPath and passwords are not changed\n"
    "in bulk. --dry-run prints each account's changes (FIELD OLD -> NEW) and\n"
    "writes nothing. In the account database the change is one transaction.\n"
    "Both work on a local installation only (not with --remote).\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed (or the login was refused),\n"
    "2 a usage or input error.\n";

// Like kAccountUsage, Dispatch prints this on standard output for --help (exit 0) and on standard
// error when no verb is given (exit 2).
constexpr const char* kRemoteUsage =
    "usage: kestrova-admin [--install DIR] remote-account list [--json]\n"
    "       kestrova-admin [--install DIR] remote-account show N [--json]\n"
    "       kestrova-admin [--install DIR] remote-account add FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] remote-account set N FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] remote-account delete N\n"
    "\n"
    "The remote accounts collect mail from other servers (remote.cfg); N is the\n"
    "position `list` shows. FIELD is a field of the remote account record\n"
    "(`remote-account show` lists them).\n";

} // namespace

// Runs one verb method through the member pointer once the store is ready; every preparing step
// that fails ends the command with ExitFailed and the store's message.
int AccountCommand::Run(int (AccountCommand::*command)()) {
    // A local write holds the installation's lock from the load to the
    // save: the account it found is still at its position when it writes.
    DirectoryLock lock;
    // Only a local write takes the lock; reads and every remote run go straight to the loads
    // below.
    if (!context_.remote && IsWrite(command)) {
        if (const Status locked = LockInstallation(installation_.Paths(), lock); !locked)
            return Fail(ExitFailed, Utf8(locked.message()));
    }
    // The settings and the domain table are loaded after the lock is taken, so the verb works from
    // what the store held once no other local writer could change it.
    if (const Status loaded = store_.LoadSettingsRecord(); !loaded)
        return Fail(ExitFailed, Utf8(loaded.message()));
    if (const Status current = store_.RefreshDomainTable(); !current)
        return Fail(ExitFailed, Utf8(current.message()));
    return (this->*command)();
}

// Takes "--name N" from the arguments; -1 when absent, -2 when malformed.
int64_t AccountCommand::TakeNumberOption(const std::string& name) {
    auto& args = context_.args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        // A trailing "--count" with no value is malformed and stays in the arguments; the caller
        // fails anyway on -2.
        if (i + 1 >= args.size())
            return -2;
        const auto value = ParseInt(args[i + 1]);
        // The option and its value leave the arguments even when the value is not a number, so the
        // positional-argument checks that follow never see them.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        // A negative value counts as malformed: "--skip -3" returns -2, just as "--skip x" does.
        return value && *value >= 0 ? *value : -2;
    }
    return -1;
}

// Converts a UTF-8 argument into the store's Latin-1; `what` names the argument in the usage
// error, and out is left as it was when conversion fails.
int AccountCommand::Latin1(const std::string& utf8, const std::string& what, std::string& out) {
    const auto converted = Utf8ToLatin1(utf8);
    if (!converted)
        return Fail(ExitUsage, what + " takes Latin-1 characters only");
    out = *converted;
    return ExitSuccess;
}

// On success, name is the domain's name as the domain table holds it, not the argument as typed,
// so later store calls use the table's spelling.
int AccountCommand::ResolveDomain(const std::string& utf8, int32_t& index, std::string& name) {
    std::string latin1;
    if (const int rc = Latin1(utf8, "a domain name", latin1); rc != ExitSuccess)
        return rc;
    const auto found = installation_.Domains().IndexOf(latin1);
    if (!found)
        return Fail(ExitUsage, "no domain named \"" + utf8 + "\" (domain list shows them)");
    index = *found;
    name = installation_.Domains().GetDomainName(index);
    return ExitSuccess;
}

// The account an address reaches, with its domain and position.
int AccountCommand::Locate(const std::string& utf8, Located& located) {
    std::string address;
    if (const int rc = Latin1(utf8, "an address", address); rc != ExitSuccess)
        return rc;
    const auto found = store_.FindAccount(address, false);
    // A failing store lookup is an operation failure (exit 1), while an address no account answers
    // to is an input error (exit 2).
    if (!found)
        return Fail(ExitFailed, Utf8(found.message()));
    if (!found.value())
        return Fail(ExitUsage, "no account is reached by \"" + utf8 + "\"");
    located.record = found.value()->record;
    located.domain = found.value()->domain;
    // The found account names its domain by name; the index has to be looked up again, and a
    // domain missing from the table by now is reported as a failure.
    const auto index = installation_.Domains().IndexOf(located.domain);
    if (!index)
        return Fail(ExitFailed, "the domain of \"" + utf8 + "\" left the table");
    located.domainIndex = *index;
    // The position is found by the account's alias inside its domain; SetOnce and Delete hand it
    // to the store together with the record's fingerprint.
    const auto position = store_.FindAccountPosition(located.domainIndex, located.record.Alias());
    if (!position)
        return Fail(ExitFailed, Utf8(position.message()));
    if (!position.value())
        return Fail(ExitFailed, "the account of \"" + utf8 + "\" has no position");
    located.position = *position.value();
    return ExitSuccess;
}

// What the console's account editor fills in for a new user from its
// first alias: the mailbox name, and the mailbox path without the
// characters a directory name cannot hold.
void AccountCommand::CompleteNewUser(TAccountRecord& record, const std::string& domain) {
    // Only a user has a mailbox name and path; every other kind is left as it is.
    if (record.KindOf() != AccountKind::User)
        return;
    // As typed, the case kept: the console's editor derives the same names
    // from the same alias ("Ann" gets the mailbox "Ann").
    const std::string alias = Trim(FirstPart(record.Alias()));
    // Only an empty field is filled, so a Username= or MailboxPath= given in the assignments wins
    // over the derived name.
    if (record.User().Username().empty())
        record.User().SetUsername(alias);
    if (record.User().MailboxPath().empty())
        record.User().SetMailboxPath(DefaultMailboxPath(domain, alias));
}

// The request the console's editor hands its checks. The command line
// has no confirmation field: the password confirms itself.
AccountSaveRequest AccountCommand::SaveRequest(const TAccountRecord& record, const Located* old,
                                               int32_t domainIndex, const std::string& domain) {
    AccountSaveRequest request;
    request.record = &record;
    const bool user = record.KindOf() == AccountKind::User;
    // Using the password as its own confirmation means the check that compares the two can never
    // refuse a command-line record; a non-user gets an empty confirmation.
    request.confirmation = user ? record.User().Password() : std::string();
    // A null old record marks a new account; for a change, the old alias, mailbox name and
    // password go to the checks, the last two only when the old record was a user.
    request.newAccount = old == nullptr;
    if (old) {
        request.oldAlias = old->record.Alias();
        if (old->record.KindOf() == AccountKind::User) {
            request.oldUsername = old->record.User().Username();
            request.oldPassword = old->record.User().Password();
        }
    }
    request.domainIndex = domainIndex;
    request.domainName = domain;
    return request;
}

// A refused check: the editor's fixed message, and what it looked at.
int AccountCommand::Refuse(const AccountCheckOutcome& outcome, const TAccountRecord& record,
                           const std::string& domain, const std::string& where) {
    // A store failure is reported as exit 1 with the store's message alone; the detail below is
    // only built for a refused check.
    if (outcome.result == AccountCheckOutcome::Result::StoreFailed)
        return Fail(ExitFailed, where + Utf8(outcome.message));
    const bool user = record.KindOf() == AccountKind::User;
    std::string detail;
    // The detail echoes the values that check looked at; a check without a case here is reported
    // with its message only.
    switch (outcome.check) {
    case AccountCheck::Characters:
        detail = "Alias \"" + record.Alias() + "\"";
        if (user)
            detail += ", Username \"" + record.User().Username() + "\", MailboxPath \"" +
                      record.User().MailboxPath() + "\"";
        detail += ": printable ASCII only, none of \" ( ) , : < > \\, no @ in an alias, no ; "
                  "[ ] in a username, no . or .. as a name";
        break;
    case AccountCheck::MailboxAlias:
        detail = user ? "Alias and Username must not be empty" : "Alias must not be empty";
        break;
    case AccountCheck::MailboxPasswordClash:
        detail = "another account has the mailbox name \"" + record.User().Username() +
                 "\" with the same password";
        break;
    case AccountCheck::AliasFree:
        detail = "an account of " + domain + " already answers to \"" + record.Alias() + "\"";
        break;
    case AccountCheck::PasswordMissing:
        detail = "a user needs Password=...; --no-password disables its log-in instead";
        break;
    default:
        break;
    }
    // Control characters in the echo would break the one-line message.
    for (char& c : detail) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = '?';
    }
    // A refused check is an input error (exit 2), reported as where, the check's message, then the
    // detail in parentheses.
    return Fail(ExitUsage,
                where + outcome.message + (detail.empty() ? "" : " (" + Utf8(detail) + ")"));
}

// A new Domain Administrator gets the list of the domains it administers
// in its mailbox directory, holding its own domain, unless one is there:
// what the console's editor writes once every check has passed.
int AccountCommand::EnsureAdministeredDomains(const TAccountRecord& record,
                                              const std::string& domain) {
    if (record.KindOf() != AccountKind::User ||
        record.User().Type() != UserType::DomainAdministrator)
        return ExitSuccess;
    // No mailbox directory means there is nowhere to keep the list, and nothing is written.
    const auto directory = MailboxDirectory(installation_, record);
    if (!directory)
        return ExitSuccess;
    // The list is read and written locally, or through the Control link when the command runs
    // remotely and a remote file link is present.
    LocalConfigFiles local(context_.writes);
    std::optional<remote::RemoteConfigFiles> remote;
    ConfigFileAccess* files = &local;
    if (context_.remote && context_.files)
        files = &remote.emplace(*context_.files);
    const std::string file = *directory + std::string(AdministeredDomainsFileName);
    const auto bytes = files->ReadWholeFile(file);
    if (!bytes)
        return Fail(ExitFailed, Utf8(bytes.message()));
    // A file with any content already is kept exactly as it is; the domain is not added to it.
    if (!bytes->empty())
        return ExitSuccess;
    if (const Status written = files->WriteWholeFile(file, InitialAdministeredDomains(domain));
        !written)
        return Fail(ExitFailed, Utf8(written.message()));
    return ExitSuccess;
}

// The console's checks of a new or changed record before it is stored.
int AccountCommand::CheckRecord(const TAccountRecord& record, const Located* old,
                                int32_t domainIndex, const std::string& domain) {
    const AccountSaveRequest request = SaveRequest(record, old, domainIndex, domain);
    // The checks read the installation's settings and ask the store about other accounts, for
    // example whether another account of the domain answers to an alias.
    const AccountCheckOutcome outcome = CheckAccountSave(request, installation_.Settings(), store_);
    if (!outcome.Passed())
        return Refuse(outcome, record, domain);
    return ExitSuccess;
}

// Pairs a field's text as `show` prints it with its JSON rendering, chosen by the field's type.
AccountCommand::ShownField AccountCommand::Shown(const AccountField& field,
                                                const std::string& text) {
    ShownField shown{std::string(field.name), text, {}};
    switch (field.type) {
    case AccountFieldType::Bool:
        // A stored value other than 0 or 1 is shown as the number it is.
        shown.json = text == "0" ? "false" : text == "1" ? "true" : JsonNumberOrString(text);
        break;
    case AccountFieldType::Byte:
    case AccountFieldType::Word:
    case AccountFieldType::Int32:
    case AccountFieldType::Dword:
        shown.json = JsonNumberOrString(text);
        break;
    case AccountFieldType::Date:
        // 0 is "no date".
        shown.json = text.empty() || text == "0" ? "null" : JsonString(text);
        break;
    default:
        shown.json = JsonString(text);
        break;
    }
    return shown;
}

// In JSON the header, already rendered as a key and value, opens the object and each field follows
// as a key; the text form ignores the header and prints one name TAB text line per field.
void AccountCommand::PrintFields(const std::string& header, const std::vector<ShownField>& fields,
                                 bool json) {
    auto& o = context_.out;
    if (json) {
        o << "{" << header;
        for (const ShownField& field : fields)
            o << ", " << JsonString(JsonKey(field.name)) << ": " << field.json;
        o << "}\n";
        return;
    }
    for (const ShownField& field : fields)
        o << field.name << '\t' << field.text << '\n';
}

// Prints one line per account of a domain, position, kind, alias, mailbox name and display name,
// or a JSON array of the same fields.
int AccountCommand::List() {
    const bool json = context_.TakeFlag("--json");
    const int64_t skip = TakeNumberOption("--skip");
    const int64_t count = TakeNumberOption("--count");
    // -1 (absent) is accepted here; only -2 (malformed) is refused.
    if (skip == -2 || count == -2)
        return Fail(ExitUsage, "--skip and --count take a number of accounts");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account list needs exactly one DOMAIN");
    int32_t index = 0;
    std::string domain;
    if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
        return rc;
    AccountListing listing;
    AccountListingOptions options;
    // An absent or zero --skip starts at the first account; a value beyond the int32_t range is
    // clamped to INT32_MAX.
    options.skip = skip > 0 ? static_cast<int32_t>(std::min<int64_t>(skip, INT32_MAX)) : 0;
    // No limit is passed for an absent --count; with --count 0 the loop condition below stops
    // before the first record, so nothing is listed.
    if (count > 0)
        options.limit = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    options.summaryOnly = true; // the lines below read no other field
    if (const Status opened = store_.OpenAccounts(domain, listing, options); !opened)
        return Fail(ExitFailed, Utf8(opened.message()));
    auto& o = context_.out;
    if (json)
        o << "[";
    int64_t shown = 0;
    std::string line;
    // count < 0 means no --count was given, so the listing runs until Next returns false.
    while ((count < 0 || shown < count) && listing.Next()) {
        const TAccountRecord record = listing.Record();
        const AccountKind kind = record.KindOf();
        const std::string username =
            kind == AccountKind::User ? Utf8(record.User().Username()) : std::string();
        if (json) {
            // The separator depends on shown: the first object follows "[" on a new line, each
            // later one is preceded by ",\n ".
            o << (shown ? ",\n " : "\n ") << "{\"position\": " << listing.Position()
              << ", \"kind\": " << JsonString(KindCliName(kind))
              << ", \"alias\": " << JsonString(Utf8(record.Alias()))
              << ", \"username\": " << JsonString(username)
              << ", \"name\": " << JsonString(Utf8(record.DisplayName())) << "}";
        } else {
            // One line written at once: a listing of many accounts spends
            // less in the stream than in building its lines.
            line.clear();
            line += std::to_string(listing.Position());
            line += '\t';
            line += KindCliName(kind);
            line += '\t';
            line += Utf8(record.Alias());
            line += '\t';
            line += username;
            line += '\t';
            line += Utf8(record.DisplayName());
            line += '\n';
            o.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        ++shown;
    }
    // No accounts prints "[]"; otherwise the array is closed on its own line.
    if (json)
        o << (shown ? "\n]\n" : "]\n");
    // The listing's failure is checked after the loop, so lines already printed stay in the output
    // before the error.
    if (listing.Failed())
        return Fail(ExitFailed, Utf8(listing.FailureMessage()));
    return ExitSuccess;
}

// Prints Domain, Position and KindName first, then every field of the account's kind in the order
// its field table gives them.
int AccountCommand::Show() {
    const bool json = context_.TakeFlag("--json");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account show needs exactly one ADDRESS");
    Located found;
    if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
        return rc;
    std::vector<ShownField> fields;
    fields.push_back({"Domain", Utf8(found.domain), JsonString(Utf8(found.domain))});
    // The position is numeric in both forms, so its JSON rendering is the bare number.
    fields.push_back({"Position", std::to_string(found.position), std::to_string(found.position)});
    const AccountKind kind = found.record.KindOf();
    fields.push_back({"KindName", KindCliName(kind), JsonString(KindCliName(kind))});
    for (const AccountField& field : AccountFieldTable(kind))
        fields.push_back(Shown(field, Utf8(AccountFieldValueText(found.record, field))));
    // In JSON the object opens with an "account" key holding the first line's alias text.
    PrintFields("\"account\": " + JsonString(Utf8(found.record.Alias())), fields, json);
    return ExitSuccess;
}

// Gives a user a password that no log-in matches; keepDisabled, used by set, keeps a password that
// is already such a value instead of storing a new one.
int AccountCommand::DisableLogin(TAccountRecord& record,
                                 const std::vector<std::string>& assignments, bool keepDisabled) {
    if (record.KindOf() != AccountKind::User)
        return Fail(ExitUsage, "--no-password is for a user");
    for (const std::string& assignment : assignments) {
        const std::string name = assignment.substr(0, assignment.find('='));
        // The assignment names are compared without regard to letter case, so "password=x"
        // together with --no-password is refused too.
        if (SameText(name, "Password") || SameText(name, "AnyPassword"))
            return Fail(ExitUsage, "--no-password and " + name + "= contradict each other");
    }
    // AnyPassword is cleared so that a log-in is checked against the stored password, which no
    // log-in can match.
    record.User().SetAnyPassword(false);
    if (!keepDisabled || !IsLoginDisabledPassword(record.User().Password()))
        record.User().SetPassword(LoginDisabledPassword());
    return ExitSuccess;
}

// Finds the one source of the password and appends it to the arguments as a Password= assignment,
// so the record code handles it like any other field; ask allows a prompt, and required prompts
// even when standard input is not a terminal.
int AccountCommand::TakePassword(bool ask, bool required) {
    auto& args = context_.args;
    bool onCommandLine = false;
    // Only an argument with an '=' whose name reads Password in any letter case counts as a
    // password on the command line.
    for (const std::string& arg : args) {
        const std::size_t eq = arg.find('=');
        if (eq != std::string::npos && SameText(arg.substr(0, eq), "Password"))
            onCommandLine = true;
    }
    std::string file;
    bool fromStdin = false;
    // i advances only past arguments that are kept; an erased flag moves the next argument into
    // slot i.
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--password-stdin") {
            fromStdin = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (args[i] == "--password-file") {
            if (i + 1 >= args.size())
                return Fail(ExitUsage, "--password-file needs a FILE");
            file = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else {
            ++i;
        }
    }
    // Giving none of the three sources is allowed here; the caller or the save checks decide
    // whether a password was needed.
    const int sources = (onCommandLine ? 1 : 0) + (fromStdin ? 1 : 0) + (file.empty() ? 0 : 1);
    if (sources > 1)
        return Fail(ExitUsage, "give the password one way: Password=, --password-file or "
                               "--password-stdin");
    // The Password= assignment stays where it is; only a warning is printed.
    if (onCommandLine) {
        context_.err << "kestrova-admin: " << kPasswordOnCommandLineWarning << '\n';
        return ExitSuccess;
    }
    std::string problem;
    std::optional<std::string> password;
    if (!file.empty())
        password = PasswordFromFile(file, problem);
    else if (fromStdin)
        password = PasswordFromStdin(problem);
    else if (ask && (required || StdinIsTerminal()))
        password = PasswordFromPrompt("New password: ", true, problem);
    else
        return ExitSuccess;
    // problem holds the reason the source gave no password.
    if (!password)
        return Fail(ExitUsage, problem);
    // Appended at the end, the assignment follows the positional arguments and is applied last.
    args.push_back("Password=" + *password);
    return ExitSuccess;
}

int AccountCommand::Passwd() {
    // The address has to come first; a leading flag means it is missing.
    if (context_.args.empty() || context_.args.front().starts_with("-"))
        return Fail(ExitUsage, "account passwd needs ADDRESS");
    if (const int rc = TakePassword(true, true); rc != ExitSuccess)
        return rc;
    if (context_.args.size() != 2 || !context_.args[1].starts_with("Password="))
        return Fail(ExitUsage, "account passwd takes ADDRESS and where the password comes from "
                               "(--password-file FILE or --password-stdin; asked without)");
    return SetFields();
}

int AccountCommand::Add() {
    const bool noTemplate = context_.TakeFlag("--no-template");
    const bool noPassword = context_.TakeFlag("--no-password");
    // Only a user can be prompted; args[1] is KIND, and the assignments start at index 2.
    if (context_.args.size() >= 2 && ParseKind(context_.args[1]) == AccountKind::User) {
        // A new user without a password is asked for one on a terminal.
        bool given = noPassword;
        for (std::size_t i = 2; i < context_.args.size(); ++i) {
            const std::string& arg = context_.args[i];
            const std::string name = arg.substr(0, arg.find('='));
            // A Password= assignment is not checked here, since TakePassword returns before any
            // prompt when it finds one.
            if (SameText(name, "AnyPassword") || arg == "--password-file" ||
                arg == "--password-stdin")
                given = true;
        }
        if (const int rc = TakePassword(!given, false); rc != ExitSuccess)
            return rc;
    } else if (const int rc = TakePassword(false, false); rc != ExitSuccess) {
        return rc;
    }
    // Checked after the password flags are gone: DOMAIN, KIND and at least one assignment must
    // remain.
    if (context_.args.size() < 3)
        return Fail(ExitUsage, "account add needs DOMAIN, KIND and at least Alias=...");
    int32_t index = 0;
    std::string domain;
    if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
        return rc;
    const auto kind = ParseKind(context_.args[1]);
    if (!kind)
        return Fail(ExitUsage, "unknown account kind \"" + context_.args[1] + "\"");
    TAccountRecord record;
    const std::vector<std::string> assignments(context_.args.begin() + 2, context_.args.end());
    if (const int rc = NewRecord(
            *kind, assignments, [&](const std::string& n) { return FindAccountField(*kind, n); },
            domain, record, {}, !noTemplate);
        rc != ExitSuccess)
        return rc;
    // Disabling comes after the assignments and the template, so the unmatchable password is the
    // one checked and stored.
    if (noPassword) {
        if (const int rc = DisableLogin(record, assignments, false); rc != ExitSuccess)
            return rc;
    }
    // The checks run before the administered-domains file is written and before the save.
    if (const int rc = CheckRecord(record, nullptr, index, domain); rc != ExitSuccess)
        return rc;
    if (const int rc = EnsureAdministeredDomains(record, domain); rc != ExitSuccess)
        return rc;
    // Locally this command holds the installation's lock from the check above
    // to the append. Through a Control service the check names a taken
    // address early, and the service checks again with the append, so an add
    // of the same address by another administrator in between is refused the
    // same way.
    StoreResult<std::optional<int32_t>> saved = Status::Failure("");
    if (context_.remote) {
        // Through the Control service an empty optional reports that the alias was taken by the
        // time of the append.
        saved = remote::AddAccountWhileAliasFree(store_, installation_, index, record);
    } else {
        // Position -1 asks the store for a new record; the int32_t it returns is printed below.
        const auto appended = store_.SaveAccount(index, record, -1);
        saved = appended ? StoreResult<std::optional<int32_t>>(std::optional<int32_t>(*appended))
                         : StoreResult<std::optional<int32_t>>(appended.status());
    }
    if (!saved)
        return Fail(ExitFailed, Utf8(saved.message()));
    // A taken alias is reported with the same message and detail as the alias check gives before
    // saving.
    if (!saved->has_value()) {
        AccountCheckOutcome taken;
        taken.result = AccountCheckOutcome::Result::Refused;
        taken.check = AccountCheck::AliasFree;
        taken.message = std::string(kCheckAliasDuplicityMessage);
        return Refuse(taken, record, domain);
    }
    // The new account's position is printed, the number `list` and `show` also use.
    context_.out << **saved << '\n';
    return ExitSuccess;
}

int AccountCommand::Set() {
    // --where anywhere in the arguments selects the bulk form, before any password flag is taken
    // here.
    if (std::find(context_.args.begin(), context_.args.end(), "--where") != context_.args.end())
        return SetWhere();
    if (const int rc = TakePassword(false, false); rc != ExitSuccess)
        return rc;
    return SetFields();
}

int AccountCommand::SetFields() {
    const bool noPassword = context_.TakeFlag("--no-password");
    // With --no-password the address alone is enough; otherwise at least one assignment must
    // follow it.
    if (context_.args.size() < (noPassword ? 1u : 2u))
        return Fail(ExitUsage, "account set needs ADDRESS and at least one FIELD=VALUE");
    // Attempts run from 0 to kStaleRetries, so kStaleRetries + 1 tries in all; each one locates
    // and changes the account again from what the store holds then.
    for (int attempt = 0;; ++attempt) {
        bool stale = false;
        const int rc = SetOnce(stale, noPassword);
        if (!stale)
            return rc;
        if (attempt == kStaleRetries)
            return Fail(ExitFailed, std::string(StaleAccountMessage));
    }
}

int AccountCommand::SetOnce(bool& stale, bool noPassword) {
    Located found;
    if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
        return rc;
    // A copy is changed, so found.record keeps the stored bytes whose fingerprint the save
    // compares.
    TAccountRecord record = found.record;
    const AccountKind kind = record.KindOf();
    const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
    if (const int rc = Apply(record, assignments,
                             [&](const std::string& n) { return FindAccountField(kind, n); });
        rc != ExitSuccess)
        return rc;
    if (noPassword) {
        if (const int rc = DisableLogin(record, assignments, true); rc != ExitSuccess)
            return rc;
    }
    // Only the aliases the account did not have yet must be free.
    if (const int rc = CheckRecord(record, &found, found.domainIndex, found.domain);
        rc != ExitSuccess)
        return rc;
    // The fingerprint of the record as located lets the store refuse the write when the account
    // has changed since Locate read it.
    const auto saved = store_.SaveAccount(found.domainIndex, record, found.position,
                                          RecordFingerprint(found.record.Bytes()));
    if (!saved) {
        stale = IsStaleRecordRefusal(saved.status());
        // A stale refusal returns without a message, since SetFields may retry; any other failure
        // is reported here.
        return stale ? ExitFailed : Fail(ExitFailed, Utf8(saved.message()));
    }
    return ExitSuccess;
}

// Retries like SetFields: each attempt locates the account again and deletes it only if its
// fingerprint still matches.
int AccountCommand::Delete() {
    const bool deleteDirectory = context_.TakeFlag("--delete-directory");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account delete needs exactly one ADDRESS");
    for (int attempt = 0;; ++attempt) {
        Located found;
        if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
            return rc;
        const Status deleted = store_.DeleteAccount(found.domainIndex, found.position,
                                                    RecordFingerprint(found.record.Bytes()));
        // The mailbox directory is moved only after the account itself has been deleted.
        if (deleted)
            return deleteDirectory ? TrashMailbox(found.record) : ExitSuccess;
        // A failure other than a stale record, or a stale record on the last attempt, ends the
        // command with the store's message.
        if (!IsStaleRecordRefusal(deleted) || attempt == kStaleRetries)
            return Fail(ExitFailed, Utf8(deleted.message()));
    }
}

int AccountCommand::TrashMailbox(const TAccountRecord& record) {
    const auto directory = MailboxDirectory(installation_, record);
    if (!directory)
        return ExitSuccess; // not a user, or no directory below the mail directory
    // Through the link the Control service moves it into its own trash.
    const Status moved =
        context_.remote ? remote::RemoteConfigFiles(*context_.files).DeleteTree(*directory)
                        : MoveToMailTrash(installation_, *directory, std::time(nullptr)).status();
    // The account is gone at this point, so the message says the directory alone was left in
    // place.
    if (!moved)
        return Fail(ExitFailed, "the account was deleted, but its mailbox directory was not: " +
                                    Utf8(moved.message()));
    return ExitSuccess;
}

// Prints the number of user accounts; without DOMAIN an empty domain name is passed to the store,
// and the JSON domain is null.
int AccountCommand::Count() {
    const bool json = context_.TakeFlag("--json");
    if (context_.args.size() > 1)
        return Fail(ExitUsage, "account count takes at most one DOMAIN");
    std::string domain;
    if (!context_.args.empty()) {
        int32_t index = 0;
        if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
            return rc;
    }
    const auto counted = store_.CountUserAccounts(domain);
    if (!counted)
        return Fail(ExitFailed, Utf8(counted.message()));
    if (json)
        context_.out << "{\"domain\": "
                     << (domain.empty() ? std::string("null") : JsonString(Utf8(domain)))
                     << ", \"users\": " << *counted << "}\n";
    else
        context_.out << *counted << '\n';
    return ExitSuccess;
}

// Tests a login and password against the local installation only.
int AccountCommand::Auth() {
    if (context_.remote)
        return context_.RefuseRemote("account auth");
    const bool noDelay = context_.TakeFlag("--no-delay");
    if (context_.args.size() != 1)
        return Fail(ExitUsage, "account auth needs exactly one LOGIN");
    AuthenticationContext login;
    if (const int rc = Latin1(context_.args[0], "a login", login.login); rc != ExitSuccess)
        return rc;
    std::string line;
    // The password is the first line of standard input; a trailing carriage return from CRLF input
    // is dropped, and empty input gives an empty password.
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (const int rc = Latin1(line, "a password", login.password); rc != ExitSuccess)
        return rc;
    login.delayOnFailure = !noDelay;
    // delayOnFailure carries the 3-second wait of a refused login unless --no-delay was given.
    const auto accepted = AuthenticateAccount(installation_, login);
    if (!accepted)
        return Fail(ExitFailed, "login refused");
    // Prints the first alias and the domain as an address, then a TAB and the user's mailbox name.
    context_.out << Utf8(FirstAlias(accepted->record.Alias())) << '@' << Utf8(accepted->domain)
                 << '\t' << Utf8(accepted->record.User().Username()) << '\n';
    return ExitSuccess;
}
namespace {

// --help or -h is taken from anywhere in the arguments, even after the verb, and prints the usage
// text instead of running anything.
int Dispatch(CliContext& context, const char* usage, bool remote) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << usage;
        return help ? ExitSuccess : ExitUsage;
    }
    // The verb is removed so each verb method sees only its own arguments.
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    AccountCommand command(context);
    return remote ? command.RunRemote(verb) : command.RunAccount(verb);
}

} // namespace

// Entry point of the account command, working on the local installation or through --remote.
int RunAccountCommand(CliContext& context) {
    return Dispatch(context, kAccountUsage, false);
}

// Entry point of the remote-account command, which works on the remote accounts kept in
// remote.cfg.
int RunRemoteAccountCommand(CliContext& context) {
    return Dispatch(context, kRemoteUsage, true);
}

} // namespace kestrova::cli
