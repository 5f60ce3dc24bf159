/*
 * Turns one journal object's before and after bytes into lines an administrator can read.
 * DescribeObjectChange tries the most specific form first: a fixed sentence for restores,
 * conversions, trash items, domain renames, additions and deletions; a field-by-field list when
 * both sides parse as a settings, domain settings, domain table, account or remote account record;
 * a unified diff for whole text files; and hex byte ranges otherwise. Scrambled settings files are
 * made plain before they are diffed or compared. ObjectChangeName and JournalTimeText give the
 * short verb and the UTC time stamp used in listings.
 */
#include "store/history/JournalShow.h"

#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/domains/DomainConfig.h"
#include "store/domains/DomainTable.h"
#include "store/history/FieldDiff.h"
#include "store/history/FieldMeaning.h"
#include "store/settings/ServerSettings.h"
#include "store/trash/TrashJournal.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrova {

namespace {

// Each byte becomes two upper-case hex digits, separated by single spaces, so bytes 0x0A 0xFF give
// "0A FF"; part holds the space, two digits and the terminator.
std::string Hex(std::string_view bytes) {
    std::string text;
    char part[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, "%s%02X", i ? " " : "",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        text += part;
    }
    return text;
}

bool Scrambled(const JournalObject& object) {
    // settings.cfg and domain.cfg are scrambled as a whole from their start.
    return (object.kind == JournalKind::Settings || object.kind == JournalKind::DomainSettings) &&
           (object.file.ends_with("settings.cfg") || object.file.ends_with("domain.cfg"));
}

void Plain(std::string& bytes) {
    // Works in place over the whole string from offset 0, matching files scrambled as a whole from
    // their start.
    ScrambleRecord(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), 0);
}

// Text here means only "holds no NUL byte"; an empty string counts as text.
bool IsText(std::string_view bytes) {
    return bytes.find('\0') == std::string_view::npos;
}

