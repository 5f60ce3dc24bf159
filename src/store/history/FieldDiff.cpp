/*
 * Turns pairs of configuration data into FieldChange records and display text. Fixed-layout
 * records (server settings, a domain's configuration, accounts and remote accounts) go through
 * DiffRecord, which compares each field a field table describes and then reports differing bytes
 * that no field covers as hex ranges. Domain tables are matched by lower-cased name to report
 * renames, additions, removals, bind address changes and a change of the primary entry. Text files
 * are compared line by line with a bounded Myers search and printed as unified-diff hunks, and
 * FormatChange renders one change as a line.
 */
#include "store/history/FieldDiff.h"

#include "store/accounts/AccountFieldText.h"
#include "store/settings/FieldText.h"
#include "store/settings/SettingsText.h"
#include "support/Strings.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace kestrova {

namespace {

// Bytes of an undescribed range shown in a change; a longer range is cut
// with its length named.
constexpr std::size_t kShownRangeBytes = 64;
// Two differing runs of undescribed bytes this close are one range.
constexpr std::size_t kRangeJoinGap = 4;

// A quote or backslash gets a backslash in front. Control bytes and 0x7f become \x with two
// lowercase hex digits, so a tab shows as \x09. Bytes from 0x80 up pass unchanged, so UTF-8 text
// survives.
std::string QuotedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Whether the bytes a field occupies differ; a text compares by its value
// only (the length byte and that many characters).
bool FieldBytesDiffer(const uint8_t* a, const uint8_t* b, uint32_t width, bool text,
                      uint32_t capacity) {
    if (text)
        return ReadShortString(a, capacity) != ReadShortString(b, capacity);
    // Non-text fields compare every byte of their width.
    return std::memcmp(a, b, width) != 0;
}

std::string RangeHex(std::span<const uint8_t> bytes) {
    // Up to 64 bytes are shown whole; a 100-byte range shows its first 64 bytes in hex followed by
    // "... (100 bytes)".
    if (bytes.size() <= kShownRangeBytes)
        return FieldBytesToHex(bytes);
    return FieldBytesToHex(bytes.first(kShownRangeBytes)) + "... (" + std::to_string(bytes.size()) +
           " bytes)";
}

// The differing runs of bytes outside every field, joined when close.
void AddUncoveredRanges(const std::string& object, std::span<const uint8_t> a,
                        std::span<const uint8_t> b, const std::vector<bool>& covered,
                        std::vector<FieldChange>& out) {
    // Only the common length is scanned, so bytes past the end of the shorter record are never
    // reported as ranges.
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n) {
        if (covered[i] || a[i] == b[i]) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        std::size_t last = i;
        std::size_t j = i + 1;
        // The range grows while the next differing uncovered byte lies at most kRangeJoinGap past
        // the last one, and it stops at a covered byte. Differences at 10 and 14 give "bytes
        // 10-14", with the equal bytes between shown too; differences at 10 and 15 give two
        // ranges.
        while (j < n && j - last <= kRangeJoinGap) {
            if (!covered[j] && a[j] != b[j])
                last = j;
            else if (covered[j])
                break;
            ++j;
        }
        FieldChange change;
        change.object = object;
        change.field = "bytes " + std::to_string(first) + "-" + std::to_string(last);
        change.before = RangeHex(a.subspan(first, last - first + 1));
        change.after = RangeHex(b.subspan(first, last - first + 1));
        out.push_back(std::move(change));
        // Scanning resumes right after the range; bytes looked at past it are examined again.
        i = last + 1;
    }
}

void Cover(std::vector<bool>& covered, uint32_t offset, uint32_t width) {
    // The end is clamped to covered's size, and an offset at or past it marks nothing.
    const std::size_t end = std::min<std::size_t>(covered.size(), std::size_t{offset} + width);
    for (std::size_t i = offset; i < end; ++i)
        covered[i] = true;
}

