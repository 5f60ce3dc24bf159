/*
 * Implements "demo create DIR", which builds a fresh installation in an absolute directory and
 * refuses one whose settings.cfg already exists. Create sets the host name, reloads the settings
 * record, creates the configuration, temporary, mail and logs directories, adds two domains and
 * then eleven accounts, and writes the settings last. The domains are addressed by the indexes 0
 * and 1, in the order AppendDomain is called; the accounts refer to domains by those same indexes.
 */
#include "cli/DemoCommands.h"

#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainOperations.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFile.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <filesystem>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kDemoHostName = "mail.kestrova-demo.test";

// The demo's domains: the primary one and a second with its own limits,
// forwarding of unknown users and a virtual IP binding.
Status AddDemoDomains(Installation& installation) {
    DomainTable& table = installation.Domains();

    TDomainConfig primary = NewDomainConfig(installation);
    primary.SetDescription("Kestrova demo domain");
    primary.SetAdminForward("admin@kestrova-demo.test");
    primary.SetDiskQuota(1048576);
    primary.SetAccountLimit(50);
    primary.SetUserMailboxSize(102400);
    primary.SetUserMaxMessageSize(10240);
    primary.SetAntivirusScanning(true);
    primary.SetInstantAntiSpam(true);
    primary.SetInfoToAdmin(true);

    TDomainConfig second = NewDomainConfig(installation);
    second.SetDescription("Example organisation");
    second.SetAdminForward("postmaster@example.org");
    second.SetDefaultAlias("postmaster;abuse;hostmaster");
    second.SetForwardUnknown(true);
    second.SetForwardUnknownTo("catchall@example.org");
    second.SetDiskQuota(512000);
    second.SetUserMailboxSize(51200);
    second.SetUserMBSendLimit(100);
    second.SetUserNumberSendLimit(500);
    second.SetUserMaxMessageSize(20480);
    second.SetAntivirusScanning(true);

    // Both names are appended before any configuration is written; the configs then go to
    // positions 0 and 1, pairing primary with kestrova-demo.test and second with example.org only
    // while these are the table's first two entries.
    if (!table.AppendDomain("kestrova-demo.test") || !table.AppendDomain("example.org"))
        return Status::Failure("cannot add the demo domains");
    if (Status s = WriteDomainConfig(installation, primary, 0); !s)
        return s;
    if (Status s = WriteDomainConfig(installation, second, 1); !s)
        return s;
    // The virtual IP binding goes to index 1, example.org, and its status is the function's
    // result.
    return SetDomainBindings(installation, 1, "192.0.2.25");
}

// Accounts of every kind, so that every editor and listing has something to
// show.
struct DemoAccount {
    // Index into the domain table: 0 for kestrova-demo.test, 1 for example.org, as appended by
    // AddDemoDomains.
    int32_t domain;
    AccountKind kind;
    // Each entry is split at its first '='; the name is looked up among the fields of the
    // account's kind and the rest is parsed as that field's text.
    std::vector<std::string_view> fields; // FIELD=VALUE
};

Status AddDemoAccounts(Installation& installation) {
    const std::vector<DemoAccount> accounts = {
        {0,
         AccountKind::User,
         {"Alias=admin;administrator", "Password=demo-admin", "NameComment=Demo Administrator",
          "Administrator=1"}},
        {0,
         AccountKind::User,
         {"Alias=john;john.smith", "Password=demo-john", "NameComment=John Smith;Sales",
          "LimitMailbox=1", "MailboxLimit=51200"}},
        {0,
         AccountKind::User,
         {"Alias=mary;mary.jones", "Password=demo-mary", "NameComment=Mary Jones;Support",
          "MailboxType=2", "RespondMode=1"}},
        {0,
         AccountKind::MailingList,
         {"Alias=staff", "NameComment=Everyone at the demo domain",
          "Owner=admin@kestrova-demo.test", "Source=1"}},
        {0,
         AccountKind::ListServer,
         {"Alias=lists", "NameComment=List server", "Owner=admin@kestrova-demo.test"}},
        {0,
         AccountKind::Executable,
         {"Alias=archive-bot", "NameComment=Archives every message it receives",
          "Application=archive-tool", "CallType=0"}},
        {0,
         AccountKind::Notification,
         {"Alias=alerts", "NameComment=Alerts to the administrator",
          "NotifyTo=admin@kestrova-demo.test", "Subject=Mail for alerts arrived"}},
        {0,
         AccountKind::StaticRoute,
         {"Alias=partners", "NameComment=Mail to partners goes to their relay", "Action=2",
          "Value=relay.partner.example"}},
        {0, AccountKind::Catalog, {"Alias=catalog", "NameComment=Product catalog"}},
        {1,
         AccountKind::User,
         {"Alias=postmaster;abuse", "Password=demo-postmaster", "NameComment=Postmaster"}},
        {1,
         AccountKind::User,
         {"Alias=info", "Password=demo-info", "NameComment=Information desk"}},
    };
    for (const DemoAccount& demo : accounts) {
        const std::string domain = installation.Domains().GetDomainName(demo.domain);
        TAccountRecord record;
        record.SetKindOf(demo.kind);
        for (const std::string_view assignment : demo.fields) {
            const std::size_t eq = assignment.find('=');
            const AccountField* field = FindAccountField(demo.kind, assignment.substr(0, eq));
            if (!field)
                return Status::Failure("demo account field " + std::string(assignment));
            if (Status set = SetAccountFieldFromText(record, *field, assignment.substr(eq + 1));
                !set)
                return set;
        }
        // Users get their first alias as username and a mailbox path of domain\alias\;
        // "admin;administrator" on domain 0 gives username admin and path
        // kestrova-demo.test\admin\.
        if (demo.kind == AccountKind::User) {
            const std::string alias = SplitList(record.Alias(), ';').front();
            record.User().SetUsername(alias);
            record.User().SetMailboxPath(domain + "\\" + alias + "\\");
        }
        // The record is saved with -1 as its position; the first failing save ends the loop with
        // its status.
        if (const auto saved = SaveAccount(installation, demo.domain, record, -1); !saved)
            return saved.status();
    }
    return Status::Ok();
}

