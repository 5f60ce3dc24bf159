#include "store/accounts/AliasOrderIndex.h"

#include "store/accounts/AccountFields.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/KeptByFile.h"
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

// Files whose orders are kept at once; the one used longest ago goes first.
constexpr std::size_t kMaxOrders = 16;
// Reads of a file that keeps changing under the reader before giving up.
constexpr int kReadAttempts = 3;

// One record in the order: its folded and its stored alias live in the
// order's text arena, one after the other.
struct Entry {
    uint32_t text = 0;         // offset of the folded key in the arena
    uint16_t keyLength = 0;    // length of the folded key
    uint16_t storedLength = 0; // length of the stored alias after it
    int32_t position = 0;
};

struct Order {
    AccountFileStamp stamp;
    int32_t total = 0;
    std::string arena;
    std::vector<Entry> entries; // in A–Z order

    std::string_view Folded(const Entry& e) const {
        return std::string_view(arena).substr(e.text, e.keyLength);
    }
    std::string_view Stored(const Entry& e) const {
        return std::string_view(arena).substr(e.text + e.keyLength, e.storedLength);
    }
};

KeptByFile<Order, kMaxOrders>& Table() {
    static KeptByFile<Order, kMaxOrders> table;
    return table;
}

std::atomic<uint64_t> gBuilds{0};
std::atomic<int64_t> gQuietNs{2'000'000'000};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the alias field of every record in one pass. Nothing when the file
// cannot be read whole or is not the file `before` describes any more.
std::shared_ptr<Order> Build(std::string_view path, const AccountFileStamp& before) {
    AccountFileReader reader;
    if (!reader.Open(path))
        return nullptr;
    namespace C = AccountFieldDef::Common;
    const RecordFileReader::ByteRange aliasField[] = {{C::Alias.offset, C::Alias.capacity + 1}};
    auto order = std::make_shared<Order>();
    order->entries.reserve(static_cast<std::size_t>(reader.Count()));
    TAccountRecord record;
    while (true) {
        const int32_t position = reader.NextIndex();
        if (!reader.ReadNextFields(record.Bytes(), aliasField))
            break;
        const std::string alias = record.Alias();
        const std::string key = AliasOrderKey(alias);
        Entry e;
        e.text = static_cast<uint32_t>(order->arena.size());
        e.keyLength = static_cast<uint16_t>(key.size());
        e.storedLength = static_cast<uint16_t>(alias.size());
        e.position = position;
        order->arena += key;
        order->arena += alias;
        order->entries.push_back(e);
    }
    if (reader.Failed() || StampOfAccountFile(path) != before)
        return nullptr;
    order->total = static_cast<int32_t>(order->entries.size());
    const Order& o = *order;
    std::sort(order->entries.begin(), order->entries.end(), [&o](const Entry& a, const Entry& b) {
        if (const int c = o.Folded(a).compare(o.Folded(b)); c != 0)
            return c < 0;
        if (const int c = o.Stored(a).compare(o.Stored(b)); c != 0)
            return c < 0;
        return a.position < b.position;
    });
    order->stamp = before;
    gBuilds.fetch_add(1, std::memory_order_relaxed);
    return order;
}

// The order of the file as it is now.
std::shared_ptr<const Order> Current(std::string_view path) {
    const std::string hostPath = ToHostPath(path);
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const AccountFileStamp now = StampOfAccountFile(path);
        if (!now.exists) {
            Table().Forget(hostPath);
            return nullptr;
        }
        if (std::shared_ptr<const Order> kept = Table().Find(hostPath); kept && kept->stamp == now)
            return kept;
        std::shared_ptr<Order> built = Build(path, now);
        if (!built)
            continue;
        if (NowNs() - now.changedNs >= gQuietNs.load(std::memory_order_relaxed))
            Table().Keep(hostPath, built);
        else
            Table().Forget(hostPath);
        return built;
    }
    Table().Forget(hostPath);
    return nullptr;
}

} // namespace

std::string AliasOrderKey(std::string_view alias) {
    // "anna@" sorts before "anna.b@", as "anna@domain" before "anna.b@domain".
    return LowerCase(alias.substr(0, alias.find(';'))) + "@";
}

std::optional<AliasOrderPage> AliasOrderSlice(std::string_view path, int32_t first,
                                              int32_t count) {
    std::shared_ptr<const Order> order = Current(path);
    if (!order)
        return std::nullopt;
    AliasOrderPage page;
    page.stamp = order->stamp;
    page.total = order->total;
    page.first = std::clamp(first, 0, order->total);
    const int32_t end =
        count <= 0 ? page.first
                   : static_cast<int32_t>(std::min<int64_t>(int64_t{page.first} + count, order->total));
    page.entries.reserve(static_cast<std::size_t>(end - page.first));
    for (int32_t i = page.first; i < end; ++i) {
        const Entry& e = order->entries[static_cast<std::size_t>(i)];
        page.entries.push_back(AliasOrderEntry{e.position, std::string(order->Stored(e))});
    }
    return page;
}

std::optional<AliasOrderRecords> ReadAliasOrderRecords(std::string_view path, int32_t first,
                                                       int32_t count) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const std::optional<AliasOrderPage> page = AliasOrderSlice(path, first, count);
        if (!page)
            return std::nullopt;
        AliasOrderRecords out;
        out.stamp = page->stamp;
        out.total = page->total;
        out.first = page->first;
        out.records.resize(page->entries.size());
        // Read in file order, so the reads go forward through the file.
        std::vector<std::size_t> byPosition(page->entries.size());
        for (std::size_t i = 0; i < byPosition.size(); ++i)
            byPosition[i] = i;
        std::sort(byPosition.begin(), byPosition.end(), [&](std::size_t a, std::size_t b) {
            return page->entries[a].position < page->entries[b].position;
        });
        AccountFileReader reader;
        bool same = reader.Open(path);
        for (std::size_t k = 0; same && k < byPosition.size(); ++k) {
            const std::size_t i = byPosition[k];
            AliasOrderRecord& slot = out.records[i];
            slot.position = page->entries[i].position;
            same = reader.Seek(slot.position) && reader.Next(slot.record) &&
                   slot.record.Alias() == page->entries[i].alias;
        }
        if (same)
            return out;
        ForgetAliasOrder(path);
    }
    return std::nullopt;
}

void ForgetAliasOrder(std::string_view path) {
    Table().Forget(ToHostPath(path));
}

void SetAliasOrderQuietNs(int64_t quietNs) {
    gQuietNs.store(quietNs, std::memory_order_relaxed);
}

uint64_t AliasOrderBuilds() {
    return gBuilds.load(std::memory_order_relaxed);
}

} // namespace kestrova
