#include "store/accounts/AccountFileIntent.h"

#include "store/accounts/AccountOperationsShared.h"
#include "store/domains/DomainDatabase.h"
#include "store/history/StoreJournal.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"

namespace kestrova {

using namespace accountops;

AccountFileIntent::AccountFileIntent(Installation& installation, std::string_view domain,
                                     std::string_view file)
    : installation_(installation), domain_(domain), file_(file) {}

AccountFileIntent::~AccountFileIntent() {
    if (Covers())
        Rollback();
}

Status AccountFileIntent::Begin() {
    if (Status locked = LockInstallation(installation_.Paths(), lock_); !locked)
        return locked;
    if (UsesAccountDatabase(installation_))
        return Status::Ok();
    const std::string& configDir = installation_.Paths().ConfigDir;
    const auto users = UsersFileOf(installation_, domain_);
    if (!users) {
        lock_.Release();
        return users.status();
    }
    const auto usersBelow = JournalRelativePath(configDir, *users);
    const auto fileBelow = JournalRelativePath(configDir, file_);
    // A file the intent cannot name (a list file elsewhere on the disk): the
    // two writes go in order under the lock, as in the database storage.
    if (!usersBelow || !fileBelow)
        return Status::Ok();
    intent_.emplace(configDir, "account saved with its file");
    // The record is rewritten where it lies: its file is kept as a copy.
    intent_->KeepsCopy(*usersBelow);
    intent_->Keeps(*fileBelow);
    if (Status begun = intent_->Begin(); !begun) {
        intent_.reset();
        lock_.Release();
        return begun;
    }
    return Status::Ok();
}

Status AccountFileIntent::Commit() {
    Status committed = Status::Ok();
    if (Covers())
        committed = intent_->Commit();
    // A failed commit is undone as the intent ends.
    intent_.reset();
    if (!committed)
        installation_.AccountCache().ForgetDomain(domain_);
    lock_.Release();
    return committed;
}

void AccountFileIntent::Rollback() {
    if (Covers()) {
        intent_->Rollback();
        // The records read before the undo are not the domain's any more.
        installation_.AccountCache().ForgetDomain(domain_);
    }
    intent_.reset();
    lock_.Release();
}

} // namespace kestrova