// The byte ranges that differ, with both values.
std::vector<std::string> ByteRanges(const std::string& label, const std::string& before,
                                    const std::string& after) {
    std::vector<std::string> lines;
    const std::size_t end = std::max(before.size(), after.size());
    std::size_t i = 0;
    constexpr std::size_t kShownRanges = 40;
    while (i < end && lines.size() < kShownRanges) {
        // A position past a string's end reads as -1, so a byte present on one side only always
        // differs: with 3 bytes before and 5 after, bytes 3-4 form a range whose before side is
        // empty.
        const auto at = [](const std::string& s, std::size_t k) {
            return k < s.size() ? static_cast<int>(static_cast<unsigned char>(s[k])) : -1;
        };
        if (at(before, i) == at(after, i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        // A range ends at the first equal byte or after 32 bytes, so a long differing run is split
        // over several lines.
        while (j < end && at(before, j) != at(after, j) && j - i < 32)
            ++j;
        const auto slice = [&](const std::string& s) {
            // Clipped to each side's size; a side that ends before i gives an empty slice and Hex
            // prints nothing for it.
            return i < s.size() ? s.substr(i, std::min(j, s.size()) - i) : std::string();
        };
        lines.push_back(label + ": bytes " + std::to_string(i) + "-" + std::to_string(j - 1) + " " +
                        Hex(slice(before)) + " → " + Hex(slice(after)));
        i = j;
    }
    // Added when the 40-range limit was reached before the end of the longer string.
    if (i < end && lines.size() >= kShownRanges)
        lines.push_back(label + ": more bytes differ");
    return lines;
}

std::vector<std::string> Formatted(const std::vector<FieldChange>& changes) {
    std::vector<std::string> lines;
    for (const FieldChange& change : changes)
        lines.push_back(FormatChange(change));
    return lines;
}

template <class Record> bool RecordOf(const std::string& bytes, Record& record) {
    // Only bytes of exactly the record's size are taken; otherwise the record is left untouched
    // and the caller falls back to another form.
    if (bytes.size() != record.Bytes().size())
        return false;
    std::memcpy(record.Data(), bytes.data(), bytes.size());
    return true;
}

std::vector<TDomainRecord> DomainEntries(const std::string& bytes) {
    // Integer division drops a trailing partial record: 2.5 records' worth of bytes gives 2
    // entries.
    std::vector<TDomainRecord> entries(bytes.size() / DomainRecordSize);
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::memcpy(entries[i].Data(), bytes.data() + i * DomainRecordSize, DomainRecordSize);
    return entries;
}

// The change by field names where the object is a record the field table
// knows; nothing when it is not.
std::optional<std::vector<std::string>>
ByField(const JournalObject& object, const std::string& before, const std::string& after) {
    if (object.kind == JournalKind::Settings && object.file.ends_with("settings.cfg")) {
        // The settings branch never returns nullopt: each side is made plain on a copy and at most
        // ServerSettingsSize bytes are copied, so a shorter side leaves the rest of its record as
        // it was after construction.
        TServerSettings a;
        TServerSettings b;
        std::string plainA = before;
        std::string plainB = after;
        Plain(plainA);
        Plain(plainB);
        std::memcpy(a.Data(), plainA.data(), std::min(plainA.size(), ServerSettingsSize));
        std::memcpy(b.Data(), plainB.data(), std::min(plainB.size(), ServerSettingsSize));
        return Formatted(DiffSettingsRecords(a, b));
    }
    if (object.kind == JournalKind::DomainSettings && object.file.ends_with("domain.cfg")) {
        TDomainConfig a;
        TDomainConfig b;
        // Both sides must read fully, or the change is shown by bytes instead.
        if (DomainConfigFromBytes(before, a) != DomainConfigRead::Read ||
            DomainConfigFromBytes(after, b) != DomainConfigRead::Read)
            return std::nullopt;
        return Formatted(DiffDomainConfigs(object.name, a, b));
    }
    if (object.kind == JournalKind::DomainTable) {
        const auto a = DomainEntries(before);
        const auto b = DomainEntries(after);
        return Formatted(DiffDomainEntries(a, b));
    }
    if (object.kind == JournalKind::Account) {
        TAccountRecord a;
        TAccountRecord b;
        if (!RecordOf(before, a) || !RecordOf(after, b))
            return std::nullopt;
        auto changes = DiffAccountRecords(object.name, a, b);
        // Field meanings come from the table for the after record's kind.
        AddFieldMeanings(changes, AccountFieldTable(b.KindOf()));
        return Formatted(changes);
    }
    if (object.kind == JournalKind::RemoteAccount) {
        TRemoteAccountRecord a;
        TRemoteAccountRecord b;
        if (!RecordOf(before, a) || !RecordOf(after, b))
            return std::nullopt;
        auto changes = DiffRemoteAccountRecords(object.name, a, b);
        AddFieldMeanings(changes, RemoteAccountFieldTable());
        return Formatted(changes);
    }
    return std::nullopt;
}

// Splits at '\n' without keeping it; a trailing newline adds no empty line, inner empty lines
// stay, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// Trash items are judged by existsAfter alone; any other object that did not exist before counts
// as added, even when it does not exist after either.
std::string_view ObjectChangeName(const JournalObject& object) {
    if (object.kind == JournalKind::Trash)
        return object.existsAfter ? "put back" : "purged";
    if (!object.existedBefore)
        return "added";
    if (!object.existsAfter)
        return "deleted";
    return "changed";
}

std::string JournalTimeText(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm utc{};
    // gmtime_r is the POSIX re-entrant form; the result is always UTC, and 32 characters fit the
    // format.
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

std::vector<std::string> DescribeObjectChange(const JournalObject& object) {
    const std::string label = Latin1ToUtf8(object.Label());
    auto before = object.Before();
    auto after = object.After();
    // Damaged bytes are reported before any kind is looked at, so every later branch may
    // dereference before and after.
    if (!before || !after)
        return {label + ": the journal's bytes are damaged"};
    if (object.kind == JournalKind::Restore)
        return {"restore of " + Latin1ToUtf8(object.name)};
    if (object.kind == JournalKind::Conversion)
        return {"accounts converted " + object.name};
    if (object.kind == JournalKind::Trash)
        return {"trash item " + Latin1ToUtf8(object.name) +
                (object.existsAfter ? ": put back to " + Latin1ToUtf8(*after)
                                    : ": " + Latin1ToUtf8(*before) + " purged for good")};
    // A domain object without a file is a rename whose two sides hold the old and new names.
    if (object.kind == JournalKind::Domain && object.file.empty())
        return {"domain " + Latin1ToUtf8(*before) + ": renamed to " + Latin1ToUtf8(*after)};
    if (!object.existedBefore && !object.existsAfter)
        return {label + ": unchanged"};
    // Records inside a larger file (non-negative offset) get a one-line addition or deletion;
    // whole files go on so their content can be shown.
    if (!object.existedBefore && object.offset >= 0)
        return {label + ": added"};
    if (!object.existsAfter && object.offset >= 0)
        return {label + ": deleted"};
    const std::string shown = object.file.empty() || object.kind == JournalKind::File
                                  ? label
                                  : label + " (" + Latin1ToUtf8(object.file) + ")";
    // A field list is tried only when both sides exist; an empty list falls through to the text or
    // byte forms.
    if (object.existedBefore && object.existsAfter) {
        if (auto lines = ByField(object, *before, *after); lines && !lines->empty())
            return *lines;
    }
    // Done after ByField, which makes its own plain copies, so the field diff never sees bytes
    // made plain twice.
    if (Scrambled(object)) {
        Plain(*before);
        Plain(*after);
    }
    // A unified diff is shown only for whole, unscrambled files without NUL bytes.
    if (object.offset < 0 && !Scrambled(object) && IsText(*before) && IsText(*after)) {
        // The diff's lines are the file's bytes: Latin-1 as the file holds it.
        std::vector<std::string> lines;
        for (const std::string& line :
             Lines(UnifiedDiff(*before, *after, "a/" + object.file, "b/" + object.file)))
            lines.push_back(Latin1ToUtf8(line));
        if (!lines.empty())
            return lines;
    }
    if (!object.existedBefore)
        return {shown + ": created"};
    if (!object.existsAfter)
        return {shown + ": deleted"};
    // Byte ranges are labelled with the bare label, not with the file name that shown adds.
    return ByteRanges(label, *before, *after);
}

} // namespace kestrova
