#include "store/accounts/MailboxClashIndex.h"

#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/accounts/Groups.h"
#include "store/domains/DomainDatabase.h"
#include "store/install/Installation.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <sys/stat.h>

namespace kestrova {

using namespace accountops;

bool MailboxClashIndex::FileState::operator==(const FileState& other) const {
    if (present != other.present)
        return false;
    if (!present)
        return true;
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

MailboxClashIndex::MailboxClashIndex(Installation& installation, int32_t domainIndex)
    : installation_(installation), domainIndex_(domainIndex) {}

// The file as the reader will open it: through a symbolic link, the file it
// names. `path` is in the stored form UsersFilePath gives.
MailboxClashIndex::FileState MailboxClashIndex::StateOf(const std::string& path) {
    FileState state;
    struct stat info {};
    if (::stat(ToHostPath(path).c_str(), &info) != 0)
        return state;
    state.present = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    return state;
}

Status MailboxClashIndex::Build() {
    if (UsesAccountDatabase(installation_)) {
        passThrough_ = true;
        built_ = true;
        return Status::Ok();
    }
    auto own = DomainAt(installation_, domainIndex_);
    if (!own)
        return own.status();
    // The domains MailboxPasswordClash visits, in the same order.
    const auto ownBindings = BindingItems(installation_, domainIndex_);
    const int32_t count = installation_.Domains().Count();
    for (int32_t i = 0; i < count; ++i) {
        if (!ownBindings.empty() && i != domainIndex_ &&
            !SharesAddress(ownBindings, BindingItems(installation_, i)))
            continue;
        DomainPart part;
        part.index = i;
        part.name = installation_.Domains().GetDomainName(i);
        domains_.push_back(std::move(part));
    }
    for (DomainPart& part : domains_)
        ReadDomain(part);
    built_ = true;
    return Status::Ok();
}

// Reads one domain's User accounts with a password. The state is taken before
// the file is read: a write during the read leaves a state that no longer
// matches, so the next Refresh() reads the domain again.
void MailboxClashIndex::ReadDomain(DomainPart& part) {
    part.status = Status::Ok();
    auto path = UsersFileOf(installation_, part.name);
    if (!path) {
        part.status = path.status();
        return;
    }
    part.path = *path;
    part.state = StateOf(part.path);
    const bool own = part.index == domainIndex_;
    auto read = ScanDomain(installation_, part.name, [&](const TAccountRecord& record, int32_t) {
        if (record.Kind() != AccountKindCode::User)
            return false;
        const auto user = record.User();
        if (user.Password().empty())
            return false;
        Entry entry;
        entry.password = user.Password();
        if (own)
            entry.aliases = record.Alias();
        entry.domain = part.index;
        byMailbox_[LowerCase(user.Username())].push_back(std::move(entry));
        return false;
    });
    // The accounts read before a damaged record stay: the scan would have met
    // them before it failed.
    if (!read)
        part.status = read.status();
}

void MailboxClashIndex::Forget(int32_t domain) {
    for (auto it = byMailbox_.begin(); it != byMailbox_.end();) {
        auto& entries = it->second;
        std::erase_if(entries, [&](const Entry& e) { return e.domain == domain && !e.added; });
        it = entries.empty() ? byMailbox_.erase(it) : std::next(it);
    }
}

StoreResult<bool> MailboxClashIndex::Clash(std::string_view user, std::string_view password,
                                           std::string_view aliases) {
    // Only logins by mailbox name alone can be confused.
    if (SettingOn(installation_, SettingsNumber::EmailLogin) || password.empty())
        return false;
    if (!built_) {
        if (Status built = Build(); !built)
            return built;
    }
    if (passThrough_)
        return MailboxPasswordClash(installation_, user, password, aliases, domainIndex_);

    std::vector<int32_t> clashing;
    if (const auto found = byMailbox_.find(LowerCase(user)); found != byMailbox_.end()) {
        for (const Entry& entry : found->second) {
            if (entry.password != password)
                continue;
            if (entry.domain == domainIndex_ && AliasMatches(aliases, entry.aliases, nullptr))
                continue; // the account itself
            clashing.push_back(entry.domain);
        }
    }
    // The domains in the order the scan meets them: a clash in a domain before
    // an unreadable one is still a clash, and an unreadable one before any
    // clash is the answer.
    for (const DomainPart& part : domains_) {
        if (std::find(clashing.begin(), clashing.end(), part.index) != clashing.end())
            return true;
        if (!part.status)
            return part.status;
    }
    return false;
}

void MailboxClashIndex::Add(const TAccountRecord& record) {
    if (record.Kind() != AccountKindCode::User)
        return;
    const auto user = record.User();
    if (user.Password().empty())
        return;
    Entry entry;
    entry.password = user.Password();
    entry.aliases = record.Alias();
    entry.domain = domainIndex_;
    entry.added = true;
    byMailbox_[LowerCase(user.Username())].push_back(std::move(entry));
}

StoreResult<bool> MailboxClashIndex::Refresh() {
    if (!built_ || passThrough_)
        return false;
    bool changed = false;
    for (DomainPart& part : domains_) {
        if (!part.path.empty() && StateOf(part.path) == part.state)
            continue;
        if (part.path.empty() && !part.status)
            continue; // a name that cannot name a file stays that way
        Forget(part.index);
        ReadDomain(part);
        changed = true;
    }
    return changed;
}

} // namespace kestrova
