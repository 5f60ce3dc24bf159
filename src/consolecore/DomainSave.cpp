#include "consolecore/DomainSave.h"

#include "consolecore/SettingsSession.h"
#include "store/domains/DomainNames.h"
#include "store/domains/DomainTable.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <algorithm>
#include <utility>

namespace kestrova {

DomainSave::DomainSave(Installation& installation, SettingsSession& session, Notifier& notifier,
                       StoreAccess& store, std::function<void()> reportFailure)
    : installation_(installation), session_(session), notifier_(notifier), store_(store),
      reportFailure_(std::move(reportFailure)) {}

DomainSave::Outcome DomainSave::Save(Editor& editor, std::string name, const TDomainConfig& record,
                                     const std::function<void()>& storing) {
    DomainTable& table = installation_.Domains();
    const int32_t index = editor.currentDomain;
    const std::string oldName = editor.newDomain ? std::string() : table.GetDomainName(index);
    const auto warn = [this](const Status& ok) {
        notifier_.Message(NoticeKind::Warning, ok.message());
        return Outcome::Refused;
    };
    refusal_.reset();
    if (!session_.CheckSettingsFileChanged())
        return Outcome::Refused;
    const std::string typedName = name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const auto refuseName = [&](const Status& ok, bool duplicate) {
        refusal_ = DescribeDomainNameRefusal(typedName, duplicate);
        return warn(ok);
    };
    if (const Status ok = CheckDomainName(name); !ok)
        return refuseName(ok, false);
    if (const Status ok = CheckDomainRecord(editor.newDomain ? table.Count() : index, record);
        !ok) {
        refusal_ = DescribePrimaryAdminRefusal();
        return warn(ok);
    }

    if (editor.newDomain) {
        if (const Status ok = CheckNewDomainName(table, name); !ok)
            return refuseName(ok, true);
        {
            const DomainTable::Snapshot before = table.TakeSnapshot();
            const bool fits = table.AppendDomain(name);
            table.Restore(before);
            if (!fits) {
                notifier_.Message(NoticeKind::Warning, "The domain table is full.");
                return Outcome::Refused;
            }
        }
        table.ConfigCache().Forget();
        if (storing)
            storing();
        // One transaction with the command-line tool's: the entry, the
        // table, the settings and the bindings, or none of them.
        if (!store_.AddDomain(name, record, editor.newBindings)) {
            reportFailure_();
            table.ConfigCache().Forget();
            editor.currentDomain = table.Count();
            return Outcome::Failed;
        }
        editor.currentDomain = table.IndexOf(name).value_or(table.Count() - 1);
        table.ConfigCache().Remember(editor.currentDomain, record);
        editor.oldBindings = editor.newBindings;
        editor.newDomain = false;
        return Outcome::Saved;
    }
    const bool appended = false;
    bool renamed = false;
    if (name != oldName) {
        if (const Status ok = CheckRenamedDomainName(table, oldName, name); !ok)
            return refuseName(ok, true);
        // A rename changes what the mail server answers for: it is never
        // done by a save alone.
        int32_t accounts = 0;
        if (AccountListing listing; store_.OpenAccounts(oldName, listing)) {
            accounts = std::max(listing.Total(), 0);
            listing.Close();
        }
        if (notifier_.AskWithDetail(NoticeKind::Question, RenameQuestion(oldName, name),
                                    RenameDetail(oldName, name, accounts), AnswerSet::YesNo,
                                    Answer::No) != Answer::Yes)
            return Outcome::Refused;
        table.ConfigCache().Forget();
        if (storing)
            storing();
        // The rename stores the table itself, with the directory.
        if (!store_.RenameDomain(oldName, name)) {
            reportFailure_();
            return Outcome::Refused;
        }
        renamed = true;
    }
    // The rename built on the table as it was on disk: the domain may stand
    // at another index now.
    const int32_t target = renamed ? table.IndexOf(name).value_or(editor.currentDomain)
                                   : editor.currentDomain;
    editor.currentDomain = target;
    if (!renamed) {
        table.ConfigCache().Forget();
        if (storing)
            storing();
    }

    bool backendKnows = false;
    const bool remote = session_.RemoteMode();
    const auto fail = [&] {
        reportFailure_();
        Undo(editor, remote, appended, renamed, backendKnows, oldName, name);
        return Outcome::Failed;
    };
    if (!store_.WriteDomainConfig(target, record))
        return fail();
    table.ConfigCache().Remember(target, record);
    if (!store_.SetDomainBindings(target, editor.newBindings))
        return fail();

    if (!remote && editor.newBindings != editor.oldBindings) {
        // The bindings' marker in the table reaches the disk with the settings.
        if (session_.ApplySettings(false) != ApplyOutcome::Stored) {
            // ApplySettings has said why (or the administrator stopped it).
            Undo(editor, remote, appended, renamed, backendKnows, oldName, name);
            return Outcome::Failed;
        }
    }
    // The save built on the table as it was on disk: the domain may stand
    // at another index now.
    editor.currentDomain = table.IndexOf(name).value_or(target);
    editor.oldBindings = editor.newBindings;
    editor.newDomain = false;
    return Outcome::Saved;
}

std::string DomainSave::RenameQuestion(std::string_view oldName, std::string_view newName) {
    return "Rename the domain \"" + std::string(oldName) + "\" to \"" + std::string(newName) +
           "\"?";
}

std::string DomainSave::RenameDetail(std::string_view oldName, std::string_view newName,
                                     int32_t accounts) {
    const std::string from(oldName);
    const std::string to(newName);
    std::string text = "This renames:\n";
    text += "- the domain's directory config/" + from + " to config/" + to +
            ", with its settings, bindings and account files;\n";
    text += "- its entry in the domain table: from the moment it is stored the mail server "
            "accepts mail for " + to + " and no longer for " + from + ";\n";
    text += "- the addresses of its " + std::to_string(accounts) +
            (accounts == 1 ? " account" : " accounts") + " (alias@" + to + ").\n";
    text += "The accounts' mailbox paths (such as " + from +
            "\\alias\\) stay as they are: the mail already in them stays where it is, and the "
            "server keeps delivering there. Change a mailbox path in the account editor to "
            "move an account's mail.";
    return text;
}

void DomainSave::Undo(Editor& editor, bool remote, bool appended, bool renamed, bool backendKnows,
                      const std::string& oldName, const std::string& name) {
    // The store the save used: after a link broke meanwhile the undo fails
    // there too rather than reaching the local installation.
    DomainTable& table = installation_.Domains();
    if (appended) {
        const int32_t index = editor.currentDomain;
        // What was stored of the new domain goes again; the store's delete
        // also takes the entry back where the store keeps the table itself.
        // Only while the entry is still this domain's: a reload in between
        // may have put another domain at that index.
        if ((backendKnows || !remote) && SameText(table.GetDomainName(index), name))
            (void)store_.DeleteDomainFiles(index);
        std::string spelled = name;
        if (const int32_t at = table.FindDomainIndex(spelled, true); at >= 0)
            (void)table.RemoveDomainEntry(at);
        table.ConfigCache().Forget();
        editor.currentDomain = table.Count();
        editor.newDomain = true;
    } else if (renamed && table.IndexOf(name)) {
        (void)store_.RenameDomain(name, oldName);
        table.ConfigCache().Forget();
    }
}

} // namespace kestrova
