#include "consolecore/AccountDelete.h"

#include "consolecore/AccountTree.h"
#include "consolecore/SettingsSession.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/AccountOperations.h"
#include "store/domains/DomainTable.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestrova {

namespace F = SettingsOffset;

DeleteQuestionDetail DomainDeleteDetail(std::string_view domain, int32_t accounts,
                                        bool mailDirectorySet, bool deleteDirectory) {
    DeleteQuestionDetail detail;
    detail.Text = "The domain " + std::string(domain);
    if (accounts <= 0)
        detail.Text += " is deleted; it holds no accounts.";
    else
        detail.Text += " and its " + std::to_string(accounts) +
                       (accounts == 1 ? " account are deleted." : " accounts are deleted.");
    if (!deleteDirectory) {
        detail.Text += "\nThe domain's mail directory is kept.";
    } else if (!mailDirectorySet || domain.empty()) {
        detail.Text += "\nThe mail directory is not set: no mail is deleted.";
    } else {
        // The directory goes into the trash below the mail directory, from
        // which "kestrova-admin trash restore" puts it back until it is purged.
        detail.Text += "\nThe domain's mail directory goes too, with all the mail of its "
                       "accounts: it is moved to the trash, where it can be restored until the "
                       "trash is purged.";
        detail.RemovesMail = true;
    }
    return detail;
}

DeleteQuestionDetail AccountDeleteDetail(const TAccountRecord& record, std::string_view domain,
                                         bool mailDirectorySet, bool deleteDirectory) {
    DeleteQuestionDetail detail;
    detail.Text = "The account " + AccountLabel(record, domain) + " is deleted.";
    if (record.Kind() != AccountKindCode::User)
        return detail; // only a user account has a mailbox directory
    if (!deleteDirectory) {
        detail.Text += "\nThe mail in its mailbox directory is kept.";
    } else if (!mailDirectorySet) {
        detail.Text += "\nThe mail directory is not set: no mail is deleted.";
    } else if (!MailboxPathToDelete(record.User().MailboxPath())) {
        // A bare folder name is never deleted (it may be shared).
        detail.Text += "\nIts mailbox path names no directory of its own: the mail is kept.";
    } else {
        detail.Text += "\nIts mailbox directory goes too, with all the mail in it: it is moved "
                       "to the trash, where it can be restored until the trash is purged.";
        detail.RemovesMail = true;
    }
    return detail;
}

DeleteQuestionDetail RemoteAccountDeleteDetail(const TRemoteAccountRecord& record) {
    DeleteQuestionDetail detail;
    detail.Text = "The remote account " + record.Name() + " is deleted.";
    if (!record.Username().empty() || !record.Server().empty())
        detail.Text += "\nMail of " + record.Username() + " on " + record.Server() +
                       " is no longer collected; mail collected before is kept.";
    return detail;
}

AccountDelete::AccountDelete(Installation& installation, SettingsSession& session,
                             StoreAccess& store, ConfigFileAccess& files,
                             std::function<void()> reportFailure,
                             std::function<void(const Status&)> writeFailed)
    : installation_(installation), session_(session), store_(store), files_(files),
      reportFailure_(std::move(reportFailure)), writeFailed_(std::move(writeFailed)) {}

bool AccountDelete::DeleteDomain(int32_t index,
                                 std::vector<std::unique_ptr<TRemoteAccount>>& remoteAccounts,
                                 bool deleteDirectory) {
    if (!session_.CheckSettingsFileChanged())
        return false;
    DomainTable& table = installation_.Domains();
    const std::string name = table.GetDomainName(index);

    // The remote accounts of the domain go first, from the last to the first,
    // so the positions of those still to go stay valid.
    for (auto it = remoteAccounts.rbegin(); it != remoteAccounts.rend();) {
        if (!SameText((*it)->Record.Domain(), name)) {
            ++it;
            continue;
        }
        if (!store_.DeleteRemoteAccount((*it)->Position)) {
            reportFailure_();
            return false;
        }
        it = std::make_reverse_iterator(remoteAccounts.erase(std::next(it).base()));
    }
    for (std::size_t p = 0; p < remoteAccounts.size(); ++p)
        remoteAccounts[p]->Position = static_cast<int32_t>(p);

    if (session_.RemoteMode()) {
        // The server removes the entry with the files; this side follows.
        if (!store_.DeleteDomainFiles(index)) {
            reportFailure_();
            return false;
        }
        (void)table.RemoveDomainEntry(index);
        table.ConfigCache().Forget();
        (void)session_.ApplySettings(false);
    } else {
        // The table is stored without the domain before its files go, so a
        // save that fails leaves the domain whole.
        const DomainTable::Snapshot before = table.TakeSnapshot();
        (void)table.RemoveDomainEntry(index);
        table.ConfigCache().Forget();
        if (session_.ApplySettings(false) != ApplyOutcome::Stored) {
            table.Restore(before);
            return false;
        }
        table.Restore(before);
        const Status files = store_.DeleteDomainFiles(index);
        (void)table.RemoveDomainEntry(index);
        table.ConfigCache().Forget();
        if (!files)
            reportFailure_();
    }

    std::string mailDir;
    if (deleteDirectory && !name.empty() &&
        !SettingsDirectory(installation_.Paths(), installation_.Settings(), F::MailDirectory,
                           mailDir))
        reportFailure_(); // the mail directory is not on this machine: nothing to delete
    if (deleteDirectory && !name.empty() && !mailDir.empty()) {
        if (!files_.DeleteMailTree(installation_, IncludeBackslash(mailDir) + name))
            reportFailure_();
    }
    return true;
}

bool AccountDelete::DeleteAccount(TDomain& domain, const TUser& user, bool deleteDirectory) {
    const std::string mailboxPath =
        user.Record.Kind() == AccountKindCode::User ? user.Record.User().MailboxPath() : "";
    if (const Status deleted = store_.DeleteAccount(domain.Index, user.Position, user.Fingerprint);
        !deleted) {
        // The account is still there, and so are its node and the total.
        writeFailed_(deleted);
        return false;
    }
    --domain.AccountTotal;
    const std::string mailDir = installation_.Settings().Text(F::MailDirectory, 255);
    if (deleteDirectory && !mailDir.empty()) {
        if (const auto path = MailboxPathToDelete(mailboxPath)) {
            TAccountRecord withPath = user.Record;
            withPath.User().SetMailboxPath(*path);
            // Relative paths lie below the mail directory; a path that would
            // climb out of it names nothing to delete.
            if (const auto directory = MailboxDirectory(installation_, withPath)) {
                if (!files_.DeleteMailTree(installation_, *directory))
                    reportFailure_();
            }
        }
    }
    return true;
}

void AccountDelete::DropAccount(TDomain& domain, const TUser* user, int32_t position,
                                bool database) {
    const auto it = std::find_if(domain.Accounts.begin(), domain.Accounts.end(),
                                 [user](const auto& u) { return u.get() == user; });
    if (it != domain.Accounts.end())
        domain.Accounts.erase(it);
    for (std::size_t i = 0; i < domain.Accounts.size(); ++i) {
        TUser& u = *domain.Accounts[i];
        u.ListIndex = static_cast<int32_t>(i);
        // Database positions are numbers that never move.
        if (!database && u.Position > position)
            --u.Position;
    }
}

} // namespace kestrova
