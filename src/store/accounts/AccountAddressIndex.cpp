/*
 * Keeps an in-process index for each users.cfg, keyed by host path, from the hash of each
 * lower-cased alias item to the records holding it, and answers candidate lookups from it.
 * AddressCandidates stamps the file and reuses the held index only while its stamp still matches.
 * Otherwise it calls Build, which reads only the alias field of each record and rejects a file
 * whose stamp changed during the read. A new index is kept only once the file's change time is
 * older than the quiet period.
 */
#include "store/accounts/AccountAddressIndex.h"

#include "store/accounts/AccountCache.h"
#include "store/accounts/AccountFields.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/KeptByFile.h"
#include "store/accounts/Groups.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

namespace kestrova {

namespace {

// Files whose indexes are kept at once; the one used longest ago goes first.
constexpr std::size_t kMaxIndexes = 64;

uint64_t Hash(std::string_view text) {
    // FNV-1a, 64 bits: a collision only adds a candidate, which is checked.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

struct ItemEntry {
    uint64_t itemHash = 0;
    AddressCandidate candidate;
};

struct Index {
    AccountFileStamp stamp;
    std::vector<ItemEntry> items;               // sorted by item hash, then position
    std::vector<AddressCandidate> groupHolders; // records with a group reference
};

// A function-local static: it is created on first use and shared by every lookup in the process.
KeptByFile<Index, kMaxIndexes>& Table() {
    static KeptByFile<Index, kMaxIndexes> table;
    return table;
}

std::atomic<uint64_t> gBuilds{0};
// A file written less than quietNs before the index is built may be written
// again within the same tick of the clock that stamps it.
std::atomic<int64_t> gQuietNs{AddressIndexTuning{}.quietNs};
std::atomic<bool> gCompareTimes{true};

// With compareTimes off, all times are ignored, and only existence, device, inode and size must
// match.
bool SameFile(const AccountFileStamp& a, const AccountFileStamp& b) {
    if (gCompareTimes.load(std::memory_order_relaxed))
        return a == b;
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the alias field of every record. Nothing when the file cannot be read
// whole or changed while it was read.
std::shared_ptr<Index> Build(std::string_view path, const AccountFileStamp& before) {
    AccountFileReader reader;
    if (!reader.Open(path))
        return nullptr;
    namespace C = AccountFieldDef::Common;
    const RecordFileReader::ByteRange aliasField[] = {{C::Alias.offset, C::Alias.capacity + 1}};
    auto index = std::make_shared<Index>();
    index->items.reserve(static_cast<std::size_t>(reader.Count()) * 2);
    TAccountRecord record;
    while (true) {
        const int32_t position = reader.NextIndex();
        if (!reader.ReadNextFields(record.Bytes(), aliasField))
            break;
        const std::string aliases = record.Alias();
        const AddressCandidate candidate{position, AliasFieldHash(aliases)};
        bool holdsGroup = false;
        // Each ';'-separated item is lower-cased and indexed on its own: aliases "a;B" add two
        // entries, for "a" and "b", both pointing at the same candidate.
        for (std::string& item : SplitList(aliases, ';')) {
            item = LowerCase(item);
            if (IsGroupReference(item))
                holdsGroup = true;
            index->items.push_back(ItemEntry{Hash(item), candidate});
        }
        if (holdsGroup)
            index->groupHolders.push_back(candidate);
    }
    // A failed read, or a stamp that differs from the one taken before the build, means the index
    // may not match the file, so no index is returned.
    if (reader.Failed())
        return nullptr;
    if (!SameFile(StampOfAccountFile(path), before))
        return nullptr;
    // Sorting by hash lets lookups binary-search, and the position tie-break keeps the entries of
    // one hash in file order.
    std::sort(index->items.begin(), index->items.end(), [](const ItemEntry& a, const ItemEntry& b) {
        return a.itemHash != b.itemHash ? a.itemHash < b.itemHash
                                        : a.candidate.position < b.candidate.position;
    });
    index->stamp = before;
    gBuilds.fetch_add(1, std::memory_order_relaxed);
    return index;
}

} // namespace

// Uses the same Hash as the item index, so a caller's hash of a record's alias text can be
// compared with the aliasHash kept in that record's candidate.
uint64_t AliasFieldHash(std::string_view aliasText) {
    return Hash(aliasText);
}

std::optional<std::vector<AddressCandidate>>
AddressCandidates(std::string_view path, const std::vector<std::string>& items,
                  AccountFileStamp* stamp) {
    const std::string hostPath = ToHostPath(path);
    const AccountFileStamp now = StampOfAccountFile(path);
    if (!now.exists)
        return std::nullopt;
    std::shared_ptr<const Index> index = Table().Find(hostPath);
    // The index is rebuilt when none is held or when the file's stamp has moved since the held one
    // was built.
    if (!index || !SameFile(index->stamp, now)) {
        std::shared_ptr<Index> built = Build(path, now);
        if (!built) {
            // A failed build also drops any older index, so a stale one is not found by the next
            // call.
            Table().Forget(hostPath);
            return std::nullopt;
        }
        // With the default quiet period of 2 s, a file changed 0.5 s ago gets an index used for
        // this call only, while one changed 3 s ago gets an index that is kept.
        if (NowNs() - now.changedNs >= gQuietNs.load(std::memory_order_relaxed))
            Table().Keep(hostPath, built);
        else
            Table().Forget(hostPath);
        index = std::move(built);
    }
    if (stamp)
        *stamp = index->stamp;
    // Group holders start every result, since they can match any address.
    std::vector<AddressCandidate> found = index->groupHolders;
    for (const std::string& item : items) {
        const uint64_t h = Hash(item);
        auto at =
            std::lower_bound(index->items.begin(), index->items.end(), h,
                             [](const ItemEntry& e, uint64_t value) { return e.itemHash < value; });
        for (; at != index->items.end() && at->itemHash == h; ++at)
            found.push_back(at->candidate);
    }
    std::sort(found.begin(), found.end(), [](const AddressCandidate& a, const AddressCandidate& b) {
        return a.position < b.position;
    });
    // Sorting by position and then dropping neighbours with equal positions leaves each record
    // once, in file order, even when several items or a group reference found it.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const AddressCandidate& a, const AddressCandidate& b) {
                                return a.position == b.position;
                            }),
                found.end());
    return found;
}

bool IndexedFileUnchanged(std::string_view path, const AccountFileStamp& indexed) {
    return SameFile(StampOfAccountFile(path), indexed);
}

void ForgetAddressIndex(std::string_view path) {
    Table().Forget(ToHostPath(path));
}

void SetAddressIndexTuning(const AddressIndexTuning& tuning) {
    gQuietNs.store(tuning.quietNs, std::memory_order_relaxed);
    gCompareTimes.store(tuning.compareTimes, std::memory_order_relaxed);
}

uint64_t AddressIndexBuilds() {
    return gBuilds.load(std::memory_order_relaxed);
}

} // namespace kestrova
