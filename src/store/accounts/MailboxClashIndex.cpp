#include "store/accounts/MailboxClashIndex.h"

#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperationsShared.h"
#include "store/accounts/Groups.h"
#include "store/domains/DomainDatabase.h"
#include "store/install/Installation.h"
#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/MappedFile.h"
#include "support/PathForm.h"
#include "support/ReadAt.h"
#include "support/Strings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

using namespace accountops;

namespace {

// Unscrambles into `record` what its accessors read of a field (the kind
// byte; a text's length byte and as many bytes as the text has), leaving the
// rest of the record alone: a users.cfg is mostly bytes the check never reads.
// The key records are scrambled with, as ScrambleRecord applies it from a
// record's first byte: what it makes of sixteen zero bytes.
const std::array<uint8_t, 16>& RecordKey() {
    static const std::array<uint8_t, 16> key = [] {
        std::array<uint8_t, 16> bytes{};
        (void)ScrambleRecord(bytes.data(), bytes.size(), 0);
        return bytes;
    }();
    return key;
}

void TakeByte(TAccountRecord& record, const uint8_t* stored, std::size_t offset) {
    record.Bytes()[offset] = stored[offset] ^ RecordKey()[offset % 16];
}
void TakeText(TAccountRecord& record, const uint8_t* stored, const AccountField& field) {
    TakeByte(record, stored, field.offset);
    const std::size_t length = std::min<std::size_t>(record.Bytes()[field.offset], field.capacity);
    const std::array<uint8_t, 16>& key = RecordKey();
    uint8_t* out = record.Bytes().data();
    for (std::size_t i = field.offset + 1; i <= field.offset + length; ++i)
        out[i] = stored[i] ^ key[i % 16];
}

// The fields the check reads of one stored record, unscrambled into
// `record`; whether it is a User account. Copies bytes only, so it may run on
// a mapped file under MappedFile::Guarded.
bool TakeChecked(const uint8_t* stored, TAccountRecord& record, bool withAliases) {
    TakeByte(record, stored, AccountFieldDef::Common::Kind.offset);
    if (record.Kind() != AccountKindCode::User)
        return false;
    TakeText(record, stored, AccountFieldDef::User::Password);
    TakeText(record, stored, AccountFieldDef::User::Username);
    if (withAliases)
        TakeText(record, stored, AccountFieldDef::Common::Alias);
    return true;
}

// Records taken from a users.cfg in one go.
constexpr int32_t kRecordsPerRead = 128;

// A users.cfg read as AccountFileReader reads it (a regular file, its whole
// records as they were when it was opened, a trailing part of one ignored),
// taking of each record only the fields the check reads. The file is mapped,
// so the bytes the check skips (most of each record) are never copied; where
// it cannot be mapped it is read many records at a time.
class StoredRecords {
public:
    ~StoredRecords() {
        mapping_.Unmap();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open(const std::string& hostPath) {
        fd_ = OpenRegularFile(hostPath); // never waits on a pipe placed there
        if (fd_ < 0)
            return false;
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        const auto records = static_cast<uint64_t>(info.st_size) / AccountRecordSize;
        count_ = records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
        (void)RecordKey(); // made before any guarded read
        mapped_ =
            count_ > 0 && mapping_.Map(fd_, static_cast<std::size_t>(count_) * AccountRecordSize);
        return true;
    }
    // The fields of the next records into `records` (kRecordsPerRead of
    // them), `users[r]` telling whether record r is a User account; how many
    // were taken. Where a record cannot be read (the file was cut short or an
    // I/O error), the records before it come back and Next() is that record,
    // as with AccountFileReader. 0 at the end or after a failure.
    int32_t Take(std::vector<TAccountRecord>& records, std::vector<uint8_t>& users,
                 bool withAliases) {
        if (failed_ || next_ >= count_)
            return 0;
        const int32_t want = std::min(kRecordsPerRead, count_ - next_);
        const int32_t first = next_;
        if (mapped_) {
            volatile int32_t done = 0;
            const bool whole = mapping_.Guarded([&](const uint8_t* data) {
                for (int32_t r = 0; r < want; r = done) {
                    const std::size_t at = static_cast<std::size_t>(first + r) * AccountRecordSize;
                    users[static_cast<std::size_t>(r)] =
                        TakeChecked(data + at, records[static_cast<std::size_t>(r)], withAliases)
                            ? 1
                            : 0;
                    done = r + 1;
                }
            });
            next_ = first + done;
            failed_ = !whole;
            return done;
        }
        const int32_t got = Read(want);
        for (int32_t r = 0; r < got; ++r) {
            const auto index = static_cast<std::size_t>(r);
            users[index] =
                TakeChecked(buffer_.data() + index * AccountRecordSize, records[index], withAliases)
                    ? 1
                    : 0;
        }
        return got;
    }
    bool Failed() const { return failed_; }
    int32_t Next() const { return next_; }

private:
    // `want` records into buffer_; a bulk read that fails is retried record by
    // record.
    int32_t Read(int32_t want) {
        buffer_.resize(static_cast<std::size_t>(want) * AccountRecordSize);
        const auto at = [&](int32_t index) {
            return static_cast<uint64_t>(index) * AccountRecordSize;
        };
        if (ReadAt(fd_, at(next_), buffer_.data(), buffer_.size())) {
            next_ += want;
            return want;
        }
        int32_t got = 0;
        for (; got < want; ++got, ++next_) {
            if (!ReadAt(fd_, at(next_),
                        buffer_.data() + static_cast<std::size_t>(got) * AccountRecordSize,
                        AccountRecordSize)) {
                failed_ = true;
                break;
            }
        }
        return got;
    }

    int fd_ = -1;
    MappedFile mapping_;
    bool mapped_ = false;
    std::vector<uint8_t> buffer_;
    int32_t count_ = 0;
    int32_t next_ = 0;
    bool failed_ = false;
};

} // namespace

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

uint64_t MailboxClashIndex::KeyOf(std::string_view lowerUser, std::string_view password) {
    const uint64_t user = std::hash<std::string_view>{}(lowerUser);
    const uint64_t secret = std::hash<std::string_view>{}(password);
    return user ^ (secret + 0x9E3779B97F4A7C15ull + (user << 6) + (user >> 2));
}

std::string_view MailboxClashIndex::TextOf(std::size_t offset, uint32_t length) const {
    return std::string_view(text_).substr(offset, length);
}

void MailboxClashIndex::Insert(const TAccountRecord& record, int32_t domain, bool withAliases,
                               bool added) {
    const auto user = record.User();
    const std::string password = user.Password();
    if (password.empty())
        return; // no login by mailbox name alone to confuse
    const std::string lower = LowerCase(user.Username());
    Entry entry;
    entry.key = KeyOf(lower, password);
    entry.user = text_.size();
    entry.userLength = static_cast<uint32_t>(lower.size());
    text_ += lower;
    entry.password = text_.size();
    entry.passwordLength = static_cast<uint32_t>(password.size());
    text_ += password;
    if (withAliases) {
        const std::string aliases = record.Alias();
        entry.aliases = text_.size();
        entry.aliasesLength = static_cast<uint32_t>(aliases.size());
        text_ += aliases;
    }
    entry.domain = domain;
    if (added)
        added_.emplace(entry.key, entry);
    else
        entries_.push_back(entry);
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
    // Room for every record of the files at once, so the tables are not
    // copied as they grow.
    uint64_t records = 0;
    for (const DomainPart& part : domains_) {
        if (const auto path = UsersFileOf(installation_, part.name)) {
            const FileState state = StateOf(*path);
            records += state.present ? static_cast<uint64_t>(state.size) / AccountRecordSize : 0;
        }
    }
    entries_.reserve(static_cast<std::size_t>(std::min<uint64_t>(records, 1u << 24)));
    text_.reserve(static_cast<std::size_t>(std::min<uint64_t>(records * 24, 1u << 28)));
    for (DomainPart& part : domains_)
        ReadDomain(part);
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    built_ = true;
    return Status::Ok();
}

// Reads one domain's User accounts with a password, as ScanDomain would visit
// them. The state is taken before the file is read: a write during the read
// leaves a state that no longer matches, so the next Refresh() reads the
// domain again.
void MailboxClashIndex::ReadDomain(DomainPart& part) {
    part.status = Status::Ok();
    auto path = UsersFileOf(installation_, part.name);
    if (!path) {
        part.status = path.status();
        return;
    }
    part.path = *path;
    part.state = StateOf(part.path);
    StoredRecords reader;
    if (!reader.Open(ToHostPath(part.path))) {
        if (PathExists(part.path))
            part.status = Status::Failure("cannot read " + ToHostPath(part.path));
        return; // a domain without the file has no accounts
    }
    const bool own = part.index == domainIndex_;
    std::vector<TAccountRecord> records(kRecordsPerRead);
    std::vector<uint8_t> users(kRecordsPerRead);
    while (const int32_t got = reader.Take(records, users, own)) {
        for (int32_t r = 0; r < got; ++r) {
            if (users[static_cast<std::size_t>(r)] != 0)
                Insert(records[static_cast<std::size_t>(r)], part.index, own, false);
        }
    }
    // The accounts read before a damaged record stay: the scan would have met
    // them before it failed.
    if (reader.Failed())
        part.status = Status::Failure("cannot read " + ToHostPath(part.path) + " at record " +
                                      std::to_string(reader.Next()));
}

void MailboxClashIndex::Forget(int32_t domain) {
    std::erase_if(entries_, [&](const Entry& e) { return e.domain == domain; });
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

    const std::string lower = LowerCase(user);
    const uint64_t key = KeyOf(lower, password);
    const auto [from, to] =
        std::equal_range(entries_.begin(), entries_.end(), Entry{key},
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<int32_t> clashing;
    const auto consider = [&](const Entry& entry) {
        if (TextOf(entry.user, entry.userLength) != lower ||
            TextOf(entry.password, entry.passwordLength) != password)
            return;
        if (entry.domain == domainIndex_ &&
            AliasMatches(aliases, TextOf(entry.aliases, entry.aliasesLength), nullptr))
            return; // the account itself
        clashing.push_back(entry.domain);
    };
    for (auto it = from; it != to; ++it)
        consider(*it);
    const auto [first, last] = added_.equal_range(key);
    for (auto it = first; it != last; ++it)
        consider(it->second);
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
    if (record.Kind() == AccountKindCode::User)
        Insert(record, domainIndex_, true, true);
}

StoreResult<bool> MailboxClashIndex::Refresh() {
    if (!built_ || passThrough_)
        return false;
    bool changed = false;
    for (DomainPart& part : domains_) {
        if (part.path.empty() && !part.status)
            continue; // a name that cannot name a file stays that way
        if (StateOf(part.path) == part.state)
            continue;
        Forget(part.index);
        ReadDomain(part);
        changed = true;
    }
    if (changed)
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return changed;
}

} // namespace kestrova
