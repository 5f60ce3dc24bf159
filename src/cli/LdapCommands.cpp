// kestrova-admin ldap: the shared address book in the directory server,
// compared with the store, brought in line with it, and one account's entry
// as the store would write it.

#include "cli/LdapCommands.h"

#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountRecord.h"
#include "store/directory/DirectoryConfig.h"
#include "store/directory/DirectorySync.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Strings.h"

#include <ostream>

namespace kestrova::cli {

namespace {

// Printed whole by Usage and by "ldap VERB --help"; its paragraphs describe the verbs that Sync
// and Show handle.
constexpr const char* kLdapUsage =
    "usage: kestrova-admin [--install DIR] ldap sync [--dry-run] [--prune]\n"
    "       kestrova-admin [--install DIR] ldap show ADDRESS\n"
    "\n"
    "The shared address book: each User account as an inetOrgPerson entry in the\n"
    "directory server named by ldap/slapd.conf (suffix, usersuffix, rootdn,\n"
    "rootpw; clienttls ldaps|starttls and clienttlscacert FILE protect the\n"
    "connection), on this machine or the first address of \"Bind to IP\", at the\n"
    "LDAP port of the settings (the LDAP SSL port with clienttls ldaps).\n"
    "  sync       compares the store with the directory and brings the directory\n"
    "             in line: adds missing entries, changes those that differ; with\n"
    "             --prune also removes entries of accounts that are gone (only\n"
    "             entries named cn=ADDRESS below the base of ADDRESS's domain).\n"
    "             --dry-run lists what it would do: \"add NAME\", \"change NAME\",\n"
    "             \"remove NAME\". Accounts listed in ldapbypass.dat are left out.\n"
    "  show       the entry the store would write for the account, in LDIF\n"
    "Failures of single entries are listed and logged to directory.log in the logs\n"
    "directory; the exit code is then 1. Works on a local installation only.\n";

// A value outside the three actions gives an empty name.
const char* ActionName(DirectoryPlanItem::Action action) {
    switch (action) {
    case DirectoryPlanItem::Add:
        return "add";
    case DirectoryPlanItem::Change:
        return "change";
    case DirectoryPlanItem::Remove:
        return "remove";
    }
    return "";
}

// Writes one LDIF line per value, so an attribute without values is left out of the output.
void PrintValues(std::ostream& out, const char* name, const std::vector<std::string>& values) {
    for (const std::string& value : values)
        out << name << ": " << value << "\n";
}

int Sync(CliContext& context) {
    // Both flags are taken out before the check below, so any other argument left over is a usage
    // error.
    const bool dryRun = context.TakeFlag("--dry-run");
    const bool prune = context.TakeFlag("--prune");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "ldap sync takes only --dry-run and --prune");
    Installation& installation = *context.installation;
    DirectoryPlan plan;
    if (const Status planned = PlanDirectorySync(installation, prune, plan); !planned)
        return context.Fail(ExitFailed, planned.message());
    // A dry run prints the plan and its counts and returns without calling ApplyDirectoryPlan.
    if (dryRun) {
        for (const DirectoryPlanItem& item : plan.items)
            context.out << ActionName(item.action) << " " << item.name << "\n";
        context.out << plan.accounts << " accounts, " << plan.unchanged << " entries up to date, "
                    << plan.items.size() << " to do\n";
        return ExitSuccess;
    }
    const DirectoryPassResult result = ApplyDirectoryPlan(installation, plan, {});
    // A problem with the whole pass ends the command before anything is listed; failures of single
    // entries come back in result.failures instead.
    if (!result.problem.empty())
        return context.Fail(ExitFailed, result.problem);
    // Each planned item is listed, including those that failed; the failures follow on the error
    // stream and make the exit code ExitFailed.
    for (const DirectoryPlanItem& item : plan.items)
        context.out << ActionName(item.action) << " " << item.name << "\n";
    for (const std::string& failure : result.failures)
        context.err << "kestrova-admin: not mirrored: " << failure << "\n";
    context.out << result.done << " done, " << result.failed << " failed, " << plan.unchanged
                << " entries up to date\n";
    return result.failed == 0 ? ExitSuccess : ExitFailed;
}

int Show(CliContext& context) {
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "ldap show takes one ADDRESS");
    // FindAccount is given the Latin-1 form; an argument with characters outside Latin-1 is
    // refused as a usage error.
    const auto address = Utf8ToLatin1(context.args.front());
    if (!address)
        return context.Fail(ExitUsage, "an address takes Latin-1 characters only");
    const auto found = FindAccount(*context.installation, *address, false);
    // There are two outcomes: a failed lookup gives its message converted to UTF-8, while a lookup
    // that succeeds but finds nothing gives a null value and a usage error.
    if (!found)
        return context.Fail(ExitFailed, Latin1ToUtf8(found.message()));
    if (!found.value())
        return context.Fail(ExitUsage, "no account is reached by \"" + context.args.front() + "\"");
    const FoundAccount& account = *found.value();
    if (account.record.Kind() != AccountKindCode::User)
        return context.Fail(ExitFailed, "\"" + context.args.front() +
                                            "\" is not a user account: it has no directory entry");
    DirectoryConfig config;
    if (!LoadDirectoryConfig(context.installation->Paths(), config))
        return context.Fail(ExitFailed, "no ldap/slapd.conf below the installation");
    // When both suffixes are empty, the command ends before MakeDirectoryEntry is called.
    if (config.DirectorySuffix.empty() && config.DirectoryUserSuffix.empty())
        return context.Fail(ExitFailed, "ldap/slapd.conf names no suffix: nothing is mirrored");
    const DirectoryEntry entry = MakeDirectoryEntry(account.record, account.domain, config);
    // The dn comes first, then the attributes in a fixed order, each repeated once per value.
    context.out << "dn: " << entry.Name << "\n";
    PrintValues(context.out, "objectClass", entry.ObjectClass);
    PrintValues(context.out, "cn", entry.Cn);
    PrintValues(context.out, "givenName", entry.GivenName);
    PrintValues(context.out, "sn", entry.Sn);
    PrintValues(context.out, "mail", entry.Mail);
    return ExitSuccess;
}

} // namespace

