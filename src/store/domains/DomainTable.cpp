/*
 * Keeps the domain entries as fixed-size records in a vector, while their count lives in the
 * settings record under DomainCount, so the settings load and save see it. Load fills the entries
 * from either form of the table, and Bytes writes them back in the converted form. Every change to
 * an entry inside the count is logged by the domain's name, so ApplyChangesTo can replay this
 * process's work onto a table freshly read from disk. Snapshots let a caller undo entries, count
 * and log together, and the address helpers resolve a mail address to a domain of the table.
 */
#include "store/domains/DomainTable.h"

#include "support/Strings.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {

namespace F = SettingsOffset;

} // namespace

// --- TDomainRecord -----------------------------------------------------------

void TDomainRecord::SetName(std::string_view name) {
    // Zeroing one byte past the capacity means a shorter name never keeps the tail of the previous
    // one and stays terminated; longer names are cut to DomainNameCapacity.
    std::memset(Data() + NameOffset, 0, DomainNameCapacity + 1);
    SetText(NameOffset, DomainNameCapacity, name.substr(0, DomainNameCapacity));
}

BindAddressBytes TDomainRecord::BindAddress() const {
    return {U8(BindAddressOffset), U8(BindAddressOffset + 1), U8(BindAddressOffset + 2),
            U8(BindAddressOffset + 3)};
}

void TDomainRecord::SetBindAddress(const BindAddressBytes& address) {
    for (std::size_t i = 0; i < address.size(); ++i)
        SetU8(BindAddressOffset + i, address[i]);
}

