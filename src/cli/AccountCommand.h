// The account and remote-account commands of kestrova-admin: one object per
// run, holding the context; its verbs live in AccountCommands.cpp (show, list,
// add, set, delete, count, auth), AccountImportExport.cpp and
// RemoteAccountCommands.cpp.
#pragma once

#include "cli/CliContext.h"
#include "cli/Csv.h"
#include "cli/Json.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountRewrite.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/accounts/Groups.h"
#include "store/domains/DomainOperations.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "store/templates/Templates.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <ostream>
#include <set>

namespace kestrova::cli {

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

inline std::optional<AccountKind> ParseKind(std::string_view text) {
    const std::string lower = LowerCase(text);
    for (const KindName& k : kKindNames) {
        if (lower == k.name || lower == LowerCase(AccountKindName(k.kind)))
            return k.kind;
    }
    return std::nullopt;
}

inline std::string KindCliName(AccountKind kind) {
    for (const KindName& k : kKindNames) {
        if (k.kind == kind)
            return k.name;
    }
    return "unknown";
}

inline std::string Utf8(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

// The first item of an alias list, lower-cased.
inline std::string FirstAlias(std::string_view aliases) {
    const std::vector<std::string> items = SplitList(aliases, ';');
    return items.empty() ? std::string() : LowerCase(items.front());
}

inline bool HasWildcardOrGroup(std::string_view item) {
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
            {"export", &AccountCommand::Export}, {"passwd", &AccountCommand::Passwd},
            {"update", &AccountCommand::Update},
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
               command == &AccountCommand::Passwd || command == &AccountCommand::Update ||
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

    int Run(int (AccountCommand::*command)());

    // Takes "--name N" from the arguments; -1 when absent, -2 when malformed.
    int64_t TakeNumberOption(const std::string& name);

    int Latin1(const std::string& utf8, const std::string& what, std::string& out);

    int ResolveDomain(const std::string& utf8, int32_t& index, std::string& name);

    // The account an address reaches, with its domain and position.
    int Locate(const std::string& utf8, Located& located);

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
                  const std::string& domain, TAccountRecord& record, const std::string& where = {},
                  bool useTemplate = false) {
        // The account template of default.ini applies while UseAccountDefaults is on.
        record = NewAccountRecord(installation_, kind, useTemplate);
        if (const int rc = Apply(record, assignments, find, where); rc != ExitSuccess)
            return rc;
        CompleteNewUser(record, domain);
        return ExitSuccess;
    }

    // What the console's account editor fills in for a new user from its
    // first alias: the mailbox name, and the mailbox path without the
    // characters a directory name cannot hold.
    static void CompleteNewUser(TAccountRecord& record, const std::string& domain);

    // The request the console's editor hands its checks. The command line
    // has no confirmation field: the password confirms itself.
    static AccountSaveRequest SaveRequest(const TAccountRecord& record, const Located* old,
                                          int32_t domainIndex, const std::string& domain);

    // A refused check: the editor's fixed message, and what it looked at.
    int Refuse(const AccountCheckOutcome& outcome, const TAccountRecord& record,
               const std::string& domain, const std::string& where = {});

    // A new Domain Administrator gets the list of the domains it administers
    // in its mailbox directory, holding its own domain, unless one is there:
    // what the console's editor writes once every check has passed.
    int EnsureAdministeredDomains(const TAccountRecord& record, const std::string& domain);

    // The console's checks of a new or changed record before it is stored.
    int CheckRecord(const TAccountRecord& record, const Located* old, int32_t domainIndex,
                    const std::string& domain);

    // A field as `show` prints it: its name and text, and its value in JSON
    // (a number, a boolean or a string, as the field's type says).
    struct ShownField {
        std::string name;
        std::string text;
        std::string json;
    };
    static ShownField Shown(const AccountField& field, const std::string& text);
    // `header` is the JSON object's first member(s), already encoded.
    void PrintFields(const std::string& header, const std::vector<ShownField>& fields, bool json);

    // Takes --password-file FILE and --password-stdin from the arguments and
    // adds the password they give as Password=...; without either, asks on
    // the terminal when `ask` (or fails when `ask` and there is none). Warns
    // about a Password= the command line holds itself.
    int TakePassword(bool ask, bool required);

    int List();

    int Passwd();
    // set, once the password options are taken.
    int SetFields();

    int Show();

    int Add();
    // --no-password: a User whose log-in is disabled (a stored password no
    // log-in can match); refused beside Password= and for other kinds.
    int DisableLogin(TAccountRecord& record, const std::vector<std::string>& assignments,
                     bool keepDisabled);

    // An address names the account wherever it is: a write refused because
    // another program moved it (a remote write checks its position on the
    // server) looks the account up again, a few times at most.
    static constexpr int kStaleRetries = 20;

    int Set();

    int SetOnce(bool& stale, bool noPassword);

    int Delete();
    // Moves a deleted user's mailbox directory into the trash.
    int TrashMailbox(const TAccountRecord& record);

    int Count();

    int Auth();

    // Every field name of every kind, once, in table order; the numeric Kind
    // field is replaced by the Kind column of kind names.
    static std::vector<std::string> ExportColumns();

    int Export();

    // The alias items that an existing account of the domain already answers
    // to: exact items in one set, wildcard and group items kept apart.
    struct ExistingAliases {
        std::set<std::string> exact;
        std::vector<std::string> patterns; // whole alias lists holding wildcards or groups
    };

    int CollectAliases(const std::string& domain, ExistingAliases& existing);

    int Import();

    // --- many accounts at once (AccountBulkCommands.cpp) ---

    // One --where FIELD=VALUE: the field's text (as `show` prints it) equals
    // VALUE, or matches it with * and ?; letter case is ignored.
    struct WhereTerm {
        std::string field;
        std::string value; // Latin-1
    };
    // The accounts a bulk command changes, by domain: each one's position,
    // the fingerprint of the record it held and the record that replaces it
    // (kept once, in the form the rewrite takes); with `preview` (--dry-run)
    // only the lines that show them, address and each changed field.
    struct BulkChanges {
        std::map<int32_t, DomainRewrite> byDomain;
        std::size_t count = 0;
        bool preview = false;
        std::string lines;
    };
    // Takes every --where FIELD=VALUE from the arguments.
    int TakeWhere(std::vector<WhereTerm>& terms);
    // Whether the account passes every term (a field its kind lacks fails).
    static bool Matches(const TAccountRecord& record, const std::vector<WhereTerm>& terms);
    // Refuses the fields a bulk change never sets, and names no field has.
    int CheckBulkFields(const std::vector<std::string>& assignments, const std::string& where);
    // The assignments onto one account, checked as the editor checks a save;
    // an account that holds the values already is left out.
    int ChangeOne(const std::string& domain, int32_t domainIndex, int32_t position,
                  const TAccountRecord& old, const std::vector<std::string>& assignments,
                  const std::string& where, BulkChanges& changes);
    // One line per account: its address and each changed field, old -> new.
    static void PreviewChange(const std::string& domain, const TAccountRecord& before,
                              const TAccountRecord& after, std::string& lines);
    // The one rewrite; `stale` when an account changed meanwhile (read again).
    int WriteChanges(BulkChanges& changes, bool& stale);
    // account set DOMAIN --where FIELD=VALUE... FIELD=VALUE...
    int SetWhere();
    // account update FILE.csv
    int Update();

    // --- remote accounts ---

    int ParsePosition(const std::string& text, int32_t& position, int32_t& total);

    static std::string RemoteSummary(const TRemoteAccountRecord& record,
                                     std::string_view fieldName);

    int RemoteList();

    int RemoteShow();

    static bool Assigns(const std::vector<std::string>& assignments, std::string_view field);

    // What the console's editor sets on a remote account it saves: the local
    // domain it belongs to and that domain's index, the data file of a new
    // account below that domain's directory, the folder with its backslash.
    int CompleteRemoteRecord(TRemoteAccountRecord& record,
                             const std::vector<std::string>& assignments, bool isNew);

    int RemoteAdd();

    int RemoteSet();

    int RemoteDelete();

    CliContext& context_;
    Installation& installation_;
    StoreAccess& store_;
};

} // namespace kestrova::cli
