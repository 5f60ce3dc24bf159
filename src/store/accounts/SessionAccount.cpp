#include "store/accounts/SessionAccount.h"

#include "store/accounts/AccountFile.h"
#include "store/domains/DomainDatabase.h"
#include "store/install/Installation.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <sys/stat.h>

namespace kestrova {

namespace {

// A file's times have the resolution of the kernel's clock tick: a change
// made within the same tick as the one seen leaves size and times as they
// were. A generation is trusted only once its file is this much older than
// the look.
constexpr long kRacyNanoseconds = 1000000000L;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void Mix(uint64_t& hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    hash ^= 0xff; // a separator no text byte can fake in the same position
    hash *= 1099511628211ull;
}

} // namespace

bool SessionAccount::Generation::operator==(const Generation& other) const {
    return valid && other.valid && device == other.device && inode == other.inode &&
           size == other.size && SameTime(modified, other.modified) &&
           SameTime(changed, other.changed);
}

uint64_t SessionAccount::Fingerprint(const TAccountRecord& record) {
    uint64_t hash = 14695981039346656037ull;
    Mix(hash, record.Alias());
    Mix(hash, record.User().Password());
    const char type = static_cast<char>(record.User().Type());
    Mix(hash, std::string_view(&type, 1));
    return hash;
}

void SessionAccount::Take(const Installation& installation, const AuthenticatedAccount& account) {
    taken_ = true;
    domain_ = account.domain;
    address_ = account.record.FirstAlias() + "@" + account.domain;
    fingerprint_ = Fingerprint(account.record);
    usersFile_.clear();
    if (!UsesAccountDatabase(installation)) {
        if (const auto path = UsersFilePath(installation.Paths().ConfigDir, account.domain))
            usersFile_ = ToHostPath(*path);
    }
    // The log-in read the file just now; the first command looks again.
    seen_ = Generation{};
    position_ = -1;
}

SessionAccount::Generation SessionAccount::Look() const {
    Generation now;
    struct stat info {};
    if (usersFile_.empty() || ::stat(usersFile_.c_str(), &info) != 0)
        return now;
    timespec clock{};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    const auto nanos = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    if (nanos(clock) - std::max(nanos(info.st_mtim), nanos(info.st_ctim)) < kRacyNanoseconds)
        return now;
    now.valid = true;
    now.device = info.st_dev;
    now.inode = info.st_ino;
    now.size = info.st_size;
    now.modified = info.st_mtim;
    now.changed = info.st_ctim;
    return now;
}

bool SessionAccount::StillAdministrator(Installation& installation, std::string& why) {
    if (!taken_) {
        why = "no account logged in";
        return false;
    }
    const Generation now = Look();
    if (now == seen_)
        return true;
    const auto judge = [&](const TAccountRecord& record) {
        if (record.User().Type() != UserType::Administrator)
            why = "the account is no administrator any more";
        else if (Fingerprint(record) != fingerprint_)
            why = "the account's password or aliases changed";
        else
            return true;
        return false;
    };
    if (usersFile_.empty()) {
        // The database: the account as the store finds it by its address.
        const auto found = FindAccount(installation, address_, false);
        if (!found.ok()) {
            why = "the account could not be read: " + found.status().message();
            return false;
        }
        const std::optional<FoundAccount>& account = found.value();
        if (!account || !SameText(account->domain, domain_)) {
            why = "the account was deleted";
            return false;
        }
        return judge(account->record);
    }
    // The file: the record where the account was last seen, else the first
    // record that is the same account (or one with its first alias, to say
    // what became of it).
    TAccountRecord record;
    if (position_ >= 0 && ReadAccountRecord(usersFile_, position_, record) &&
        Fingerprint(record) == fingerprint_ && record.User().Type() == UserType::Administrator) {
        seen_ = now;
        return true;
    }
    AccountFileReader reader;
    if (!reader.Open(usersFile_)) {
        why = "the account was deleted";
        return false;
    }
    std::optional<TAccountRecord> namesake;
    const std::string alias = address_.substr(0, address_.rfind('@'));
    while (reader.Next(record)) {
        const int32_t index = reader.NextIndex() - 1;
        if (Fingerprint(record) == fingerprint_ && record.User().Type() == UserType::Administrator) {
            position_ = index;
            seen_ = now;
            return true;
        }
        if (!namesake && SameText(record.FirstAlias(), alias))
            namesake = record;
    }
    if (reader.Failed()) {
        why = "the account could not be read";
        return false;
    }
    if (!namesake) {
        why = "the account was deleted";
        return false;
    }
    (void)judge(*namesake);
    if (why.empty())
        why = "the account's password or aliases changed";
    return false;
}

} // namespace kestrova