std::string TDomainRecord::BindAddressText() const {
    const BindAddressBytes a = BindAddress();
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// --- loading -----------------------------------------------------------------

std::size_t DomainTable::SourceBytesWanted() const {
    // The count is clamped to 0..MaximumDomainCount and multiplied by the current entry size: with
    // 32-byte legacy entries, a count of 3 asks for 96 bytes.
    const int32_t stored =
        std::clamp(settings_.Value(SettingsNumber::DomainCount), 0, MaximumDomainCount);
    const std::size_t entrySize = settings_.IsOn(SettingsNumber::DomainTableFormat)
                                      ? DomainRecordSize
                                      : LegacyDomainRecordSize;
    return static_cast<std::size_t>(stored) * entrySize;
}

void DomainTable::Load(std::string_view bytes, DomainTableSource source) {
    const bool converted = settings_.IsOn(SettingsNumber::DomainTableFormat);
    const std::size_t entrySize = converted ? DomainRecordSize : LegacyDomainRecordSize;
    // Read before Free(), which resets the stored count to 0; MigrateLegacyNames needs this
    // original value.
    const int32_t storedCount = settings_.Value(SettingsNumber::DomainCount);
    // Never more than the count asks for, and never more than the bytes hold:
    // a count far beyond the file is not an allocation size.
    std::string data(bytes.substr(0, std::min(bytes.size(), SourceBytesWanted())));
    Free();
    present_ = true;
    loadError_.reset();
    filledFromDatabase_ = false;
    if (source == DomainTableSource::SettingsTail) {
        // The older form continues the scrambling of the record before it:
        // 20344 bytes end at key position 8.
        ScrambleRecord(reinterpret_cast<uint8_t*>(data.data()), data.size(), 8);
    }
    // Rounds up, so a trailing partial entry still gets a zero-padded slot: 70 bytes of 32-byte
    // entries give 3 entries, the last holding 6 bytes.
    const std::size_t held = (data.size() + entrySize - 1) / entrySize;
    entries_.assign(held, TDomainRecord());
    for (std::size_t i = 0; i < held; ++i) {
        const std::size_t begin = i * entrySize;
        const std::size_t n = std::min(entrySize, data.size() - begin);
        // A 32-byte entry moves to the start of its 96-byte slot; the rest of
        // the slot, bind address included, stays zero (the old layout had no
        // binding, and whatever bytes followed were other entries' names).
        std::memcpy(entries_[i].Data(), data.data() + begin, n);
        if (!converted && entries_[i].U8(TDomainRecord::NameOffset) > LegacyDomainNameCapacity)
            entries_[i].SetU8(TDomainRecord::NameOffset, LegacyDomainNameCapacity);
    }
    // The count becomes what the bytes actually held, so a stored count larger than the data
    // shrinks to it.
    SetStoredCount(static_cast<int32_t>(held));

    // A positive count with no data or a blank first name means the names still sit in the
    // settings record's older slots.
    if (storedCount > 0 && (held == 0 || entries_[0].Name().empty()))
        MigrateLegacyNames(storedCount);
    // From here on the table counts as converted, matching Bytes, which only writes
    // DomainRecordSize entries.
    if (!converted)
        settings_.SetValue(SettingsNumber::DomainTableFormat, 1);
    // The loaded state is the baseline: an empty log keeps a later merge from replaying what is
    // already on disk.
    changes_.clear();
}

void DomainTable::MigrateLegacyNames(int32_t storedCount) {
    const auto slot = [this](int32_t i) {
        return settings_.Text(SettingsOffset::LegacyDomainTable +
                                  static_cast<uint32_t>(i) * LegacyDomainNameSlotSize,
                              LegacyDomainNameSlotSize - 1);
    };
    Free();
    present_ = true;
    // A blank first slot leaves the table empty, whatever the stored count says.
    if (Trim(slot(0)).empty())
        return;
    const int32_t n = std::min(storedCount, LegacyDomainNameSlots);
    for (int32_t i = 0; i < n; ++i) {
        // A blank slot only reserves room, as an empty name does.
        const std::string name = Trim(slot(i));
        // Stops at the first slot AppendDomain refuses, that is once MaximumDomainCount would be
        // passed.
        if (!AppendDomain(name, 1))
            break;
    }
}

// With present_ false and loadError_ set, nothing of this empty table is saved over the unreadable
// file, and the cleared log leaves nothing to replay.
void DomainTable::MarkLoadFailed(std::string message) {
    Free();
    present_ = false;
    filledFromDatabase_ = false;
    loadError_ = std::move(message);
    changes_.clear();
}

// Exactly Count() entries, in table order, with no header.
std::string DomainTable::Bytes() const {
    std::string out;
    const int32_t count = Count();
    out.reserve(static_cast<std::size_t>(count) * DomainRecordSize);
    for (int32_t i = 0; i < count; ++i)
        out.append(reinterpret_cast<const char*>(entries_[static_cast<std::size_t>(i)].Data()),
                   DomainRecordSize);
    return out;
}

// The config cache is forgotten because the cached index may now hold another domain or none.
void DomainTable::Free() {
    entries_.clear();
    entries_.shrink_to_fit();
    SetStoredCount(0);
    configCache_.Forget();
}

// --- entries -----------------------------------------------------------------

int32_t DomainTable::Count() const {
    // The record may hold anything (a foreign file, a record replaced whole):
    // the count never reaches past the block.
    return std::clamp(settings_.Value(SettingsNumber::DomainCount), 0, Capacity());
}

void DomainTable::SetStoredCount(int32_t count) {
    settings_.SetValue(SettingsNumber::DomainCount, count);
}

// Bounds by Capacity, not Count, so a reserved slot past the count is still reachable.
const TDomainRecord* DomainTable::Entry(int32_t index) const {
    if (index < 0 || index >= Capacity())
        return nullptr;
    return &entries_[static_cast<std::size_t>(index)];
}

bool DomainTable::SetBindAddress(int32_t index, const BindAddressBytes& address) {
    if (index < 0 || index >= Capacity())
        return false;
    // Only entries inside the count are logged; a write to a reserved slot is not replayed by a
    // merge.
    if (index < Count())
        changes_.push_back(Change{Change::Kind::BindAddress, GetDomainName(index), {}, address});
    entries_[static_cast<std::size_t>(index)].SetBindAddress(address);
    present_ = true;
    return true;
}

std::string DomainTable::GetDomainName(int32_t index) const {
    const TDomainRecord* entry = Entry(index);
    return entry ? entry->Name() : std::string();
}

bool DomainTable::SetDomainName(int32_t index, std::string_view name) {
    if (index < 0 || index >= Capacity())
        return false;
    // The change carries the old name, which is how ApplyChangesTo finds the entry in the table
    // read from disk.
    if (index < Count())
        changes_.push_back(
            Change{Change::Kind::Rename, GetDomainName(index), std::string(name), {}});
    entries_[static_cast<std::size_t>(index)].SetName(name);
    present_ = true;
    return true;
}

// Example: count 5 and capacity 5 with grow 1 resizes to 6 slots, puts the name at index 5 and
// stores count 6. With grow 3 the vector reaches at least 8 slots, but the count still rises by
// only one.
bool DomainTable::AppendDomain(std::string_view name, int32_t grow) {
    const int32_t count = Count();
    if (grow < 1) {
        if (name.empty())
            return true;
        grow = 1;
    }
    if (count >= Capacity() || grow != 1) {
        // Written as a subtraction so count + grow cannot overflow.
        if (grow > MaximumDomainCount - count)
            return false;
        const std::size_t wanted = static_cast<std::size_t>(count) + static_cast<std::size_t>(grow);
        if (wanted > entries_.size())
            entries_.resize(wanted);
    }
    present_ = true;
    // An empty name only makes room: the count and the log stay unchanged.
    if (name.empty())
        return true;
    // A slot freed by an earlier removal starts clean: no binding is inherited.
    TDomainRecord& entry = entries_[static_cast<std::size_t>(count)];
    entry = TDomainRecord();
    entry.SetName(name);
    changes_.push_back(Change{Change::Kind::Append, entry.Name(), {}, {}});
    SetStoredCount(count + 1);
    configCache_.Forget();
    return true;
}

bool DomainTable::RemoveDomainEntry(int32_t index) {
    const int32_t count = Count();
    if (index < 0 || index >= count)
        return false;
    // Logged by name before the shift, while the index still points at the removed domain.
    changes_.push_back(Change{Change::Kind::Remove, GetDomainName(index), {}, {}});
    // The bind.dat files stay in the domains' own directories, so moving the
    // whole entries moves each domain's bindings with its name.
    for (int32_t b = index + 1; b < count; ++b)
        entries_[static_cast<std::size_t>(b - 1)] = entries_[static_cast<std::size_t>(b)];
    // The last slot is cleared, so the copy shifted down is not left behind in a reserved slot.
    entries_[static_cast<std::size_t>(count - 1)] = TDomainRecord();
    SetStoredCount(count - 1);
    present_ = true;
    configCache_.Forget();
    return true;
}

bool DomainTable::SwapWithPrimary(int32_t index) {
    if (index < 0 || index >= Count())
        return false;
    changes_.push_back(Change{Change::Kind::MakePrimary, GetDomainName(index), {}, {}});
    // Swapping whole records moves each domain's bind address with its name; an index of 0 swaps
    // the entry with itself.
    std::swap(entries_[0], entries_[static_cast<std::size_t>(index)]);
    present_ = true;
    configCache_.Forget();
    return true;
}

// On a match, `name` is replaced by the spelling stored in the table. A miss returns 0 unless
// wantMinusOne is set, so such callers land on the primary domain.
int32_t DomainTable::FindDomainIndex(std::string& name, bool wantMinusOne) const {
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        std::string entryName = entries_[static_cast<std::size_t>(i)].Name();
        if (SameText(entryName, name)) {
            name = std::move(entryName);
            return i;
        }
    }
    return wantMinusOne ? -1 : 0;
}