int Create(CliContext& context) {
    // RunDemoCommand has already removed the verb, so only the directory remains.
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "demo create needs exactly one DIR");
    std::error_code ec;
    // The error_code overload turns a path that cannot be made absolute into a usage error rather
    // than an exception.
    const std::string dir = std::filesystem::absolute(context.args.front(), ec).string();
    if (ec)
        return context.Fail(ExitUsage,
                            "cannot use \"" + context.args.front() + "\" as a directory");
    Installation installation(dir);
    installation.SetWrites(context.writes);
    const InstallPaths& paths = installation.Paths();
    // Checked before any directory or file is created, so an existing installation is left as it
    // is.
    if (PathExists(paths.ConfigFile("settings.cfg")))
        return context.Fail(ExitFailed,
                            ToHostPath(paths.ConfigDir) +
                                "settings.cfg already exists; not overwriting an installation");
    TServerSettings& settings = installation.Settings();
    settings.SetHostName(kDemoHostName);
    // The record is written as the console leaves it after a load, so that the
    // first change made by any tool alters nothing but that change.
    LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
    // The temporary, mail and logs directories are read from the settings after the load above;
    // the configuration directory is created first.
    for (const std::string& sub :
         {paths.ConfigDir, settings.Text(SettingsText::TemporaryDirectory),
          settings.Text(SettingsText::MailDirectory), settings.Text(SettingsText::LogsDirectory)}) {
        if (!ForceDirectories(sub))
            return context.Fail(ExitFailed, "cannot create " + ToHostPath(sub));
    }
    // Domains come before accounts, because each account looks up its domain's name by index.
    if (const Status domains = AddDemoDomains(installation); !domains)
        return context.Fail(ExitFailed, domains.message());
    if (const Status accounts = AddDemoAccounts(installation); !accounts)
        return context.Fail(ExitFailed, accounts.message());
    // The settings file is written last; any earlier failure returns before this point is reached.
    if (!SaveSettingsFile(installation))
        return context.Fail(ExitFailed,
                            "cannot write " + ToHostPath(paths.ConfigDir) + "settings.cfg");
    context.out << "Demo installation created in " << ToHostPath(paths.ProgramDir) << '\n';
    return ExitSuccess;
}

} // namespace

int RunDemoCommand(CliContext& context) {
    // Both help spellings are taken before the verb is read, so a help flag may stand anywhere
    // among the arguments.
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    // With no verb the usage goes to the error stream with ExitUsage; with a help flag it goes to
    // standard output with ExitSuccess.
    if (help || context.args.empty()) {
        (help ? context.out : context.err)
            << "usage: kestrova-admin demo create DIR\n"
               "Creates a demo installation in DIR: the program directory layout, a\n"
               "settings.cfg with a demo host name and two domains\n"
               "(kestrova-demo.test, the primary one, and example.org) with\n"
               "accounts of every kind.\n";
        return help ? ExitSuccess : ExitUsage;
    }
    // The verb is copied before it is erased from args; what remains is what Create sees as its
    // own arguments.
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    if (verb == "create")
        return Create(context);
    return context.Fail(ExitUsage, "unknown demo command \"" + verb + "\"");
}

} // namespace kestrova::cli
