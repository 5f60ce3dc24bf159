/*
 * Compares two configuration states and reports what differs in a fixed order: the settings
 * record, the domain table, each domain's domain.cfg, each domain's users.cfg, remote.cfg, then
 * every other file as text. Record files are decoded into their typed records and compared field
 * by field through the FieldDiff helpers; other files get a unified diff. Account and remote
 * account files are matched by key rather than position: state a is streamed into an index of
 * fingerprints, then state b is streamed against it, so a record is read a second time from a only
 * when its fingerprint differs. Files with equal bytes in both states are skipped before any
 * decoding.
 */
#include "store/history/StateDiff.h"

#include "store/accounts/AccountFields.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainTable.h"
#include "store/settings/ServerSettings.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

namespace kestrova {

namespace {

// Names as ConfigState holds them; domain.cfg and users.cfg sit in a domain's directory, as
// "example.com/users.cfg".
constexpr std::string_view kSettingsFile = "settings.cfg";
constexpr std::string_view kDomainsFile = "domains.cfg";
constexpr std::string_view kRemoteFile = "remote.cfg";
constexpr std::string_view kDomainConfigFile = "domain.cfg";
constexpr std::string_view kUsersFile = "users.cfg";
// Largest text file compared line by line; a larger one is compared by its
// bytes and reported as changed.
constexpr std::size_t kMaxTextBytes = 64u * 1024u * 1024u;

// "DOMAIN/LEAF" for a file directly in a domain's directory: the domain.
std::optional<std::string_view> DomainOfFile(std::string_view name, std::string_view leaf) {
    // Only the first slash counts: "a/b/users.cfg" leaves "b/users.cfg", which does not match the
    // leaf, and a name starting with "/" has no domain.
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos || slash == 0 || name.substr(slash + 1) != leaf)
        return std::nullopt;
    return name.substr(0, slash);
}

// A record's identity for the comparison: two 64-bit hashes of its bytes.
struct Fingerprint {
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Fingerprint&) const = default;
};
// Two unrelated hashes make an accidental match of two different records unlikely; equal
// fingerprints are taken as an unchanged record and skip its field comparison.
Fingerprint FingerprintOf(std::span<const uint8_t> bytes) {
    Fingerprint f;
    f.a = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The 64-bit FNV-1a offset basis here and its prime below.
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const uint8_t byte : bytes) {
        h ^= byte;
        h *= 1099511628211ull;
    }
    f.b = h;
    return f;
}

FieldChange FileChange(FieldChange::Kind kind, std::string_view name) {
    FieldChange change;
    change.kind = kind;
    // File names are taken as Latin-1 bytes and converted for the UTF-8 report.
    change.object = "file " + Latin1ToUtf8(name);
    return change;
}

// The settings record as settings.cfg holds it: the built-in defaults, then
// the file's bytes over them (a shorter file from an older version keeps the
// defaults of its missing tail). No load step runs: the comparison is of
// what is stored, not of what a program makes of it on this machine.
Status StoredSettings(const ConfigState& state, TServerSettings& settings) {
    // An absent file leaves `settings` as the caller constructed it; the addition or removal of
    // the file itself is reported by DiffStates.
    if (!state.Has(kSettingsFile))
        return Status::Ok();
    const auto bytes = state.ReadHead(kSettingsFile, ServerSettingsSize);
    if (!bytes)
        return Status::Failure("cannot read settings.cfg");
    // At most the record's bytes are copied; a file 100 bytes shorter than ServerSettingsSize
    // leaves the record's last 100 bytes as they were.
    const std::size_t n = std::min(bytes->size(), ServerSettingsSize);
    std::memcpy(settings.Data(), bytes->data(), n);
    ScrambleRecord(settings.Data(), n, 0);
    return Status::Ok();
}

// The domain table as a load would take it: domains.cfg, or in an older
// installation the entries after the settings record.
Status StoredDomainTable(const ConfigState& state, DomainTable& table) {
    const std::size_t wanted = table.SourceBytesWanted();
    // domains.cfg takes precedence; the tail of settings.cfg is read only when domains.cfg is
    // absent.
    if (state.Has(kDomainsFile)) {
        const auto bytes = state.ReadHead(kDomainsFile, wanted);
        if (!bytes)
            return Status::Failure("cannot read domains.cfg");
        table.Load(*bytes, DomainTableSource::DomainsFile);
        return Status::Ok();
    }
    std::string tail;
    if (state.Has(kSettingsFile)) {
        const auto bytes = state.ReadHead(kSettingsFile, ServerSettingsSize + wanted);
        if (!bytes)
            return Status::Failure("cannot read settings.cfg");
        // A settings file no longer than the record leaves the tail empty, and the table loads
        // from no bytes.
        if (bytes->size() > ServerSettingsSize)
            tail = bytes->substr(ServerSettingsSize);
    }
    table.Load(tail, DomainTableSource::SettingsTail);
    return Status::Ok();
}