std::optional<int32_t> DomainTable::IndexOf(std::string_view name) const {
    std::string n(name);
    const int32_t index = FindDomainIndex(n, true);
    if (index < 0)
        return std::nullopt;
    return index;
}

bool DomainTable::IsLocalDomain(std::string_view name) const {
    std::string domain(name);
    // Only text with '@' and no ':' is treated as an address; anything else is compared whole as a
    // domain name.
    if (domain.find('@') != std::string::npos && domain.find(':') == std::string::npos)
        domain = DomainOfAddress(domain).domain;
    return IndexOf(domain).has_value();
}

AddressParts DomainTable::DomainOfAddress(std::string_view address) const {
    const std::string bare = StripAngleBrackets(address);
    const std::size_t at = bare.find('@');
    // A bare local part belongs to the primary domain: "john" gives {"john", name at index 0}.
    if (at == std::string::npos)
        return {bare, GetDomainName(0)};
    return {bare.substr(0, at), bare.substr(at + 1)};
}

// Replays the log in order, by name. Each step is skipped when it no longer fits the other table,
// so domains added by another process stay: a Rename from a to b is dropped when b already names a
// different entry, and an Append is dropped when the name exists.
void DomainTable::ApplyChangesTo(DomainTable& other) const {
    for (const Change& change : changes_) {
        const auto at = other.IndexOf(change.name);
        switch (change.kind) {
        case Change::Kind::Append:
            if (!at)
                (void)other.AppendDomain(change.name);
            break;
        case Change::Kind::Remove:
            if (at)
                (void)other.RemoveDomainEntry(*at);
            break;
        case Change::Kind::Rename:
            if (at) {
                const auto taken = other.IndexOf(change.newName);
                if (!taken || *taken == *at)
                    (void)other.SetDomainName(*at, change.newName);
            }
            break;
        case Change::Kind::MakePrimary:
            if (at)
                (void)other.SwapWithPrimary(*at);
            break;
        case Change::Kind::BindAddress:
            if (at)
                (void)other.SetBindAddress(*at, change.address);
            break;
        }
    }
}

// The snapshot holds the count and the log as well, so Restore undoes every part of a failed
// transaction and forgets the cache.
DomainTable::Snapshot DomainTable::TakeSnapshot() const {
    return Snapshot{entries_, Count(), present_, changes_};
}

void DomainTable::Restore(const Snapshot& snapshot) {
    entries_ = snapshot.entries;
    SetStoredCount(snapshot.count);
    present_ = snapshot.present;
    changes_ = snapshot.changes;
    configCache_.Forget();
}

// Uses the last '<': "Ann <a@b> x" gives "a@b", and an unclosed "<a@b" gives "a@b". Text without
// '<' is returned untrimmed.
std::string StripAngleBrackets(std::string_view address) {
    const std::size_t open = address.rfind('<');
    if (open == std::string_view::npos)
        return std::string(address);
    std::string_view inner = address.substr(open + 1);
    const std::size_t close = inner.find('>');
    if (close != std::string_view::npos)
        inner = inner.substr(0, close);
    return Trim(inner);
}

} // namespace kestrova
