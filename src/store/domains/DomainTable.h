#pragma once
// The domain table: the ordered list of the domains the server serves, entry
// 0 the primary domain. In memory it is a block of 96-byte entries whose count
// lives in the settings record (so that it is saved with the settings); on
// disk it is domains.cfg, the entries back to back without header or
// scrambling. Older installations kept it after the settings record at the end
// of settings.cfg, in 32-byte entries, or as a list of names inside the
// settings record; the load converts all of them.
//
// Everything here works on bytes that may come from a damaged or foreign file:
// every index is checked, and no count read from a file is trusted for an
// allocation.

#include "store/domains/DomainConfig.h"
#include "store/settings/ServerSettings.h"
#include "support/ByteRecord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::size_t DomainRecordSize = 96;
constexpr std::size_t DomainNameCapacity = 91;
// Entries of the table before it was widened: a name of up to 31 characters.
constexpr std::size_t LegacyDomainRecordSize = 32;
constexpr std::size_t LegacyDomainNameCapacity = 31;
// The list of names inside the settings record of the oldest installations.
constexpr int32_t LegacyDomainNameSlots = 100;
constexpr std::size_t LegacyDomainNameSlotSize = 128;
// More domains than this are not taken from a file, whatever its count says.
constexpr int32_t MaximumDomainCount = 100000;

// Bind addresses are kept as inet_addr gives them: the four bytes of the
// dotted address in order.
using BindAddressBytes = std::array<uint8_t, 4>;
constexpr BindAddressBytes NoBindAddress{0, 0, 0, 0};
// The entry's marker for "the binding list is in the domain's bind.dat".
constexpr BindAddressBytes BindingListAddress{255, 255, 255, 255};

class TDomainRecord : public ByteRecord<DomainRecordSize> {
public:
    static constexpr std::size_t NameOffset = 0;
    static constexpr std::size_t BindAddressOffset = 92;

    std::string Name() const { return Text(NameOffset, DomainNameCapacity); }
    // Stores at most 91 characters, so the bind address is never touched; the
    // name's unused bytes are cleared.
    void SetName(std::string_view name);

    BindAddressBytes BindAddress() const;
    void SetBindAddress(const BindAddressBytes& address);
    // "a.b.c.d".
    std::string BindAddressText() const;
};
static_assert(sizeof(TDomainRecord) == DomainRecordSize);

// Where the bytes of a table load came from.
enum class DomainTableSource {
    DomainsFile,  // domains.cfg: entries as they are
    SettingsTail, // the bytes after the record in settings.cfg, scrambled from key position 8
};

struct AddressParts {
    std::string user;
    std::string domain;
};

class DomainTable {
public:
    // The count is the settings record's domain-count field: the table and the
    // record belong together for the life of both.
    explicit DomainTable(TServerSettings& settings) : settings_(settings) {}
    DomainTable(const DomainTable&) = delete;
    DomainTable& operator=(const DomainTable&) = delete;

    // --- loading and saving ---------------------------------------------------

    // How many bytes a load needs at most from its source: the stored count
    // (capped) times the entry size of the table's stored layout.
    std::size_t SourceBytesWanted() const;

    // Builds the table from the bytes of its source: takes the entries that the
    // bytes hold up to the stored count, unscrambles the older form, rebuilds an
    // empty table from the settings record's old name list, converts 32-byte
    // entries and marks the table as converted. The stored count becomes the
    // number of entries the table really holds.
    void Load(std::string_view bytes, DomainTableSource source);

    // The table's file exists but could not be read: the table is empty and is
    // never saved, so that the unread file is not replaced by nothing.
    void MarkLoadFailed(std::string message);
    const std::optional<std::string>& LoadError() const { return loadError_; }

    // Whether the table was loaded or changed, and so is to be written by the
    // next save of the settings.
    bool HasContentToSave() const { return present_ && !loadError_; }

    // domains.cfg: Count() entries of 96 bytes.
    std::string Bytes() const;

    // Drops every entry (count 0, capacity 0).
    void Free();

    // --- entries --------------------------------------------------------------

