#include "cli/AccountCommands.h"

#include "cli/Csv.h"
#include "cli/Json.h"
#include "policy/schedule/ScheduleItemSyntax.h"
#include "remote/client/ConfigFileAccess.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/Groups.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <iostream>
#include <ostream>
#include <set>

namespace kestrova::cli {

namespace {

constexpr const char* kAccountUsage =
    "usage: kestrova-admin [--install DIR] account list DOMAIN [--skip N] [--count N] [--json]\n"
    "       kestrova-admin [--install DIR] account show ADDRESS [--json]\n"
    "       kestrova-admin [--install DIR] account add DOMAIN KIND FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] account set ADDRESS FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] account delete ADDRESS\n"
    "       kestrova-admin [--install DIR] account count [DOMAIN]\n"
    "       kestrova-admin [--install DIR] account auth LOGIN [--no-delay]\n"
    "       kestrova-admin [--install DIR] account import DOMAIN FILE.csv\n"
    "       kestrova-admin [--install DIR] account export DOMAIN\n"
    "\n"
    "KIND is one of user, mailing-list, list-server, executable, notification,\n"
    "static-route, catalog. FIELD is a field of the account record of that kind\n"
    "(Alias, Username, Password, MailboxPath, MailboxLimit, ...; `account show`\n"
    "lists them). A new user without Username takes its first alias, and without\n"
    "MailboxPath the directory DOMAIN\\ALIAS\\ below the mail directory.\n"
    "`auth` reads the password from the first line of standard input and prints\n"
    "the account that accepts it; a refused login waits 3 seconds unless\n"
    "--no-delay is given. `import` reads a CSV file with a header row of field\n"
    "names and a Kind column; every row is checked before anything is written.\n"
    "`export` writes such a file to standard output.\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed (or the login was refused),\n"
    "2 a usage or input error.\n";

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

struct KindName {
    AccountKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {AccountKind::User, "user"},
    {AccountKind::MailingList, "mailing-list"},
    {AccountKind::ListServer, "list-server"},
    {AccountKind::Executable, "executable"},
    {AccountKind::Notification, "notification"},
    {AccountKind::StaticRoute, "static-route"},
    {AccountKind::Catalog, "catalog"},
};

std::optional<AccountKind> ParseKind(std::string_view text) {
    const std::string lower = LowerCase(text);
    for (const KindName& k : kKindNames) {
        if (lower == k.name || lower == LowerCase(AccountKindName(k.kind)))
            return k.kind;
    }
    return std::nullopt;
}

std::string KindCliName(AccountKind kind) {
    for (const KindName& k : kKindNames) {
        if (k.kind == kind)
            return k.name;
    }
    return "unknown";
}

std::string Utf8(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

// The first item of an alias list, lower-cased.
std::string FirstAlias(std::string_view aliases) {
    const std::vector<std::string> items = SplitList(aliases, ';');
    return items.empty() ? std::string() : LowerCase(items.front());
}

bool HasWildcardOrGroup(std::string_view item) {
    return item.find('*') != std::string_view::npos || item.find('?') != std::string_view::npos ||
           (item.starts_with('[') && item.ends_with(']'));
}

class AccountCommand {
public:
    explicit AccountCommand(CliContext& context)
        : context_(context), installation_(*context.installation), store_(*context.store) {}

    int RunAccount(const std::string& verb) {
        static constexpr Verb kVerbs[] = {
            {"list", &AccountCommand::List},     {"show", &AccountCommand::Show},
            {"add", &AccountCommand::Add},       {"set", &AccountCommand::Set},
            {"delete", &AccountCommand::Delete}, {"count", &AccountCommand::Count},
            {"auth", &AccountCommand::Auth},     {"import", &AccountCommand::Import},
            {"export", &AccountCommand::Export},
        };
        return Dispatch(kVerbs, verb, "account");
    }

    int RunRemote(const std::string& verb) {
        static constexpr Verb kVerbs[] = {
            {"list", &AccountCommand::RemoteList},     {"show", &AccountCommand::RemoteShow},
            {"add", &AccountCommand::RemoteAdd},       {"set", &AccountCommand::RemoteSet},
            {"delete", &AccountCommand::RemoteDelete},
        };
        return Dispatch(kVerbs, verb, "remote-account");
    }

private:
    struct Located {
        int32_t domainIndex = 0;
        std::string domain;
        int32_t position = -1;
        TAccountRecord record;
    };

    static bool IsWrite(int (AccountCommand::*command)()) {
        return command == &AccountCommand::Add || command == &AccountCommand::Set ||
               command == &AccountCommand::Delete || command == &AccountCommand::Import ||
               command == &AccountCommand::RemoteAdd || command == &AccountCommand::RemoteSet ||
               command == &AccountCommand::RemoteDelete;
    }

    struct Verb {
        std::string_view name;
        int (AccountCommand::*command)();
    };

    int Fail(int code, const std::string& message) { return context_.Fail(code, message); }

    template <std::size_t N>
    int Dispatch(const Verb (&verbs)[N], const std::string& verb, const std::string& group) {
        for (const Verb& v : verbs) {
            if (v.name == verb)
                return Run(v.command);
        }
        return Fail(ExitUsage,
                    "unknown " + group + " command \"" + verb + "\" (see " + group + " --help)");
    }

    int Run(int (AccountCommand::*command)()) {
        // A local write holds the installation's lock from the load to the
        // save: the account it found is still at its position when it writes.
        DirectoryLock lock;
        if (!context_.remote && IsWrite(command)) {
            if (const Status locked = LockInstallation(installation_.Paths(), lock); !locked)
                return Fail(ExitFailed, Utf8(locked.message()));
        }
        if (const Status loaded = store_.LoadSettingsRecord(); !loaded)
            return Fail(ExitFailed, Utf8(loaded.message()));
        if (const Status current = store_.RefreshDomainTable(); !current)
            return Fail(ExitFailed, Utf8(current.message()));
        return (this->*command)();
    }

    // Takes "--name N" from the arguments; -1 when absent, -2 when malformed.
    int64_t TakeNumberOption(const std::string& name) {
        auto& args = context_.args;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != name)
                continue;
            if (i + 1 >= args.size())
                return -2;
            const auto value = ParseInt(args[i + 1]);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i + 2));
            return value && *value >= 0 ? *value : -2;
        }
        return -1;
    }

    int Latin1(const std::string& utf8, const std::string& what, std::string& out) {
        const auto converted = Utf8ToLatin1(utf8);
        if (!converted)
            return Fail(ExitUsage, what + " takes Latin-1 characters only");
        out = *converted;
        return ExitSuccess;
    }

    int ResolveDomain(const std::string& utf8, int32_t& index, std::string& name) {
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
    int Locate(const std::string& utf8, Located& located) {
        std::string address;
        if (const int rc = Latin1(utf8, "an address", address); rc != ExitSuccess)
            return rc;
        const auto found = store_.FindAccount(address, false);
        if (!found)
            return Fail(ExitFailed, Utf8(found.message()));
        if (!found.value())
            return Fail(ExitUsage, "no account is reached by \"" + utf8 + "\"");
        located.record = found.value()->record;
        located.domain = found.value()->domain;
        const auto index = installation_.Domains().IndexOf(located.domain);
        if (!index)
            return Fail(ExitFailed, "the domain of \"" + utf8 + "\" left the table");
        located.domainIndex = *index;
        const auto position =
            context_.remote
                ? PositionInListing(located.domain, located.record.Alias())
                : store_.FindAccountPosition(located.domainIndex, located.record.Alias());
        if (!position)
            return Fail(ExitFailed, Utf8(position.message()));
        if (!position.value())
            return Fail(ExitFailed, "the account of \"" + utf8 + "\" has no position");
        located.position = *position.value();
        return ExitSuccess;
    }

    // The link has no position lookup: the position of the first account
    // with these aliases in the domain's listing, as the console finds it.
    StoreResult<std::optional<int32_t>> PositionInListing(const std::string& domain,
                                                          const std::string& aliases) {
        AccountListing listing;
        if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
            return opened;
        while (listing.Next()) {
            if (listing.Record().Alias() == aliases)
                return std::optional<int32_t>(listing.Position());
        }
        if (listing.Failed())
            return Status::Failure(listing.FailureMessage());
        return std::optional<int32_t>();
    }

    // FIELD=VALUE pairs onto a record of `kind`; `row` names the CSV row in
    // messages when it is not 0.
    template <class Record, class Finder>
    int Apply(Record& record, const std::vector<std::string>& assignments, Finder find,
              const std::string& where = {}) {
        for (const std::string& assignment : assignments) {
            const std::size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0)
                return Fail(ExitUsage, where + "\"" + assignment + "\" is not FIELD=VALUE");
            const std::string name = assignment.substr(0, eq);
            const AccountField* field = find(name);
            if (!field)
                return Fail(ExitUsage, where + "no field named \"" + name + "\" here");
            std::string value;
            if (const int rc = Latin1(assignment.substr(eq + 1), where + name, value);
                rc != ExitSuccess)
                return rc;
            if (const Status set = SetAccountFieldFromText(record, *field, value); !set)
                return Fail(ExitUsage, where + Utf8(set.message()));
        }
        return ExitSuccess;
    }

    // A new account of `kind` as the console's editor starts it: the kind's
    // starting values, then the fields given.
    template <class Finder>
    int NewRecord(AccountKind kind, const std::vector<std::string>& assignments, Finder find,
                  const std::string& domain, TAccountRecord& record,
                  const std::string& where = {}) {
        record = TAccountRecord();
        SetNewAccountDefaults(record, kind);
        if (const int rc = Apply(record, assignments, find, where); rc != ExitSuccess)
            return rc;
        CompleteNewUser(record, domain);
        return ExitSuccess;
    }

    // What the console's account editor fills in for a new user from its
    // first alias: the mailbox name, and the mailbox path without the
    // characters a directory name cannot hold.
    static void CompleteNewUser(TAccountRecord& record, const std::string& domain) {
        if (record.KindOf() != AccountKind::User)
            return;
        const std::string alias = FirstAlias(record.Alias());
        if (record.User().Username().empty())
            record.User().SetUsername(alias);
        if (record.User().MailboxPath().empty())
            record.User().SetMailboxPath(DefaultMailboxPath(domain, alias));
    }

    // The request the console's editor hands its checks. The command line
    // has no confirmation field: the password confirms itself.
    static AccountSaveRequest SaveRequest(const TAccountRecord& record, const Located* old,
                                          int32_t domainIndex, const std::string& domain) {
        AccountSaveRequest request;
        request.record = &record;
        const bool user = record.KindOf() == AccountKind::User;
        request.confirmation = user ? record.User().Password() : std::string();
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
    int Refuse(const AccountCheckOutcome& outcome, const TAccountRecord& record,
               const std::string& domain, const std::string& where = {}) {
        if (outcome.result == AccountCheckOutcome::Result::StoreFailed)
            return Fail(ExitFailed, where + Utf8(outcome.message));
        const bool user = record.KindOf() == AccountKind::User;
        std::string detail;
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
        default:
            break;
        }
        // Control characters in the echo would break the one-line message.
        for (char& c : detail) {
            if (static_cast<unsigned char>(c) < 32 || c == 127)
                c = '?';
        }
        return Fail(ExitUsage,
                    where + outcome.message + (detail.empty() ? "" : " (" + Utf8(detail) + ")"));
    }

    // A new Domain Administrator gets the list of the domains it administers
    // in its mailbox directory, holding its own domain, unless one is there:
    // what the console's editor writes once every check has passed.
    int EnsureAdministeredDomains(const TAccountRecord& record, const std::string& domain) {
        if (record.KindOf() != AccountKind::User ||
            record.User().Type() != UserType::DomainAdministrator)
            return ExitSuccess;
        const auto directory = MailboxDirectory(installation_, record);
        if (!directory)
            return ExitSuccess;
        remote::LocalConfigFiles local;
        std::optional<remote::RemoteConfigFiles> remote;
        remote::ConfigFileAccess* files = &local;
        if (context_.remote && context_.files)
            files = &remote.emplace(*context_.files);
        const std::string file = *directory + std::string(AdministeredDomainsFileName);
        const auto bytes = files->ReadWholeFile(file);
        if (!bytes)
            return Fail(ExitFailed, Utf8(bytes.message()));
        if (!bytes->empty())
            return ExitSuccess;
        if (const Status written = files->WriteWholeFile(file, InitialAdministeredDomains(domain));
            !written)
            return Fail(ExitFailed, Utf8(written.message()));
        return ExitSuccess;
    }

    // The console's checks of a new or changed record before it is stored.
    int CheckRecord(const TAccountRecord& record, const Located* old, int32_t domainIndex,
                    const std::string& domain) {
        const AccountSaveRequest request = SaveRequest(record, old, domainIndex, domain);
        const AccountCheckOutcome outcome =
            CheckAccountSave(request, installation_.Settings(), store_);
        if (!outcome.Passed())
            return Refuse(outcome, record, domain);
        return ExitSuccess;
    }

    void PrintFields(const std::string& header,
                     const std::vector<std::pair<std::string, std::string>>& fields, bool json) {
        auto& o = context_.out;
        if (json) {
            o << "{" << header;
            for (const auto& [name, value] : fields)
                o << ", " << JsonString(name) << ": " << JsonString(value);
            o << "}\n";
            return;
        }
        for (const auto& [name, value] : fields)
            o << name << '\t' << value << '\n';
    }

    int List() {
        const bool json = context_.TakeFlag("--json");
        const int64_t skip = TakeNumberOption("--skip");
        const int64_t count = TakeNumberOption("--count");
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
        options.skip = skip > 0 ? static_cast<int32_t>(std::min<int64_t>(skip, INT32_MAX)) : 0;
        if (const Status opened = store_.OpenAccounts(domain, listing, options); !opened)
            return Fail(ExitFailed, Utf8(opened.message()));
        auto& o = context_.out;
        if (json)
            o << "[";
        int64_t shown = 0;
        while ((count < 0 || shown < count) && listing.Next()) {
            const TAccountRecord record = listing.Record();
            const AccountKind kind = record.KindOf();
            const std::string username =
                kind == AccountKind::User ? Utf8(record.User().Username()) : std::string();
            if (json) {
                o << (shown ? ",\n " : "\n ") << "{\"position\": " << listing.Position()
                  << ", \"kind\": " << JsonString(KindCliName(kind))
                  << ", \"alias\": " << JsonString(Utf8(record.Alias()))
                  << ", \"username\": " << JsonString(username)
                  << ", \"name\": " << JsonString(Utf8(record.DisplayName())) << "}";
            } else {
                o << listing.Position() << '\t' << KindCliName(kind) << '\t' << Utf8(record.Alias())
                  << '\t' << username << '\t' << Utf8(record.DisplayName()) << '\n';
            }
            ++shown;
        }
        if (json)
            o << (shown ? "\n]\n" : "]\n");
        if (listing.Failed())
            return Fail(ExitFailed, Utf8(listing.FailureMessage()));
        return ExitSuccess;
    }

    int Show() {
        const bool json = context_.TakeFlag("--json");
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "account show needs exactly one ADDRESS");
        Located found;
        if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
            return rc;
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back("Domain", Utf8(found.domain));
        fields.emplace_back("Position", std::to_string(found.position));
        const AccountKind kind = found.record.KindOf();
        fields.emplace_back("KindName", KindCliName(kind));
        for (const AccountField& field : AccountFieldTable(kind))
            fields.emplace_back(std::string(field.name),
                                Utf8(AccountFieldValueText(found.record, field)));
        PrintFields("\"account\": " + JsonString(Utf8(found.record.Alias())), fields, json);
        return ExitSuccess;
    }

    int Add() {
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
                *kind, assignments,
                [&](const std::string& n) { return FindAccountField(*kind, n); }, domain, record);
            rc != ExitSuccess)
            return rc;
        if (const int rc = CheckRecord(record, nullptr, index, domain); rc != ExitSuccess)
            return rc;
        if (const int rc = EnsureAdministeredDomains(record, domain); rc != ExitSuccess)
            return rc;
        const auto saved = store_.SaveAccount(index, record, -1);
        if (!saved)
            return Fail(ExitFailed, Utf8(saved.message()));
        context_.out << *saved << '\n';
        return ExitSuccess;
    }

    // An address names the account wherever it is: a write refused because
    // another program moved it (a remote write checks its position on the
    // server) looks the account up again, a few times at most.
    static constexpr int kStaleRetries = 20;

    int Set() {
        if (context_.args.size() < 2)
            return Fail(ExitUsage, "account set needs ADDRESS and at least one FIELD=VALUE");
        for (int attempt = 0;; ++attempt) {
            bool stale = false;
            const int rc = SetOnce(stale);
            if (!stale)
                return rc;
            if (attempt == kStaleRetries)
                return Fail(ExitFailed, std::string(StaleAccountMessage));
        }
    }

    int SetOnce(bool& stale) {
        Located found;
        if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
            return rc;
        TAccountRecord record = found.record;
        const AccountKind kind = record.KindOf();
        const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
        if (const int rc = Apply(record, assignments,
                                 [&](const std::string& n) { return FindAccountField(kind, n); });
            rc != ExitSuccess)
            return rc;
        // Only the aliases the account did not have yet must be free.
        if (const int rc = CheckRecord(record, &found, found.domainIndex, found.domain);
            rc != ExitSuccess)
            return rc;
        const auto saved = store_.SaveAccount(found.domainIndex, record, found.position,
                                              RecordFingerprint(found.record.Bytes()));
        if (!saved) {
            stale = IsStaleRecordRefusal(saved.status());
            return stale ? ExitFailed : Fail(ExitFailed, Utf8(saved.message()));
        }
        return ExitSuccess;
    }

    int Delete() {
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "account delete needs exactly one ADDRESS");
        for (int attempt = 0;; ++attempt) {
            Located found;
            if (const int rc = Locate(context_.args[0], found); rc != ExitSuccess)
                return rc;
            const Status deleted = store_.DeleteAccount(found.domainIndex, found.position,
                                                        RecordFingerprint(found.record.Bytes()));
            if (deleted)
                return ExitSuccess;
            if (!IsStaleRecordRefusal(deleted) || attempt == kStaleRetries)
                return Fail(ExitFailed, Utf8(deleted.message()));
        }
    }

    int Count() {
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
        context_.out << *counted << '\n';
        return ExitSuccess;
    }

    int Auth() {
        if (context_.remote)
            return context_.RefuseRemote("account auth");
        const bool noDelay = context_.TakeFlag("--no-delay");
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "account auth needs exactly one LOGIN");
        AuthenticationContext login;
        if (const int rc = Latin1(context_.args[0], "a login", login.login); rc != ExitSuccess)
            return rc;
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const int rc = Latin1(line, "a password", login.password); rc != ExitSuccess)
            return rc;
        login.delayOnFailure = !noDelay;
        const auto accepted = AuthenticateAccount(installation_, login);
        if (!accepted)
            return Fail(ExitFailed, "login refused");
        context_.out << Utf8(FirstAlias(accepted->record.Alias())) << '@' << Utf8(accepted->domain)
                     << '\t' << Utf8(accepted->record.User().Username()) << '\n';
        return ExitSuccess;
    }

    // Every field name of every kind, once, in table order; the numeric Kind
    // field is replaced by the Kind column of kind names.
    static std::vector<std::string> ExportColumns() {
        std::vector<std::string> columns{"Kind"};
        std::set<std::string> seen{"Kind"};
        for (const KindName& k : kKindNames) {
            for (const AccountField& field : AccountFieldTable(k.kind)) {
                if (seen.insert(std::string(field.name)).second)
                    columns.emplace_back(field.name);
            }
        }
        return columns;
    }

    int Export() {
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "account export needs exactly one DOMAIN");
        int32_t index = 0;
        std::string domain;
        if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
            return rc;
        AccountListing listing;
        if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
            return Fail(ExitFailed, Utf8(opened.message()));
        const std::vector<std::string> columns = ExportColumns();
        context_.out << CsvLine(columns);
        while (listing.Next()) {
            const TAccountRecord record = listing.Record();
            const AccountKind kind = record.KindOf();
            CsvRow row(columns.size());
            row[0] = KindCliName(kind);
            for (std::size_t c = 1; c < columns.size(); ++c) {
                if (const AccountField* field = FindAccountField(kind, columns[c]))
                    row[c] = Utf8(AccountFieldValueText(record, *field));
            }
            context_.out << CsvLine(row);
        }
        if (listing.Failed())
            return Fail(ExitFailed, Utf8(listing.FailureMessage()));
        return ExitSuccess;
    }

    // The alias items that an existing account of the domain already answers
    // to: exact items in one set, wildcard and group items kept apart.
    struct ExistingAliases {
        std::set<std::string> exact;
        std::vector<std::string> patterns; // whole alias lists holding wildcards or groups
    };

    int CollectAliases(const std::string& domain, ExistingAliases& existing) {
        AccountListing listing;
        if (const Status opened = store_.OpenAccounts(domain, listing); !opened)
            return Fail(ExitFailed, Utf8(opened.message()));
        while (listing.Next()) {
            const std::string aliases = listing.Record().Alias();
            bool pattern = false;
            for (const std::string& item : SplitList(aliases, ';')) {
                if (HasWildcardOrGroup(item))
                    pattern = true;
                else
                    existing.exact.insert(LowerCase(item));
            }
            if (pattern)
                existing.patterns.push_back(aliases);
        }
        if (listing.Failed())
            return Fail(ExitFailed, Utf8(listing.FailureMessage()));
        return ExitSuccess;
    }

    int Import() {
        if (context_.remote)
            return context_.RefuseRemote("account import");
        if (context_.args.size() != 2)
            return Fail(ExitUsage, "account import needs DOMAIN and FILE.csv");
        int32_t index = 0;
        std::string domain;
        if (const int rc = ResolveDomain(context_.args[0], index, domain); rc != ExitSuccess)
            return rc;
        const auto text = ReadFileBytes(context_.args[1], 1024u * 1024u * 1024u);
        if (!text)
            return Fail(ExitFailed, "cannot read " + context_.args[1]);
        const auto rows = ParseCsv(*text);
        if (!rows)
            return Fail(ExitUsage, context_.args[1] + ": a quoted field is never closed");
        if (rows->empty())
            return Fail(ExitUsage, context_.args[1] + " has no header row");
        const CsvRow& header = rows->front();
        const auto kindColumn = std::find(header.begin(), header.end(), "Kind");
        if (kindColumn == header.end())
            return Fail(ExitUsage, context_.args[1] + ": the header row has no Kind column");

        // The checks and the write hold the installation's writer lock, so
        // no other writer adds a clashing alias between them.
        DirectoryLock lock;
        if (const Status locked = LockInstallation(installation_.Paths(), lock); !locked)
            return Fail(ExitFailed, Utf8(locked.message()));
        ExistingAliases existing;
        if (const int rc = CollectAliases(domain, existing); rc != ExitSuccess)
            return rc;
        AccountGroups groups(installation_.Paths().ConfigDir);
        std::vector<TAccountRecord> records;
        records.reserve(rows->size());
        std::set<std::pair<std::string, std::string>> newMailboxes;
        for (std::size_t r = 1; r < rows->size(); ++r) {
            const CsvRow& row = (*rows)[r];
            const std::string where = "row " + std::to_string(r + 1) + ": ";
            if (row.size() != header.size())
                return Fail(ExitUsage, where + "has " + std::to_string(row.size()) +
                                           " fields, the header " + std::to_string(header.size()));
            const std::string& kindText =
                row[static_cast<std::size_t>(kindColumn - header.begin())];
            const auto kind = ParseKind(kindText);
            if (!kind)
                return Fail(ExitUsage, where + "unknown account kind \"" + kindText + "\"");
            std::vector<std::string> assignments;
            for (std::size_t c = 0; c < header.size(); ++c) {
                if (header[c] != "Kind" && !row[c].empty())
                    assignments.push_back(header[c] + "=" + row[c]);
            }
            TAccountRecord record;
            if (const int rc = NewRecord(
                    *kind, assignments,
                    [&](const std::string& n) { return FindAccountField(*kind, n); }, domain,
                    record, where);
                rc != ExitSuccess)
                return rc;
            const AccountCheckOutcome outcome = CheckAccountRecord(
                SaveRequest(record, nullptr, index, domain), installation_.Settings());
            if (!outcome.Passed())
                return Refuse(outcome, record, domain, where);
            for (const std::string& item : SplitList(record.Alias(), ';')) {
                const std::string lower = LowerCase(item);
                bool taken = !existing.exact.insert(lower).second;
                for (std::size_t p = 0; !taken && p < existing.patterns.size(); ++p)
                    taken = AliasMatches(item, existing.patterns[p], &groups);
                if (taken)
                    return Fail(ExitUsage, where + "an account of " + Utf8(domain) +
                                               " already answers to \"" + Utf8(item) + "\"");
            }
            if (record.KindOf() == AccountKind::User && !record.User().Password().empty()) {
                const auto mailbox =
                    std::make_pair(LowerCase(record.User().Username()), record.User().Password());
                if (!newMailboxes.insert(mailbox).second)
                    return Fail(ExitUsage, where + "another row has the mailbox name \"" +
                                               Utf8(record.User().Username()) +
                                               "\" with the same password");
                const auto clash = store_.MailboxPasswordClash(
                    record.User().Username(), record.User().Password(), record.Alias(), index);
                if (!clash)
                    return Fail(ExitFailed, Utf8(clash.message()));
                if (clash.value())
                    return Fail(ExitUsage, where + std::string(kCheckMailboxDuplicityMessage) +
                                               " (another account has the mailbox name \"" +
                                               Utf8(record.User().Username()) +
                                               "\" with the same password)");
            }
            records.push_back(record);
        }
        // One write for all rows: a stopped import leaves users.cfg as it was.
        if (const Status appended = AppendAccounts(installation_, index, records); !appended)
            return Fail(ExitFailed, "nothing was imported: " + Utf8(appended.message()));
        context_.out << "imported " << records.size() << " accounts into " << Utf8(domain) << '\n';
        return ExitSuccess;
    }

    // --- remote accounts ---

    int ParsePosition(const std::string& text, int32_t& position, int32_t& total) {
        const auto value = ParseInt(text);
        TRemoteAccountRecord probe;
        const auto count = store_.ReadRemoteAccount(0, probe);
        if (!count)
            return Fail(ExitFailed, Utf8(count.message()));
        total = *count;
        if (!value || *value < 0 || *value >= total)
            return Fail(ExitUsage, "no remote account at position \"" + text + "\" (there are " +
                                       std::to_string(total) + ")");
        position = *value;
        return ExitSuccess;
    }

    static std::string RemoteSummary(const TRemoteAccountRecord& record,
                                     std::string_view fieldName) {
        const AccountField* field = FindRemoteAccountField(fieldName);
        return field ? Latin1ToUtf8(AccountFieldValueText(record, *field)) : std::string();
    }

    // The list shows a schedule as its items' texts; `show` keeps the bytes,
    // which `set` takes back.
    static std::string ListedRemoteValue(const TRemoteAccountRecord& record,
                                         const AccountField& field) {
        if (field.name == "Schedule") {
            const auto block = record.Schedule();
            return Utf8(ScheduleSummary(TScheduleBlock::FromExactBytes(
                std::string_view(reinterpret_cast<const char*>(block.data()), block.size()))));
        }
        return Utf8(AccountFieldValueText(record, field));
    }

    int RemoteList() {
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return Fail(ExitUsage, "remote-account list takes no arguments");
        TRemoteAccountRecord record;
        const auto count = store_.ReadRemoteAccount(0, record);
        if (!count)
            return Fail(ExitFailed, Utf8(count.message()));
        const auto table = RemoteAccountFieldTable();
        auto& o = context_.out;
        if (json)
            o << "[";
        for (int32_t p = 0; p < *count; ++p) {
            const auto read = store_.ReadRemoteAccount(p, record);
            if (!read)
                return Fail(ExitFailed, Utf8(read.message()));
            if (json) {
                o << (p ? ",\n " : "\n ") << "{\"position\": " << p;
                for (std::size_t f = 0; f < table.size() && f < 4; ++f)
                    o << ", " << JsonString(table[f].name) << ": "
                      << JsonString(ListedRemoteValue(record, table[f]));
                o << "}";
            } else {
                o << p;
                for (std::size_t f = 0; f < table.size() && f < 4; ++f)
                    o << '\t' << ListedRemoteValue(record, table[f]);
                o << '\n';
            }
        }
        if (json)
            o << (*count ? "\n]\n" : "]\n");
        return ExitSuccess;
    }

    int RemoteShow() {
        const bool json = context_.TakeFlag("--json");
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "remote-account show needs exactly one position N");
        int32_t position = 0;
        int32_t total = 0;
        if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
            return rc;
        TRemoteAccountRecord record;
        if (const auto read = store_.ReadRemoteAccount(position, record); !read)
            return Fail(ExitFailed, Utf8(read.message()));
        std::vector<std::pair<std::string, std::string>> fields;
        for (const AccountField& field : RemoteAccountFieldTable())
            fields.emplace_back(std::string(field.name),
                                Utf8(AccountFieldValueText(record, field)));
        PrintFields("\"position\": " + std::to_string(position), fields, json);
        return ExitSuccess;
    }

    static bool Assigns(const std::vector<std::string>& assignments, std::string_view field) {
        return std::any_of(assignments.begin(), assignments.end(), [&](const std::string& a) {
            return a.size() > field.size() && a.compare(0, field.size(), field) == 0 &&
                   a[field.size()] == '=';
        });
    }

    // What the console's editor sets on a remote account it saves: the local
    // domain it belongs to and that domain's index, the data file of a new
    // account below that domain's directory, the folder with its backslash.
    int CompleteRemoteRecord(TRemoteAccountRecord& record,
                             const std::vector<std::string>& assignments, bool isNew) {
        const auto& domains = installation_.Domains();
        std::optional<int32_t> index;
        if (!Assigns(assignments, "Domain") && isNew) {
            if (domains.Count() == 0)
                return Fail(ExitUsage, "a remote account belongs to a local domain, and there is "
                                       "none (domain add makes one)");
            index = 0; // the first domain, as the console takes when nothing is selected
        } else {
            index = domains.IndexOf(record.Domain());
            if (!index && Assigns(assignments, "Domain"))
                return Fail(ExitUsage, "\"" + Utf8(record.Domain()) +
                                           "\" is not a local domain (domain list shows them)");
        }
        if (index) {
            record.SetDomain(domains.GetDomainName(*index));
            record.SetDomainIndex(*index);
        }
        if (isNew && !Assigns(assignments, "FileBase"))
            record.SetFileBase(RemoteFileBase(record.Domain(), record.Name()));
        const std::string base = record.FileBase();
        if (!base.empty() && (IsAbsoluteStoredPath(base) || !StoredPathConfined(base)))
            return Fail(ExitUsage, "the data file \"" + Utf8(base) +
                                       "\" must stay below the configuration directory (check "
                                       "Name and FileBase)");
        record.SetFolder(record.Folder());
        return ExitSuccess;
    }

    int RemoteAdd() {
        if (context_.args.empty())
            return Fail(ExitUsage, "remote-account add needs at least one FIELD=VALUE");
        TRemoteAccountRecord record;
        record.SetNoRealNameMatching(true); // a new account in the editor starts so
        if (const int rc = Apply(record, context_.args,
                                 [](const std::string& n) { return FindRemoteAccountField(n); });
            rc != ExitSuccess)
            return rc;
        if (const int rc = CompleteRemoteRecord(record, context_.args, true); rc != ExitSuccess)
            return rc;
        const auto written = store_.WriteRemoteAccount(record, -1);
        if (!written)
            return Fail(ExitFailed, Utf8(written.message()));
        context_.out << *written << '\n';
        return ExitSuccess;
    }

    int RemoteSet() {
        if (context_.args.size() < 2)
            return Fail(ExitUsage, "remote-account set needs N and at least one FIELD=VALUE");
        int32_t position = 0;
        int32_t total = 0;
        if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
            return rc;
        TRemoteAccountRecord record;
        if (const auto read = store_.ReadRemoteAccount(position, record); !read)
            return Fail(ExitFailed, Utf8(read.message()));
        const uint32_t loaded = RecordFingerprint(record.Bytes());
        const std::vector<std::string> assignments(context_.args.begin() + 1, context_.args.end());
        if (const int rc = Apply(record, assignments,
                                 [](const std::string& n) { return FindRemoteAccountField(n); });
            rc != ExitSuccess)
            return rc;
        if (const int rc = CompleteRemoteRecord(record, assignments, false); rc != ExitSuccess)
            return rc;
        if (const auto written = store_.WriteRemoteAccount(record, position, loaded); !written)
            return Fail(ExitFailed, Utf8(written.message()));
        return ExitSuccess;
    }

    int RemoteDelete() {
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "remote-account delete needs exactly one position N");
        int32_t position = 0;
        int32_t total = 0;
        if (const int rc = ParsePosition(context_.args[0], position, total); rc != ExitSuccess)
            return rc;
        if (const Status deleted = store_.DeleteRemoteAccount(position); !deleted)
            return Fail(ExitFailed, Utf8(deleted.message()));
        return ExitSuccess;
    }

    CliContext& context_;
    Installation& installation_;
    StoreAccess& store_;
};

int Dispatch(CliContext& context, const char* usage, bool remote) {
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << usage;
        return help ? ExitSuccess : ExitUsage;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    AccountCommand command(context);
    return remote ? command.RunRemote(verb) : command.RunAccount(verb);
}

} // namespace

int RunAccountCommand(CliContext& context) {
    return Dispatch(context, kAccountUsage, false);
}

int RunRemoteAccountCommand(CliContext& context) {
    return Dispatch(context, kRemoteUsage, true);
}

} // namespace kestrova::cli
