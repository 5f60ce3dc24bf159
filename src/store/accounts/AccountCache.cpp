/*
 * Implements the account cache: entries in the suite's byte layout, cache sizing from the
 * settings, the file stamp that validates entries, and TAccountCache itself. Slots live in a
 * vector that grows as entries are first stored, with an unordered map from the joined keys to
 * each slot's position. Every read or change of the slots takes store lock AccountCache, while
 * file system stamps are taken before the lock. A full cache replaces the slot whose last use is
 * oldest.
 */
#include "store/accounts/AccountCache.h"

#include "store/settings/ServerSettings.h"
#include "support/FileSystem.h"
#include "support/LockTable.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <bit>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace kestrova {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// One day is 86400 seconds, so 43200 seconds after the clock's origin gives 0.5.
double SteadyDays() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() / kSecondsPerDay;
}

} // namespace

// --- Entry -------------------------------------------------------------------

TAccountRecord TAccountCacheEntry::Record() const {
    TAccountRecord record;
    std::memcpy(record.Data(), Data() + RecordOffset, AccountRecordSize);
    return record;
}

void TAccountCacheEntry::SetRecord(const TAccountRecord& record) {
    std::memcpy(Data() + RecordOffset, record.Data(), AccountRecordSize);
}

// The double is kept as two 32-bit halves, low half first, at LastUseOffset and LastUseOffset + 4.
// Each half is widened as unsigned so that its sign bit does not spill into the other half.
double TAccountCacheEntry::LastUse() const {
    const uint64_t low = static_cast<uint32_t>(I32(LastUseOffset));
    const uint64_t high = static_cast<uint32_t>(I32(LastUseOffset + 4));
    return std::bit_cast<double>(low | (high << 32));
}