// The walk every record shares: fields from `fields` (each with its offset,
// width, whether it is a text and its value text), then the bytes none of
// them covers.
template <class Field, class Describe, class ValueText>
std::vector<FieldChange> DiffRecord(const std::string& object, std::span<const uint8_t> a,
                                    std::span<const uint8_t> b, std::span<const Field> fields,
                                    Describe describe, ValueText valueText) {
    std::vector<FieldChange> out;
    // Identical records return here before any field is formatted.
    if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0)
        return out;
    // covered spans the longer record, so AddUncoveredRanges can index it at every common byte.
    std::vector<bool> covered(std::max(a.size(), b.size()), false);
    for (const Field& field : fields) {
        const auto [offset, width, text, capacity] = describe(field);
        // A field that does not fit inside both records is skipped and left uncovered, so its
        // differing bytes within the shorter record appear as a raw range instead.
        if (std::size_t{offset} + width > a.size() || std::size_t{offset} + width > b.size())
            continue;
        // Covering comes before the equality test: a text whose value is unchanged but whose bytes
        // past the value differ still keeps those bytes out of the raw ranges.
        Cover(covered, offset, width);
        if (!FieldBytesDiffer(a.data() + offset, b.data() + offset, width, text, capacity))
            continue;
        FieldChange change;
        change.object = object;
        change.field = std::string(field.name);
        // valueText gets 0 for the before record and 1 for the after one; both texts are converted
        // from Latin-1 to UTF-8.
        change.before = Latin1ToUtf8(valueText(0, field));
        change.after = Latin1ToUtf8(valueText(1, field));
        change.text = text;
        out.push_back(std::move(change));
    }
    // Raw ranges follow all field changes, in byte order.
    AddUncoveredRanges(object, a, b, covered, out);
    return out;
}

// A field's place and size as DiffRecord needs them; capacity goes to the text comparison.
struct FieldShape {
    uint32_t offset;
    uint32_t width;
    bool text;
    uint32_t capacity;
};

FieldShape AccountShape(const AccountField& f) {
    return {f.offset, f.Width(), f.type == AccountFieldType::Text, f.capacity};
}

std::string BindAddressText(const TDomainRecord& entry) {
    return entry.BindAddressText();
}

} // namespace

// The return after the switch covers a value outside the four named kinds.
std::string_view ChangeKindName(FieldChange::Kind kind) {
    switch (kind) {
    case FieldChange::Kind::Changed:
        return "changed";
    case FieldChange::Kind::Added:
        return "added";
    case FieldChange::Kind::Removed:
        return "removed";
    case FieldChange::Kind::Renamed:
        return "renamed";
    }
    return "changed";
}

std::string FormatChange(const FieldChange& change) {
    // Added, removed and renamed changes need only the object and, for a rename, the new name;
    // only Changed goes on to the field line.
    switch (change.kind) {
    case FieldChange::Kind::Added:
        return change.object + ": added";
    case FieldChange::Kind::Removed:
        return change.object + ": removed";
    case FieldChange::Kind::Renamed:
        return change.object + ": renamed to " + change.after;
    case FieldChange::Kind::Changed:
        break;
    }
    // Only text values are quoted, so a text change reads like settings: Name "old" → "new" while
    // numbers and hex appear bare.
    const std::string before = change.text ? QuotedText(change.before) : change.before;
    const std::string after = change.text ? QuotedText(change.after) : change.after;
    return change.object + ": " + change.field + " " + before + " \u2192 " + after;
}

std::string SettingsObjectName() {
    return "settings";
}
// Domain, account and remote-account names are converted from Latin-1 to UTF-8 for display.
std::string DomainObjectName(std::string_view domain) {
    return "domain " + Latin1ToUtf8(domain);
}
std::string AccountObjectName(std::string_view address) {
    return "account " + Latin1ToUtf8(address);
}
std::string RemoteAccountObjectName(std::string_view name) {
    return "remote-account " + Latin1ToUtf8(name);
}

std::vector<FieldChange> DiffSettingsRecords(const TServerSettings& before,
                                             const TServerSettings& after) {
    // Keeping the two records in an array lets the value lambda pick before or after by the 0 or 1
    // that DiffRecord passes.
    const TServerSettings* records[2] = {&before, &after};
    return DiffRecord<SettingsField>(
        SettingsObjectName(), before.Bytes(), after.Bytes(), SettingsFieldTable(),
        [](const SettingsField& f) {
            return FieldShape{f.offset, f.Width(), f.type == FieldType::Text, f.capacity};
        },
        [&](int which, const SettingsField& f) { return SettingsValueText(*records[which], f); });
}