// The key of an account: its first alias, lower-cased, and the domain; a
// second account with the same first alias gets " #2", and so on.
std::string AccountKey(const TAccountRecord& record, std::string_view domain,
                       std::unordered_map<std::string, int>& seen, int32_t position) {
    std::string alias = LowerCase(record.FirstAlias());
    // An account with no alias is keyed by its position, e.g. "(position 7)@example.com", so such
    // an account matches only when it keeps its place in the file.
    std::string key = alias.empty()
                          ? "(position " + std::to_string(position) + ")@" + std::string(domain)
                          : alias + "@" + std::string(domain);
    const int n = ++seen[key];
    if (n > 1)
        key += " #" + std::to_string(n);
    return key;
}

std::string RemoteKey(const TRemoteAccountRecord& record,
                      std::unordered_map<std::string, int>& seen) {
    // Remote accounts are keyed by name alone, with the same suffixes for repeated names.
    std::string key = record.Name();
    const int n = ++seen[key];
    if (n > 1)
        key += " #" + std::to_string(n);
    return key;
}

// Compares two record files by key. `keyOf` names a record; `diff` gives
// the field changes of two records with the same key; `object` names a key
// for an added or removed record.
template <class Record, class KeyOf, class Diff, class Object>
Status DiffRecordFiles(const ConfigState& a, const ConfigState& b, std::string_view name,
                       KeyOf keyOf, Diff diff, Object object, std::vector<FieldChange>& out) {
    // Equal bytes in both states need no record reading at all.
    if (a.Has(name) && b.Has(name) && a.SameBytes(name, b, name))
        return Status::Ok();
    // Only the position and fingerprint of each record of a are kept, not its bytes, so memory
    // grows with the number of keys rather than the size of the file.
    struct Seen {
        int32_t position;
        Fingerprint fingerprint;
        bool matched;
    };
    std::unordered_map<std::string, Seen> index;
    std::vector<std::string> order;
    Record record;
    {
        std::unordered_map<std::string, int> counts;
        const Status read = a.ForEachRecord(
            name, Record::Size, [&](int32_t position, std::span<const uint8_t> bytes) {
                std::memcpy(record.Data(), bytes.data(), Record::Size);
                // Each state gets its own duplicate counter, so the nth duplicate in a pairs with
                // the nth in b.
                std::string key = keyOf(record, counts, position);
                index.emplace(key, Seen{position, FingerprintOf(bytes), false});
                order.push_back(std::move(key));
            });
        if (!read)
            return read;
    }
    Record before;
    std::vector<FieldChange> added;
    std::unordered_map<std::string, int> counts;
    const Status read =
        b.ForEachRecord(name, Record::Size, [&](int32_t position, std::span<const uint8_t> bytes) {
            std::memcpy(record.Data(), bytes.data(), Record::Size);
            const std::string key = keyOf(record, counts, position);
            const auto found = index.find(key);
            if (found == index.end()) {
                FieldChange change;
                change.kind = FieldChange::Kind::Added;
                change.object = object(key);
                added.push_back(std::move(change));
                return;
            }
            found->second.matched = true;
            // Equal fingerprints mean no change, and the record is not read again from a.
            if (found->second.fingerprint == FingerprintOf(bytes))
                return;
            // A failed re-read compares against a default record, so its set fields show as
            // changed instead of the comparison failing.
            if (!a.ReadRecord(name, Record::Size, found->second.position, before.Bytes()))
                before = Record(); // the file changed under the comparison
            for (FieldChange& change : diff(key, before, record))
                out.push_back(std::move(change));
        });
    if (!read)
        return read;
    // Report order: changed records in b's order, then additions, then removals in a's order.
    for (FieldChange& change : added)
        out.push_back(std::move(change));
    for (const std::string& key : order) {
        if (!index.at(key).matched) {
            FieldChange change;
            change.kind = FieldChange::Kind::Removed;
            change.object = object(key);
            out.push_back(std::move(change));
        }
    }
    return Status::Ok();
}

} // namespace

// Exactly the files DiffStates decodes into records; its text pass skips them.
bool IsRecordFileOfState(std::string_view name) {
    return name == kSettingsFile || name == kDomainsFile || name == kRemoteFile ||
           DomainOfFile(name, kDomainConfigFile) || DomainOfFile(name, kUsersFile);
}

