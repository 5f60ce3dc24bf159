// Changes between two versions of a record, by field name, and unified diffs
// of text files (checked by applying them with patch(1)).

#include "store/history/FieldDiff.h"

#include "AccountBuilders.h"
#include "TestSupport.h"
#include "store/settings/FieldText.h"
#include "store/settings/SettingsText.h"
#include "support/Strings.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

namespace kestrova {
namespace {

// Formats each change with FormatChange, keeping the diff's order, so a test can compare the whole
// output with one vector of expected strings.
std::vector<std::string> Lines(const std::vector<FieldChange>& changes) {
    std::vector<std::string> out;
    for (const FieldChange& change : changes)
        out.push_back(FormatChange(change));
    return out;
}

// The first offset of the settings record that no field of the table covers.
std::optional<uint32_t> UndescribedSettingsOffset() {
    // Marks every byte offset that some field of the table spans. The inner bound also stops at
    // ServerSettingsSize, so a field reaching past the record's end cannot index past the vector.
    // For example, a field at offset 10 with width 4 marks 10 to 13.
    std::vector<bool> covered(ServerSettingsSize, false);
    for (const SettingsField& f : SettingsFieldTable())
        for (uint32_t i = f.offset; i < f.offset + f.Width() && i < ServerSettingsSize; ++i)
            covered[i] = true;
    // The lowest offset left unmarked wins; std::nullopt comes back only when the fields together
    // cover the whole record.
    for (uint32_t i = 0; i < ServerSettingsSize; ++i)
        if (!covered[i])
            return i;
    return std::nullopt;
}

// The test covers three things: field changes reported by name, a change to a byte no field covers
// reported as a raw byte range, and a byte outside a text's value that produces no change at all.
TEST(FieldDiff, SettingsByFieldNameWithUndescribedBytesAsRanges) {
    TServerSettings before;
    TServerSettings after = before;
    // Two copies of the same record must produce no change lines.
    EXPECT_TRUE(DiffSettingsRecords(before, after).empty());

    // The port is set to 25 before the copy, so both records start from the same known value and
    // only the later edits differ.
    ASSERT_TRUE(SetSettingsValueFromText(before, *FindSettingsField("SMTPPortEdit"), "25"));
    after = before;
    ASSERT_TRUE(SetSettingsValueFromText(after, *FindSettingsField("SMTPPortEdit"), "2525"));
    // The host name carries a non-ASCII byte; the expected line below shows it converted from
    // Latin-1 to UTF-8.
    ASSERT_TRUE(SetSettingsValueFromText(after, *FindSettingsField("HostNameEdit"),
                                         "mail.\xe9xample.test"));
    // The test needs a byte that no field describes. If the table covered the whole record, the
    // raw-range case could not be exercised, so the test stops here.
    const auto undescribed = UndescribedSettingsOffset();
    ASSERT_TRUE(undescribed.has_value()) << "every byte of the record is a field";
    // An XOR with a nonzero constant always changes the byte, whatever it held before.
    after.Data()[*undescribed] ^= 0x5a;

    // The expected order is HostNameEdit, then SMTPPortEdit, then the raw range. Text values are
    // quoted, numbers are bare, and a range prints as "bytes start-end" with both ends inclusive.
    // Here start and end are equal because only one byte changed, followed by the before and after
    // bytes in hex.
    const auto lines = Lines(DiffSettingsRecords(before, after));
    // The default host name is read from the record, so the expectation does not depend on what
    // that default is.
    const std::string before1 = before.Text(SettingsText::HostNameEdit);
    const std::vector<std::string> expected = {
        "settings: HostNameEdit \"" + Latin1ToUtf8(before1) +
            "\" \u2192 \"mail.\u00e9xample.test\"",
        "settings: SMTPPortEdit 25 \u2192 2525",
        "settings: bytes " + std::to_string(*undescribed) + "-" + std::to_string(*undescribed) +
            " " + FieldBytesToHex(std::span(before.Data() + *undescribed, 1)) + " \u2192 " +
            FieldBytesToHex(std::span(after.Data() + *undescribed, 1)),
    };
    EXPECT_EQ(lines, expected);

    // Bytes after a text's end are not part of its value.
    TServerSettings stale = before;
    stale.Data()[SettingsOffset::HostNameEdit + 1 + before1.size() + 3] ^= 0x11;
    // An empty result also means this byte lies within the host name field's width. An undescribed
    // byte would have been reported as a range, as above.
    EXPECT_TRUE(DiffSettingsRecords(before, stale).empty());
}

// Account, remote-account and domain-settings records are diffed per field. Each line is prefixed
// with the object's kind and the key passed in.
TEST(FieldDiff, AccountRemoteAccountAndDomainSettingsByFieldName) {
    TAccountRecord alice = test::User("alice;al", "alice", "secret");
    alice.User().SetMailboxLimit(51200);
    TAccountRecord changed = alice;
    changed.User().SetMailboxLimit(102400);
    changed.SetAlias("alice;ally");
    // The alias is quoted text, including its semicolon, and the mailbox limit is a bare number.
    // The alias line comes first here.
    EXPECT_EQ(Lines(DiffAccountRecords("alice@example.com", alice, changed)),
              (std::vector<std::string>{
                  "account alice@example.com: Alias \"alice;al\" \u2192 \"alice;ally\"",
                  "account alice@example.com: MailboxLimit 51200 \u2192 102400"}));
    // A FieldChange holds the raw before and after strings without quotes. Its text flag is false
    // for a number, which is why FormatChange prints the limit unquoted.
    const auto change = DiffAccountRecords("alice@example.com", alice, changed).back();
    EXPECT_EQ(change.field, "MailboxLimit");
    EXPECT_EQ(change.before, "51200");
    EXPECT_EQ(change.after, "102400");
    EXPECT_FALSE(change.text);

    // A remote account that only has a name shows its unset server as the empty quoted string "".
    TRemoteAccountRecord home;
    home.SetName("Home");
    TRemoteAccountRecord moved = home;
    moved.SetServer("pop.example.net");
    EXPECT_EQ(
        Lines(DiffRemoteAccountRecords("Home", home, moved)),
        (std::vector<std::string>{"remote-account Home: Server \"\" \u2192 \"pop.example.net\""}));

    // The description contains double quotes, which the expected line escapes with backslashes
    // inside the outer quotes.
    TDomainConfig config = DefaultDomainConfig();
    TDomainConfig quota = config;
    quota.SetDiskQuota(1000);
    quota.SetDescription("Sales \"east\"");
    EXPECT_EQ(Lines(DiffDomainConfigs("example.com", config, quota)),
              (std::vector<std::string>{
                  "domain example.com: Description \"\" \u2192 \"Sales \\\"east\\\"\"",
                  "domain example.com: DiskQuota 0 \u2192 1000"}));
}

// Builds domain records that have only their names set, in the given order. The order matters
// because the swap case below reports the first entry as the primary domain.
std::vector<TDomainRecord> Table(std::initializer_list<std::string> names) {
    std::vector<TDomainRecord> out;
    for (const std::string& name : names) {
        TDomainRecord entry;
        entry.SetName(name);
        out.push_back(entry);
    }
    return out;
}

TEST(FieldDiff, DomainTableByName) {
    struct Case {
        std::vector<TDomainRecord> before;
        std::vector<TDomainRecord> after;
        std::vector<std::string> lines;
    };
    // Same names as the base table; only the second entry's bind address differs, so that should
    // be the only change.
    auto bound = Table({"a.test", "b.test"});
    bound[1].SetBindAddress({10, 0, 0, 7});
    // From the expectations: an appended name is "added"; a dropped middle name is "removed" and
    // not a rename of c.test; a different name at the same place is "renamed", even when only the
    // letter case changes; swapping the two entries reports a new primary, not two renames; an
    // empty table grows by "added".
    const std::vector<Case> cases = {
        {Table({"a.test", "b.test"}), Table({"a.test", "b.test"}), {}},
        {Table({"a.test"}), Table({"a.test", "new.test"}), {"domain new.test: added"}},
        {Table({"a.test", "b.test", "c.test"}),
         Table({"a.test", "c.test"}),
         {"domain b.test: removed"}},
        {Table({"a.test", "b.test"}),
         Table({"a.test", "z.test"}),
         {"domain b.test: renamed to z.test"}},
        {Table({"a.test", "b.test"}),
         Table({"a.test", "B.Test"}),
         {"domain b.test: renamed to B.Test"}},
        {Table({"a.test", "b.test"}),
         bound,
         {"domain b.test: BindAddress 0.0.0.0 \u2192 10.0.0.7"}},
        {Table({"a.test", "b.test"}),
         Table({"b.test", "a.test"}),
         {"domains: primary a.test \u2192 b.test"}},
        {Table({}), Table({"a.test"}), {"domain a.test: added"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(DiffDomainEntries(c.before, c.after)), c.lines);
}

// Checks exact UnifiedDiff output for small inputs with the names a and b.
TEST(FieldDiff, UnifiedDiffKnownAnswers) {
    struct Case {
        std::string before;
        std::string after;
        std::string expected;
    };
    const std::string head = "--- a\n+++ b\n";
    const std::vector<Case> cases = {
        {"same\n", "same\n", ""},
        {"", "", ""},
        {"", "one\n", head + "@@ -0,0 +1 @@\n+one\n"},
        {"one\n", "", head + "@@ -1 +0,0 @@\n-one\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n",
         head + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"x\n", "x", head + "@@ -1 +1 @@\n-x\n+x\n\\ No newline at end of file\n"},
        {"x\r\ny\r\n", "x\r\nY\r\n", head + "@@ -1,2 +1,2 @@\n x\r\n-y\r\n+Y\r\n"},
        {"caf\xe9\n", "caf\xe8\n", head + "@@ -1 +1 @@\n-caf\xe9\n+caf\xe8\n"},
        {std::string("a\0b", 3), "ab", "Binary files a and b differ\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnifiedDiff(c.before, c.after, "a", "b"), c.expected);
    // Two changes far apart are two hunks; close ones share one.
    std::string many;
    // Builds lines "1" through "20", each ending in a newline.
    for (int i = 1; i <= 20; ++i)
        many += std::to_string(i) + "\n";
    std::string edited = many;
    edited.replace(edited.find("2\n"), 2, "two\n");
    edited.replace(edited.find("18\n"), 3, "eighteen\n");
    EXPECT_EQ(UnifiedDiff(many, edited, "a", "b"),
              head + "@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n" +
                  "@@ -15,6 +15,6 @@\n 15\n 16\n 17\n-18\n+eighteen\n 19\n 20\n");
}

// Random edits of random texts: patch(1) turns the first text into the second
// with the diff, so the hunks, their ranges and the no-newline markers hold.
TEST(FieldDiff, UnifiedDiffAppliesWithPatch) {
    // Holds the before texts and the diffs that patch reads and rewrites.
    test::ScratchDir scratch;
    // A fixed seed makes every run produce the same rounds, so the diff printed on a failure can
    // be reproduced.
    std::mt19937 random(2718);
    // The words give lines ending in CR, blank lines, a non-ASCII byte and the repeated "beta", so
    // equal lines in different places test how lines are matched.
    const std::vector<std::string> words = {"alpha",  "beta", "gamma", "delta", "caf\xe9",
                                            "line\r", "",     "x y z", "beta"};
    // Returns the given number of lines, each a random word followed by a newline.
    auto text = [&](int lines) {
        std::string out;
        for (int i = 0; i < lines; ++i)
            out += words[random() % words.size()] + "\n";
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        // Zero to 29 lines, so the before text is sometimes empty.
        const std::string before = text(static_cast<int>(random() % 30));
        std::vector<std::string> lines;
        std::string after;
        std::size_t start = 0;
        // Splits the text into lines, each keeping its newline. A non-empty text from text()
        // always ends in a newline, so find never returns npos here.
        while (start < before.size()) {
            const std::size_t nl = before.find('\n', start);
            lines.push_back(before.substr(start, nl - start + 1));
            start = nl + 1;
        }
        for (int edit = 0; edit < 4; ++edit) {
            // The position runs from 0 to the line count inclusive, so an insert can append. At
            // the end position, erase and replace do nothing.
            const std::size_t at = lines.empty() ? 0 : random() % (lines.size() + 1);
            switch (random() % 3) {
            case 0:
                // Inserts one to three lines as one element; that is fine, because the elements
                // are only concatenated afterwards.
                lines.insert(lines.begin() + static_cast<long>(at), text(1 + random() % 3));
                break;
            case 1:
                if (at < lines.size())
                    lines.erase(lines.begin() + static_cast<long>(at));
                break;
            default:
                if (at < lines.size())
                    lines[at] = text(1);
            }
        }
        for (const std::string& line : lines)
            after += line;
        // Every fifth round removes the final newline, so the "No newline at end of file" marker
        // gets applied by patch.
        if (round % 5 == 0 && !after.empty())
            after.pop_back(); // no line end at the end
        const std::string diff = UnifiedDiff(before, after, "a", "b");
        // The edits can leave the text unchanged, for example when every erase and replace lands
        // at the end. Equal texts must give an empty diff and are not passed to patch.
        if (before == after) {
            EXPECT_TRUE(diff.empty());
            continue;
        }
        const std::string file = scratch.Write("f" + std::to_string(round), before);
        const std::string patchFile = scratch.Write("p" + std::to_string(round), diff);
        // --batch keeps patch from asking questions. Its output is discarded, and the diff is
        // printed with a failed assertion instead.
        const std::string command =
            "patch --quiet --batch --binary " + file + " " + patchFile + " >/dev/null 2>&1";
        // std::system returns 0 only when the shell command, here patch, exits successfully.
        ASSERT_EQ(std::system(command.c_str()), 0) << diff;
        // patch rewrites the before file in place, so its contents must now be exactly the after
        // text.
        EXPECT_EQ(test::ReadAll(file), after) << diff;
    }
}

} // namespace
} // namespace kestrova