int RunLdapCommand(CliContext& context) {
    // Help and an empty argument list are handled before the remote check, so help still works
    // with --remote.
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kLdapUsage);
    // Refused before the verb is read or the local store is touched.
    if (context.remote)
        return context.RefuseRemote("ldap");
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    // Catches --help placed after the verb, as in "ldap sync --help".
    if (context.TakeFlag("--help")) {
        context.out << kLdapUsage;
        return ExitSuccess;
    }
    // Both verbs read the installation, so the settings record is loaded before dispatch; a failed
    // load stops every verb.
    if (const Status loaded = context.store->LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, loaded.message());
    if (verb == "sync")
        return Sync(context);
    if (verb == "show")
        return Show(context);
    return context.Fail(ExitUsage, "unknown ldap command \"" + verb + "\" (see ldap --help)");
}

void WarnOnFailedDirectoryMirrors(Installation& installation, std::ostream& err) {
    // Replaces whatever syncAccountToDirectory hook was set. The lambda holds a reference to err,
    // so that stream must outlive every later call of the hook.
    installation.Hooks().syncAccountToDirectory = [&err](Installation& inst,
                                                         std::string_view domain,
                                                         const TAccountRecord& record,
                                                         AccountChangeKind change) {
        const DirectoryMirrorResult result = MirrorAccountToDirectory(inst, domain, record, change);
        // Only a Failed result prints a line; other states print nothing.
        if (result.state == DirectoryMirrorResult::Failed)
            err << "kestrova-admin: warning: " << result.account
                << " was saved but not mirrored into the directory: " << result.detail << "\n";
    };
}

} // namespace kestrova::cli