    int32_t Count() const;
    int32_t Capacity() const { return static_cast<int32_t>(entries_.size()); }

    // Empty when the index is outside the capacity.
    std::string GetDomainName(int32_t index) const;
    // True when the index is inside the capacity; stores at most 91 characters.
    bool SetDomainName(int32_t index, std::string_view name);

    // Appends the name (at most 91 characters) with no binding, first making
    // room for `grow` entries when the table is full or `grow` is not 1. An
    // empty name only reserves room. False when the table would outgrow
    // MaximumDomainCount.
    bool AppendDomain(std::string_view name, int32_t grow = 1);

    // Removes entry `index` (< Count()); the later entries move down with
    // their names and bindings. The block is not shrunk.
    bool RemoveDomainEntry(int32_t index);

    // Exchanges entry `index` with entry 0, names and bindings. False for an
    // index outside the table.
    bool SwapWithPrimary(int32_t index);

    // Case-insensitive search in table order. On a match `name` becomes the
    // table's spelling and the index is returned; otherwise -1 when
    // `wantMinusOne` is set and 0 (the primary domain) when it is not.
    int32_t FindDomainIndex(std::string& name, bool wantMinusOne) const;
    std::optional<int32_t> IndexOf(std::string_view name) const;

    // Whether the name (or the domain of an address in it) is in the table,
    // ignoring case.
    bool IsLocalDomain(std::string_view name) const;

    // Splits an address into user and domain part; without "@" the domain
    // part is the primary domain's name.
    AddressParts DomainOfAddress(std::string_view address) const;

    // The entry at `index`, or nullptr outside the capacity.
    const TDomainRecord* Entry(int32_t index) const;
    // Sets the entry's bind address; false outside the capacity.
    bool SetBindAddress(int32_t index, const BindAddressBytes& address);

    // --- changes made here, for a save that builds on the file -----------------

    // Every change of the entries since the last load is also kept by name,
    // so that a save can apply this process's changes to the table as another
    // process may have left it on disk, rather than write a stale copy.
    struct Change {
        enum class Kind { Append, Remove, Rename, MakePrimary, BindAddress };
        Kind kind = Kind::Append;
        std::string name;
        std::string newName;        // Rename
        BindAddressBytes address{}; // BindAddress
    };
    const std::vector<Change>& Changes() const { return changes_; }
    // Applies this table's changes to `other` (the table read from disk):
    // appends names it lacks, removes, renames and moves the entries it holds,
    // and skips a change whose domain is gone there (or, for an append or a
    // rename, whose name is taken there already).
    void ApplyChangesTo(DomainTable& other) const;
    // The table now matches its source (a load, a save): no changes pending.
    void ForgetChanges() { changes_.clear(); }

    // --- state kept with the table --------------------------------------------

    // A copy of the entries and the count, to undo an in-memory change whose
    // save failed.
    struct Snapshot {
        std::vector<TDomainRecord> entries;
        int32_t count = 0;
        bool present = false;
        std::vector<Change> changes;
    };
    Snapshot TakeSnapshot() const;
    void Restore(const Snapshot& snapshot);

    // The last domain settings read or written. Every change of the indexes
    // forgets it.
    DomainConfigCache& ConfigCache() { return configCache_; }

    // In the database storage mode the list comes from the account database
    // library; this says whether the table holds that list (it does not after
    // a load from the files).
    bool FilledFromDatabase() const { return filledFromDatabase_; }
    void SetFilledFromDatabase(bool on) { filledFromDatabase_ = on; }

private:
    void SetStoredCount(int32_t count);
    void MigrateLegacyNames(int32_t storedCount);

    TServerSettings& settings_;
    std::vector<TDomainRecord> entries_; // the block; its size is the capacity
    DomainConfigCache configCache_;
    std::optional<std::string> loadError_;
    std::vector<Change> changes_;
    bool present_ = false;
    bool filledFromDatabase_ = false;
};

// The address without enclosing angle brackets: the trimmed text between the
// last "<" and the ">" after it (to the end when there is none).
std::string StripAngleBrackets(std::string_view address);

} // namespace kestrova
