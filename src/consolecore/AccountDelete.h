#pragma once
// The Accounts section's deletes, in their order: a domain (its remote
// accounts first, then the table and its files, then the mail folder) and an
// account (the store, then its mailbox folder). The section asks the question,
// then calls these and drops the tree nodes when they say the entry is gone.

#include "consolecore/AccountNodes.h"
#include "support/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Installation;
class SettingsSession;
class StoreAccess;
class ConfigFileAccess;

// What the delete question says below its path line: what goes (the
// account's address, or the domain and how many accounts it holds) and what
// happens to the mail on disk with "Delete the directory" ticked or not.
struct DeleteQuestionDetail {
    std::string Text;
    // True when Yes would delete mail directories: the question then makes
    // "&No" its default button for a domain.
    bool RemovesMail = false;
};

// `mailDirectorySet`: the installation's mail directory is set, so a ticked
// "Delete the directory" has something to delete.
DeleteQuestionDetail DomainDeleteDetail(std::string_view domain, int32_t accounts,
                                        bool mailDirectorySet, bool deleteDirectory);
DeleteQuestionDetail AccountDeleteDetail(const TAccountRecord& record, std::string_view domain,
                                         bool mailDirectorySet, bool deleteDirectory);
// A remote account has no directory of its own: the detail names it and what stops.
DeleteQuestionDetail RemoteAccountDeleteDetail(const TRemoteAccountRecord& record);

class AccountDelete {
public:
    AccountDelete(Installation& installation, SettingsSession& session, StoreAccess& store,
                  ConfigFileAccess& files, std::function<void()> reportFailure,
                  std::function<void(const Status&)> writeFailed);

    // Deletes the domain at `index` with its remote accounts (they leave
    // `remoteAccounts`, whose positions are renumbered) and, when asked, its
    // mail folder. True when the domain left the table; false when the
    // settings-file question, the store or the settings save stopped it.
    bool DeleteDomain(int32_t index, std::vector<std::unique_ptr<TRemoteAccount>>& remoteAccounts,
                      bool deleteDirectory);

    // Deletes `user` of `domain` from the store and, when asked, its mailbox
    // folder. True when the account is gone; the caller drops its node, then
    // calls DropAccount.
    bool DeleteAccount(TDomain& domain, const TUser& user, bool deleteDirectory);

    // Takes the deleted account at `position` out of the domain's list and
    // moves the file positions behind it up (database positions never move).
    static void DropAccount(TDomain& domain, const TUser* user, int32_t position, bool database);

private:
    Installation& installation_;
    SettingsSession& session_;
    StoreAccess& store_;
    ConfigFileAccess& files_;
    std::function<void()> reportFailure_;
    std::function<void(const Status&)> writeFailed_;
};

} // namespace kestrova