void TAccountCacheEntry::SetLastUse(double days) {
    const auto bits = std::bit_cast<uint64_t>(days);
    SetI32(LastUseOffset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    SetI32(LastUseOffset + 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

// --- Sizing and stamps -------------------------------------------------------

int32_t SizeAccountCache(const TServerSettings& settings) {
    if (settings.AccountStorageType() != 0)
        return 0;
    const int64_t megabytes = settings.Value(SettingsNumber::MemoryModeCache);
    if (megabytes <= 0)
        return 0;
    // For example, 10 MB gives 10 × 1048576 / 8544 = 1227 entries, since integer division drops
    // the remainder; the result is capped at INT32_MAX.
    const int64_t entries = megabytes * 1048576 / AccountCacheBytesPerEntry;
    return entries > INT32_MAX ? INT32_MAX : static_cast<int32_t>(entries);
}

AccountFileStamp StampOfAccountFile(std::string_view path) {
    AccountFileStamp stamp;
    struct stat st {};
    const std::string host = ToHostPath(path);
    // An empty host path, a failed stat, or a path that is not a regular file all give the default
    // stamp, whose exists is false.
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.dateTime = FileStamp(host);
    stamp.size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// --- Cache -------------------------------------------------------------------

TAccountCache::TAccountCache(UsersFileOf usersFileOf, Clock clock)
    : usersFileOf_(std::move(usersFileOf)), clock_(std::move(clock)) {}

int32_t TAccountCache::Capacity() const {
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    return capacity_;
}

int32_t TAccountCache::Used() const {
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    return static_cast<int32_t>(slots_.size());
}

void TAccountCache::Resize(int32_t entries) {
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    entries = entries < 0 ? 0 : entries;
    if (entries == capacity_)
        return;
    capacity_ = entries;
    slots_.clear();
    // A different size drops every slot and returns the vector's memory, since slots are allocated
    // only as entries are stored.
    slots_.shrink_to_fit();
    index_.clear();
}

void TAccountCache::Clear() {
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    slots_.clear();
    index_.clear();
}

void TAccountCache::ForgetDomain(std::string_view domain) {
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    const std::string key2 = LowerCase(domain);
    std::vector<Slot> kept;
    kept.reserve(slots_.size());
    for (Slot& slot : slots_) {
        if (slot.entry.Key2() != key2)
            kept.push_back(std::move(slot));
    }
    slots_ = std::move(kept);
    // Removing slots shifts the positions of the ones kept, so the whole index is rebuilt from the
    // slots that remain.
    index_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i)
        index_[IndexKey(slots_[i].entry.Key1(), slots_[i].entry.Key2())] = i;
}

// The keys are joined by a NUL byte, so ("ab", "c") and ("a", "bc") give different index keys.
std::string TAccountCache::IndexKey(std::string_view key1, std::string_view key2) {
    std::string key(key1);
    key.push_back('\0');
    key += key2;
    return key;
}

double TAccountCache::Now() const {
    const double now = clock_ ? clock_() : SteadyDays();
    // 0 marks a free entry in the suite's layout; never store it for a used one.
    return now == 0.0 ? 1e-12 : now;
}

AccountFileStamp TAccountCache::CurrentStamp(std::string_view domain) const {
    if (!usersFileOf_)
        return {};
    const std::string path = usersFileOf_(domain);
    // Without a lookup function, or with an empty path, the result is the default stamp, which
    // IsValid never accepts in FileStamp mode.
    return path.empty() ? AccountFileStamp{} : StampOfAccountFile(path);
}

bool TAccountCache::IsValid(const Slot& slot, AccountCacheValidation mode, double now,
                            const AccountFileStamp& current) {
    if (mode == AccountCacheValidation::Time) {
        // LastUse and now are in days, and their difference is turned into seconds. A clock that
        // went back gives a negative elapsed time, which counts as invalid.
        const double elapsed = (now - slot.entry.LastUse()) * kSecondsPerDay;
        return elapsed >= 0 && elapsed <= AccountCacheTimeValiditySeconds;
    }
    // A users.cfg that was missing at the store, or is missing now, proves nothing.
    return slot.stamp.exists && current == slot.stamp;
}

std::optional<TAccountRecord> TAccountCache::Lookup(std::string_view localPart,
                                                    std::string_view domain,
                                                    AccountCacheValidation mode) {
    const std::string key1 = LowerCase(localPart);
    const std::string key2 = LowerCase(domain);
    // A key longer than 127 characters cannot fit the entry's field, so it is never found; Store
    // skips such keys in the same way.
    if (key1.size() > AccountCacheKeyCapacity || key2.size() > AccountCacheKeyCapacity)
        return std::nullopt;
    // The file system is asked before the lock is taken.
    const AccountFileStamp current =
        mode == AccountCacheValidation::FileStamp ? CurrentStamp(key2) : AccountFileStamp{};
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    const auto it = index_.find(IndexKey(key1, key2));
    if (it == index_.end())
        return std::nullopt;
    Slot& slot = slots_[it->second];
    const double now = Now();
    if (!IsValid(slot, mode, now, current))
        return std::nullopt;
    // A hit renews the entry's time, so in Time mode a key looked up at least every 30 seconds
    // stays valid.
    slot.entry.SetLastUse(now);
    return slot.entry.Record();
}

void TAccountCache::Store(std::string_view localPart, std::string_view domain,
                          const TAccountRecord& record) {
    const std::string key1 = LowerCase(localPart);
    const std::string key2 = LowerCase(domain);
    if (key1.size() > AccountCacheKeyCapacity || key2.size() > AccountCacheKeyCapacity)
        return;
    // The stamp is taken before the lock: it reads the file system.
    const AccountFileStamp stamp = CurrentStamp(key2);
    auto lock = TakeStoreLock(StoreLock::AccountCache);
    // A cache with no entries stores nothing. This is checked under the lock because Resize
    // changes capacity_ under the same lock.
    if (capacity_ <= 0)
        return;
    const std::string indexKey = IndexKey(key1, key2);
    std::size_t at = 0;
    if (const auto it = index_.find(indexKey); it != index_.end()) {
        at = it->second;
    } else if (slots_.size() < static_cast<std::size_t>(capacity_)) {
        at = slots_.size();
        slots_.emplace_back();
        index_[indexKey] = at;
    } else {
        // The scan looks at every slot for the smallest LastUse, and on a tie the lowest position
        // wins. With times 5, 2, 2 in a cache of capacity 3, slot 1 is replaced.
        at = 0;
        for (std::size_t i = 1; i < slots_.size(); ++i) {
            if (slots_[i].entry.LastUse() < slots_[at].entry.LastUse())
                at = i;
        }
        index_.erase(IndexKey(slots_[at].entry.Key1(), slots_[at].entry.Key2()));
        index_[indexKey] = at;
    }
    Slot& slot = slots_[at];
    slot.entry = TAccountCacheEntry();
    slot.entry.SetKey1(key1);
    slot.entry.SetKey2(key2);
    slot.entry.SetRecord(record);
    // The entry gets the suite's date-time and size, and the slot gets the full stamp, which is
    // the one that FileStamp validation compares.
    slot.entry.SetStamp(stamp.dateTime, stamp.size);
    slot.entry.SetLastUse(Now());
    slot.stamp = stamp;
}

bool TAccountCache::VisitValid(
    AccountCacheValidation mode,
    const std::function<bool(std::string_view, std::string_view, const TAccountRecord&)>& visit) {
    // Each entry is copied out under the lock and visited without it, so a
    // visitor may store into the cache.
    std::map<std::string, AccountFileStamp> stamps; // per domain, taken once per visit
    // The index is checked against the current slot count on each pass, so slots that a visitor
    // adds or that others remove between passes never push a read out of range.
    for (std::size_t i = 0;; ++i) {
        std::optional<Slot> copy;
        {
            auto lock = TakeStoreLock(StoreLock::AccountCache);
            if (i >= slots_.size())
                return false;
            copy = slots_[i];
        }
        AccountFileStamp current;
        if (mode == AccountCacheValidation::FileStamp) {
            const std::string domain = copy->entry.Key2();
            auto found = stamps.find(domain);
            if (found == stamps.end())
                found = stamps.emplace(domain, CurrentStamp(domain)).first;
            current = found->second;
        }
        if (!IsValid(*copy, mode, Now(), current))
            continue;
        if (visit(copy->entry.Key1(), copy->entry.Key2(), copy->entry.Record()))
            return true;
    }
}

} // namespace kestrova
