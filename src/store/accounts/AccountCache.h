#pragma once
// TAccountCache: recently found account records, so that a login or a lookup
// by address need not scan users.cfg each time.
//
// Each entry holds two keys (the lower-cased local part and domain), the
// record, the time of its last use and the stamp of the domain's users.cfg
// when it was stored (TAccountCacheEntry, 3120 bytes). An entry is valid in
// file-stamp mode while users.cfg still has that stamp, in time mode while it
// was used within the last 30 seconds.
//
// The cache starts with no entries, and then every lookup misses and every
// store does nothing; SizeAccountCache gives the size the settings ask for.
// Entries are allocated as they are first filled, so a large configured size
// costs memory only when that many accounts are looked up.
//
// Stores and lookups run under store lock 4 (a lookup copies a whole record
// and renews the entry's time, which must not meet a store half-way).

#include "store/accounts/AccountRecord.h"
#include "support/ByteRecord.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrova {

class TServerSettings;

constexpr std::size_t AccountCacheEntrySize = 3120;
// The size of the cache is the configured memory divided by this many bytes.
constexpr int64_t AccountCacheBytesPerEntry = 8544;
constexpr double AccountCacheTimeValiditySeconds = 30.0;
// Longest key the entry layout holds; longer keys are never cached.
constexpr std::size_t AccountCacheKeyCapacity = 127;

// One entry in the layout the suite uses.
class TAccountCacheEntry : public ByteRecord<AccountCacheEntrySize> {
public:
    static constexpr uint32_t Key1Offset = 0;
    static constexpr uint32_t Key2Offset = 128;
    static constexpr uint32_t RecordOffset = 256;
    static constexpr uint32_t LastUseOffset = 3104;
    static constexpr uint32_t StampDateTimeOffset = 3112;
    static constexpr uint32_t StampSizeOffset = 3116;

    std::string Key1() const { return Text(Key1Offset, AccountCacheKeyCapacity); }
    void SetKey1(std::string_view v) { SetText(Key1Offset, AccountCacheKeyCapacity, v); }
    std::string Key2() const { return Text(Key2Offset, AccountCacheKeyCapacity); }
    void SetKey2(std::string_view v) { SetText(Key2Offset, AccountCacheKeyCapacity, v); }
    TAccountRecord Record() const;
    void SetRecord(const TAccountRecord& record);
    double LastUse() const;
    void SetLastUse(double days);
    int32_t StampDateTime() const { return I32(StampDateTimeOffset); }
    int32_t StampSize() const { return I32(StampSizeOffset); }
    void SetStamp(int32_t dateTime, int32_t size) {
        SetI32(StampDateTimeOffset, dateTime);
        SetI32(StampSizeOffset, size);
    }
};
static_assert(sizeof(TAccountCacheEntry) == AccountCacheEntrySize);

enum class AccountCacheValidation {
    FileStamp, // valid while the domain's users.cfg keeps the stamp it had at the store
    Time,      // valid while used within the last 30 seconds
};

// The number of entries the settings ask for: with the Professional Memory
// File System storage type (0) and a Memory Mode Cache of MB > 0,
// MB × 1048576 / 8544; otherwise 0.
int32_t SizeAccountCache(const TServerSettings& settings);

// The stamp of a users.cfg as the cache compares it: the suite's DOS date-time
// and size, and this machine's finer identity of the file (modification and
// change time in nanoseconds, inode). A DOS stamp has two-second steps and an
// in-place save keeps the size, so the stamp alone would keep serving a record
// changed twice within two seconds; the finer identity catches that.
struct AccountFileStamp {
    int32_t dateTime = 0;
    int32_t size = 0;
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    friend bool operator==(const AccountFileStamp&, const AccountFileStamp&) = default;
};
AccountFileStamp StampOfAccountFile(std::string_view path);

class TAccountCache {
public:
    // users.cfg of a domain (stored or host path); empty when the domain is
    // not known.
    using UsersFileOf = std::function<std::string(std::string_view domain)>;
    // Now, in days (any fixed origin; only differences matter).
    using Clock = std::function<double()>;

    // `usersFileOf` finds the file whose stamp validates entries; `clock`
    // defaults to a monotonic clock, so changes of the wall clock neither
    // revive nor expire entries.
    explicit TAccountCache(UsersFileOf usersFileOf, Clock clock = {});

    int32_t Capacity() const;
    int32_t Used() const;

    // Sets the number of entries. A different size frees every entry; the same
    // size keeps them.
    void Resize(int32_t entries);
    // Frees every entry.
    void Clear();
    // Frees the entries of one domain (after the store changed its users.cfg).
    void ForgetDomain(std::string_view domain);

    // The record stored under the keys (compared lower-cased), when its entry
    // is valid in that mode; a valid entry's time of last use becomes now.
    [[nodiscard]] std::optional<TAccountRecord>
    Lookup(std::string_view localPart, std::string_view domain, AccountCacheValidation mode);

    // Stores the record under the keys: into the entry with the same keys, else
    // a free entry, else the entry used longest ago. Does nothing without
    // entries or with a key longer than 127 characters.
    void Store(std::string_view localPart, std::string_view domain, const TAccountRecord& record);

    // Calls `visit` with every valid entry in order until it returns true
    // (the login tries every cached record whose users.cfg is unchanged).
    // Visiting does not renew the entries' time. Returns whether a visit
    // returned true.
    bool VisitValid(AccountCacheValidation mode,
                    const std::function<bool(std::string_view localPart, std::string_view domain,
                                             const TAccountRecord& record)>& visit);

private:
    struct Slot {
        TAccountCacheEntry entry;
        AccountFileStamp stamp;
    };
    static bool IsValid(const Slot& slot, AccountCacheValidation mode, double now,
                        const AccountFileStamp& current);
    static std::string IndexKey(std::string_view key1, std::string_view key2);
    AccountFileStamp CurrentStamp(std::string_view domain) const;
    double Now() const;

    UsersFileOf usersFileOf_;
    Clock clock_;
    int32_t capacity_ = 0;
    std::vector<Slot> slots_; // the used entries, in order; free entries are not allocated
    std::unordered_map<std::string, std::size_t> index_;
};

} // namespace kestrova