Status DiffStates(const ConfigState& a, const ConfigState& b, std::string_view labelA,
                  std::string_view labelB, StateDiffResult& result) {
    // The result is reset first, so a failure part way through leaves only the changes found up to
    // that point.
    result = StateDiffResult();
    std::vector<FieldChange>& out = result.changes;

    // The settings, and the domain table whose count they hold.
    TServerSettings settingsA;
    TServerSettings settingsB;
    if (Status s = StoredSettings(a, settingsA); !s)
        return s;
    if (Status s = StoredSettings(b, settingsB); !s)
        return s;
    // Presence is reported apart from contents: the missing side is compared as it was
    // constructed, so the fields of the other side show as well.
    if (a.Has(kSettingsFile) != b.Has(kSettingsFile))
        out.push_back(
            FileChange(a.Has(kSettingsFile) ? FieldChange::Kind::Removed : FieldChange::Kind::Added,
                       kSettingsFile));
    for (FieldChange& change : DiffSettingsRecords(settingsA, settingsB))
        out.push_back(std::move(change));
    {
        // The tables get copies of the settings, so whatever loading does with them leaves
        // settingsA and settingsB as they were compared.
        TServerSettings countA = settingsA;
        TServerSettings countB = settingsB;
        DomainTable tableA(countA);
        DomainTable tableB(countB);
        if (Status s = StoredDomainTable(a, tableA); !s)
            return s;
        if (Status s = StoredDomainTable(b, tableB); !s)
            return s;
        for (FieldChange& change : DiffDomainTables(tableA, tableB))
            out.push_back(std::move(change));
    }

    // A sorted union of both states' names, so each file is visited once and in name order.
    std::set<std::string> names;
    for (std::string& name : a.Names())
        names.insert(std::move(name));
    for (std::string& name : b.Names())
        names.insert(std::move(name));

    // Each domain's settings, then its accounts.
    for (const std::string& name : names) {
        const auto domain = DomainOfFile(name, kDomainConfigFile);
        if (!domain)
            continue;
        if (a.Has(name) != b.Has(name)) {
            out.push_back(FileChange(
                a.Has(name) ? FieldChange::Kind::Removed : FieldChange::Kind::Added, name));
            continue;
        }
        if (a.SameBytes(name, b, name))
            continue;
        TDomainConfig configA = DefaultDomainConfig();
        TDomainConfig configB = DefaultDomainConfig();
        // Each domain.cfg is read up to 1 MiB; the parse status is discarded, so bytes the parser
        // rejects still leave a comparison of configs that began as the defaults.
        const auto bytesA = a.Read(name, 1 << 20);
        const auto bytesB = b.Read(name, 1 << 20);
        // A failed read fails the whole comparison.
        if (!bytesA || !bytesB)
            return Status::Failure("cannot read " + name);
        (void)DomainConfigFromBytes(*bytesA, configA);
        (void)DomainConfigFromBytes(*bytesB, configB);
        for (FieldChange& change : DiffDomainConfigs(*domain, configA, configB))
            out.push_back(std::move(change));
    }
    for (const std::string& name : names) {
        const auto domain = DomainOfFile(name, kUsersFile);
        if (!domain)
            continue;
        const std::string domainName(*domain);
        // users.cfg is compared even when only one state holds it; unlike domain.cfg, no file
        // addition or removal is reported for it.
        const Status s = DiffRecordFiles<TAccountRecord>(
            a, b, name,
            [&](const TAccountRecord& record, std::unordered_map<std::string, int>& seen,
                int32_t position) { return AccountKey(record, domainName, seen, position); },
            [](const std::string& key, const TAccountRecord& before, const TAccountRecord& after) {
                return DiffAccountRecords(key, before, after);
            },
            [](const std::string& key) { return AccountObjectName(key); }, out);
        if (!s)
            return Status::Failure(name + ": " + s.message());
    }
    {
        // remote.cfg is compared once, outside the per-domain loops.
        const Status s = DiffRecordFiles<TRemoteAccountRecord>(
            a, b, kRemoteFile,
            [](const TRemoteAccountRecord& record, std::unordered_map<std::string, int>& seen,
               int32_t) { return RemoteKey(record, seen); },
            [](const std::string& key, const TRemoteAccountRecord& before,
               const TRemoteAccountRecord& after) {
                return DiffRemoteAccountRecords(key, before, after);
            },
            [](const std::string& key) { return RemoteAccountObjectName(key); }, out);
        if (!s)
            return Status::Failure(std::string(kRemoteFile) + ": " + s.message());
    }

    // Every other file by its text.
    for (const std::string& name : names) {
        if (IsRecordFileOfState(name))
            continue;
        const bool inA = a.Has(name);
        const bool inB = b.Has(name);
        if (inA != inB) {
            out.push_back(
                FileChange(inA ? FieldChange::Kind::Removed : FieldChange::Kind::Added, name));
            continue;
        }
        if (a.SameBytes(name, b, name))
            continue;
        // Text is read up to kMaxTextBytes; when either read fails, a one-line "Files ... differ"
        // notice replaces the unified diff.
        const auto textA = a.Read(name, kMaxTextBytes);
        const auto textB = b.Read(name, kMaxTextBytes);
        FileTextDiff file;
        file.name = name;
        if (textA && textB) {
            // Labels "before" and "after" give headers "before/example.com/spam.dat" and
            // "after/example.com/spam.dat".
            file.unified = UnifiedDiff(*textA, *textB, std::string(labelA) + "/" + name,
                                       std::string(labelB) + "/" + name);
        } else {
            file.unified = "Files " + std::string(labelA) + "/" + name + " and " +
                           std::string(labelB) + "/" + name + " differ\n";
        }
        result.files.push_back(std::move(file));
    }
    return Status::Ok();
}

} // namespace kestrova