std::vector<FieldChange> DiffDomainConfigs(std::string_view domain, const TDomainConfig& before,
                                           const TDomainConfig& after) {
    const TDomainConfig* records[2] = {&before, &after};
    return DiffRecord<DomainConfigField>(
        DomainObjectName(domain), before.Bytes(), after.Bytes(), DomainConfigFieldTable(),
        [](const DomainConfigField& f) {
            // Width follows the type: Word 2 bytes, Int32 4, Text its capacity plus a length byte
            // (capacity 63 gives 64), Block its capacity, and any other type 1.
            uint32_t width = 1;
            if (f.type == FieldType::Word)
                width = 2;
            else if (f.type == FieldType::Int32)
                width = 4;
            else if (f.type == FieldType::Text || f.type == FieldType::Block)
                width = f.type == FieldType::Text ? f.capacity + 1 : f.capacity;
            return FieldShape{f.offset, width, f.type == FieldType::Text, f.capacity};
        },
        [&](int which, const DomainConfigField& f) {
            return DomainConfigValueText(*records[which], f);
        });
}

std::vector<FieldChange> DiffAccountRecords(std::string_view address, const TAccountRecord& before,
                                            const TAccountRecord& after) {
    const TAccountRecord* records[2] = {&before, &after};
    // The field table is chosen from the after record's kind, so both records are read with that
    // layout.
    return DiffRecord<AccountField>(AccountObjectName(address), before.Bytes(), after.Bytes(),
                                    AccountFieldTable(after.KindOf()), AccountShape,
                                    [&](int which, const AccountField& f) {
                                        return AccountFieldValueText(*records[which], f);
                                    });
}

std::vector<FieldChange> DiffRemoteAccountRecords(std::string_view name,
                                                  const TRemoteAccountRecord& before,
                                                  const TRemoteAccountRecord& after) {
    const TRemoteAccountRecord* records[2] = {&before, &after};
    return DiffRecord<AccountField>(RemoteAccountObjectName(name), before.Bytes(), after.Bytes(),
                                    RemoteAccountFieldTable(), AccountShape,
                                    [&](int which, const AccountField& f) {
                                        return AccountFieldValueText(*records[which], f);
                                    });
}

std::vector<FieldChange> DiffDomainEntries(std::span<const TDomainRecord> before,
                                           std::span<const TDomainRecord> after) {
    std::vector<FieldChange> out;
    // Index of each table by lower-cased name; the first of duplicate names.
    auto index = [](std::span<const TDomainRecord> table) {
        // emplace keeps the first index of a duplicate name, so a later entry with the same name
        // is never found through the index.
        std::unordered_map<std::string, std::size_t> map;
        map.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            map.emplace(LowerCase(table[i].Name()), i);
        return map;
    };
    const auto beforeIndex = index(before);
    const auto afterIndex = index(after);
    std::vector<bool> afterMatched(after.size(), false);
    std::vector<std::size_t> removed;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string name = before[i].Name();
        const auto found = afterIndex.find(LowerCase(name));
        // A before entry whose name is absent from after, or whose match an earlier before entry
        // of the same name already took, is held back as possibly removed.
        if (found == afterIndex.end() || afterMatched[found->second]) {
            removed.push_back(i);
            continue;
        }
        afterMatched[found->second] = true;
        const TDomainRecord& other = after[found->second];
        // The names already match ignoring case, so a difference here is a case-only rename such
        // as "Example.com" to "example.com".
        if (other.Name() != name) {
            FieldChange change;
            change.kind = FieldChange::Kind::Renamed;
            change.object = DomainObjectName(name);
            change.before = Latin1ToUtf8(name);
            change.after = Latin1ToUtf8(other.Name());
            out.push_back(std::move(change));
        }
        if (before[i].BindAddress() != other.BindAddress()) {
            FieldChange change;
            // The bind address change is named after the after entry.
            change.object = DomainObjectName(other.Name());
            change.field = "BindAddress";
            change.before = BindAddressText(before[i]);
            change.after = BindAddressText(other);
            out.push_back(std::move(change));
        }
    }
    // A name that went away and a new name in the same place: a rename.
    std::vector<bool> renamedInto(after.size(), false);
    for (const std::size_t i : removed) {
        // A removed entry counts as renamed when after holds, at the same index, an unmatched
        // entry whose name before lacks. Before [a.com, b.com] and after [a.com, c.com] thus give
        // "b.com renamed to c.com" rather than a removal and an addition.
        const bool samePlaceIsNew = i < after.size() && !afterMatched[i] &&
                                    !beforeIndex.contains(LowerCase(after[i].Name()));
        FieldChange change;
        change.object = DomainObjectName(before[i].Name());
        if (samePlaceIsNew) {
            // Marking it matched keeps it out of the additions below, and renamedInto keeps the
            // primary check from reporting it again.
            afterMatched[i] = true;
            renamedInto[i] = true;
            change.kind = FieldChange::Kind::Renamed;
            change.before = Latin1ToUtf8(before[i].Name());
            change.after = Latin1ToUtf8(after[i].Name());
            out.push_back(change);
            if (before[i].BindAddress() != after[i].BindAddress()) {
                FieldChange bind;
                bind.object = DomainObjectName(after[i].Name());
                bind.field = "BindAddress";
                bind.before = BindAddressText(before[i]);
                bind.after = BindAddressText(after[i]);
                out.push_back(std::move(bind));
            }
        } else {
            change.kind = FieldChange::Kind::Removed;
            out.push_back(std::move(change));
        }
    }
    // Every after entry that no pass matched is an addition.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (afterMatched[i])
            continue;
        FieldChange change;
        change.kind = FieldChange::Kind::Added;
        change.object = DomainObjectName(after[i].Name());
        out.push_back(std::move(change));
    }
    // The primary domain is entry 0; report a move of it between domains both
    // tables hold (a new or renamed entry 0 is reported above).
    if (!before.empty() && !after.empty() && !renamedInto[0] &&
        LowerCase(before[0].Name()) != LowerCase(after[0].Name()) &&
        beforeIndex.contains(LowerCase(after[0].Name())) &&
        afterIndex.contains(LowerCase(before[0].Name()))) {
        // Before [a, b] and after [b, a] match every name, so the swap shows only as this primary
        // change from a to b.
        FieldChange change;
        change.object = std::string(DomainTableObjectName);
        change.field = "primary";
        change.before = Latin1ToUtf8(before[0].Name());
        change.after = Latin1ToUtf8(after[0].Name());
        // Domain names here are shown unquoted.
        change.text = false;
        out.push_back(std::move(change));
    }
    return out;
}

std::vector<FieldChange> DiffDomainTables(const DomainTable& before, const DomainTable& after) {
    auto entries = [](const DomainTable& table) {
        // A count of zero or less gives an empty span; otherwise Entry(0) is taken as the first of
        // Count contiguous records.
        const int32_t n = table.Count();
        return n > 0 ? std::span<const TDomainRecord>(table.Entry(0), static_cast<std::size_t>(n))
                     : std::span<const TDomainRecord>();
    };
    return DiffDomainEntries(entries(before), entries(after));
}

// --- text files --------------------------------------------------------------

namespace {

// Beyond this many differing lines in the part between the common head and
// tail, the whole part is shown as replaced rather than searched for the
// shortest edit (whose cost grows with the square of the difference).
constexpr int kMaxEditDistance = 2000;
// Equal lines of context shown around each change in a hunk.
constexpr std::size_t kContext = 3;

// The lines of a text, each with its line end; the last one may lack it.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // Empty text has no lines; "a\nb" gives "a\n" and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

enum class Op : uint8_t { Equal, Delete, Insert };

// The shortest edit script from a to b (Myers), as operations in order; when
// the distance exceeds the bound, every line of a deleted and every line of b
// inserted.
std::vector<Op> EditScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const int n = static_cast<int>(a.size());
    const int m = static_cast<int>(b.size());
    const int maxD = std::min(n + m, kMaxEditDistance);
    const int offset = maxD + 1;
    // v[offset + k] is the furthest x reached on diagonal k = x - y; the extra slots keep k - 1
    // and k + 1 in range for every k from -maxD to maxD.
    std::vector<int> v(static_cast<std::size_t>(2 * maxD + 3), 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    // The search stops at kMaxEditDistance, or at n + m, which always suffices.
    for (int d = 0; d <= maxD && found < 0; ++d) {
        for (int k = -d; k <= d; k += 2) {
            int x;
            // Take the diagonal above (k + 1, a step down that inserts a line of b) at the lower
            // edge or when it has got further; otherwise step right from k - 1, deleting a line of
            // a.
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            int y = x - k;
            // Equal lines are followed along the diagonal at no cost.
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        // Each round saves its frontier for diagonals -d..d, including the round that reached the
        // end, for the walk back.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    std::vector<Op> ops;
    // Past the bound, the whole middle is shown as all of a removed and all of b added.
    if (found < 0) {
        ops.assign(static_cast<std::size_t>(n), Op::Delete);
        ops.insert(ops.end(), static_cast<std::size_t>(m), Op::Insert);
        return ops;
    }
    // Walk back from (n, m) through the saved frontiers.
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& prev = trace[static_cast<std::size_t>(d - 1)];
        // trace[d - 1] starts at diagonal -(d - 1), hence the shift.
        auto at = [&](int k) {
            return prev[static_cast<std::size_t>(k + (d - 1))];
        };
        const int k = x - y;
        int prevK;
        // Repeats the choice the forward pass made at this round to find the diagonal this point
        // came from.
        if (k == -d || (k != d && at(k - 1) < at(k + 1)))
            prevK = k + 1;
        else
            prevK = k - 1;
        const int prevX = at(prevK);
        const int prevY = prevX - prevK;
        // The equal lines of the snake are undone first, back to the point just after the edit.
        while (x > prevX && y > prevY) {
            ops.push_back(Op::Equal);
            --x;
            --y;
        }
        // Arriving from the same x means the step went down, an insertion; otherwise it was a
        // deletion.
        ops.push_back(x == prevX ? Op::Insert : Op::Delete);
        x = prevX;
        y = prevY;
    }
    // The d = 0 snake: the equal lines from the start.
    while (x > 0 && y > 0) {
        ops.push_back(Op::Equal);
        --x;
        --y;
    }
    // Operations were collected from the end backwards.
    std::reverse(ops.begin(), ops.end());
    return ops;
}

void AppendLine(std::string& out, char prefix, std::string_view line) {
    out += prefix;
    out += line;
    // A last line without a newline is followed by the unified-diff marker line, so every entry
    // still ends its own line.
    if (line.empty() || line.back() != '\n')
        out += "\n\\ No newline at end of file\n";
}

std::string HunkRange(std::size_t first, std::size_t count) {
    // A range of no lines names the line after which it lies.
    const std::size_t start = count == 0 ? first : first + 1;
    if (count == 1)
        return std::to_string(start);
    return std::to_string(start) + "," + std::to_string(count);
}

} // namespace

std::string UnifiedDiff(std::string_view before, std::string_view after, std::string_view labelA,
                        std::string_view labelB) {
    // Equal texts give an empty string with no header.
    if (before == after)
        return {};
    // A NUL byte in either text makes both count as binary, and only this one line is printed.
    if (before.find('\0') != std::string_view::npos || after.find('\0') != std::string_view::npos)
        return "Binary files " + std::string(labelA) + " and " + std::string(labelB) + " differ\n";
    const std::vector<std::string_view> a = SplitLines(before);
    const std::vector<std::string_view> b = SplitLines(after);
    // The common head and tail need no search.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    // tail stops where head ends, so no line counts in both: a = [x, y, z] and b = [x, z] give
    // head 1, tail 1 and a middle of [y] against nothing.
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    // Lines of the middle as numbers, equal lines equal numbers.
    std::unordered_map<std::string_view, uint32_t> ids;
    auto number = [&](std::string_view line) {
        // ids.size() is read before the insert, so a new line gets the next number and a known
        // line keeps its own. Equal lines in a and b share a number, so EditScript compares
        // integers.
        return ids.emplace(line, static_cast<uint32_t>(ids.size())).first->second;
    };
    std::vector<uint32_t> ma;
    std::vector<uint32_t> mb;
    for (std::size_t i = head; i < a.size() - tail; ++i)
        ma.push_back(number(a[i]));
    for (std::size_t i = head; i < b.size() - tail; ++i)
        mb.push_back(number(b[i]));
    // The full script is the head equals, the searched middle, then the tail equals.
    std::vector<Op> ops(head, Op::Equal);
    const std::vector<Op> middle = EditScript(ma, mb);
    ops.insert(ops.end(), middle.begin(), middle.end());
    ops.insert(ops.end(), tail, Op::Equal);

    // Each operation with the line of a and of b it stands at.
    struct Step {
        Op op;
        std::size_t ai;
        std::size_t bi;
    };
    std::vector<Step> steps;
    steps.reserve(ops.size());
    std::size_t ai = 0;
    std::size_t bi = 0;
    for (const Op op : ops) {
        // Each step records the positions in a and b before it; an insertion advances only b and a
        // deletion only a.
        steps.push_back({op, ai, bi});
        if (op != Op::Insert)
            ++ai;
        if (op != Op::Delete)
            ++bi;
    }

    std::string out = "--- " + std::string(labelA) + "\n+++ " + std::string(labelB) + "\n";
    std::size_t i = 0;
    while (i < steps.size()) {
        if (steps[i].op == Op::Equal) {
            ++i;
            continue;
        }
        // A hunk: from up to 3 equal lines before the first change to 3 after
        // the last change, changes fewer than 7 equal lines apart joined.
        const std::size_t start = i >= kContext ? i - kContext : 0;
        std::size_t end = i; // one past the last change
        std::size_t j = i;
        while (j < steps.size()) {
            if (steps[j].op != Op::Equal) {
                end = j + 1;
                ++j;
                continue;
            }
            std::size_t run = j;
            while (run < steps.size() && steps[run].op == Op::Equal)
                ++run;
            // An equal run reaching the end, or longer than 2 * kContext, ends the hunk: changes
            // with 6 equal lines between share a hunk, and with 7 they get two.
            if (run == steps.size() || run - j > 2 * kContext)
                break;
            j = run;
        }
        // Trailing context is clamped at the end of the script.
        const std::size_t stop = std::min(steps.size(), end + kContext);
        std::size_t countA = 0;
        std::size_t countB = 0;
        for (std::size_t s = start; s < stop; ++s) {
            // countA counts the lines of a shown (equal and removed), countB the lines of b (equal
            // and added).
            countA += steps[s].op != Op::Insert;
            countB += steps[s].op != Op::Delete;
        }
        // The header uses the zero-based positions of the hunk's first step.
        out += "@@ -" + HunkRange(steps[start].ai, countA) + " +" +
               HunkRange(steps[start].bi, countB) + " @@\n";
        // In each run of changes the removed lines come before the added ones.
        std::size_t s = start;
        while (s < stop) {
            if (steps[s].op == Op::Equal) {
                // Context lines are printed from a, where they equal their lines in b.
                AppendLine(out, ' ', a[steps[s].ai]);
                ++s;
                continue;
            }
            std::size_t runEnd = s;
            while (runEnd < stop && steps[runEnd].op != Op::Equal)
                ++runEnd;
            // Within a run the script's interleaving is ignored: all removed lines come first,
            // then all added ones.
            for (std::size_t r = s; r < runEnd; ++r)
                if (steps[r].op == Op::Delete)
                    AppendLine(out, '-', a[steps[r].ai]);
            for (std::size_t r = s; r < runEnd; ++r)
                if (steps[r].op == Op::Insert)
                    AppendLine(out, '+', b[steps[r].bi]);
            s = runEnd;
        }
        // Hunks never overlap, since the next change lies more than 2 * kContext equal lines past
        // this hunk's last.
        i = stop;
    }
    return out;
}

} // namespace kestrova
