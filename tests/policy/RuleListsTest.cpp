// The rule lists: the message test prefix, filter.dat's lines with their
// default actions and prefixes, rules.dat's rows, the delivery mailbox and
// the editing protocol, each pinned on the bytes of the lines.

#include "TestSupport.h"
#include "policy/rules/AntispamFilterList.h"
#include "policy/rules/ImapRuleList.h"
#include "policy/rules/ListEditState.h"
#include "policy/rules/RuleFiles.h"
#include "policy/schedule/ScheduleListText.h"
#include "store/accounts/AccountRecord.h"
#include "store/install/Installation.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

#include <array>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::policy;

TEST(MessageTestPrefix, LinesReadToTheirTestAndWriteBackTheSame) {
    struct Case {
        std::string line;
        std::size_t subject, function;
        bool negated, caseSensitive, parseXml;
        std::string text;
        uint8_t subjectCode, operatorCode;
    };
    const std::vector<Case> cases = {
        {"S~foo", 1, 0, false, false, false, "foo", 10, 8},
        {"B$#!=exact", 6, 4, true, true, true, "exact", 6, 1},
        {"=whole", 0, 4, false, false, false, "whole", 11, 0},
        {"R!{abc", 2, 2, true, false, false, "abc", 9, 6},
        {"I}10.0.0.1", 3, 3, false, false, false, "10.0.0.1", 15, 3},
        {"Y^x.*y", 4, 1, false, false, false, "x.*y", 12, 10},
        {"A!&list.txt", 5, 5, true, false, false, "list.txt", 8, 13},
        {"P~.example", 7, 0, false, false, false, ".example", 19, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const MessageTest t = ReadMessageTest(c.line);
        EXPECT_EQ(t.subject, c.subject);
        EXPECT_EQ(t.function, c.function);
        EXPECT_EQ(t.negated, c.negated);
        EXPECT_EQ(t.caseSensitive, c.caseSensitive);
        EXPECT_EQ(t.parseXml, c.parseXml);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.SubjectCode(), c.subjectCode);
        EXPECT_EQ(t.OperatorCode(), c.operatorCode);
        EXPECT_EQ(WriteMessageTest(t), c.line);
    }
    // H reads as Header and is written without a letter; characters before
    // the operator that mean nothing are passed over; the string is trimmed.
    EXPECT_EQ(WriteMessageTest(ReadMessageTest("H~ x ")), "~x");
    EXPECT_EQ(ReadMessageTest("xS~y").subject, 1u);
    // No operator in the first five characters: the whole text is kept.
    EXPECT_EQ(ReadMessageTest("plain words").text, "plain words");
}

std::vector<std::string> Rows(const std::string& text) {
    return ScheduleListText(text).Rows();
}

TEST(AntispamFilter, DefaultActionsPrefixesAndStandardEntries) {
    // A default of Delete over a Sender test: the entry's action is Delete;
    // changed to Reject it gets the prefix 0:.
    const auto rows = Rows("2\r\nS~foo\r\n");
    const auto entries = ReadFilterEntries(rows);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, FilterEntry::Kind::DefaultAction);
    EXPECT_EQ(entries[0].action, ActionDelete);
    EXPECT_EQ(entries[1].kind, FilterEntry::Kind::Function);
    EXPECT_EQ(entries[1].action, ActionDelete);
    EXPECT_EQ(DescribeFilterEntry(entries[1]).function, "Sender Contains String");
    FilterEntry changed = entries[1];
    changed.action = ActionReject;
    std::string line;
    ASSERT_TRUE(WriteFilterLine(changed, DefaultActionAt(rows, 1), line));
    EXPECT_EQ(line, "0:S~foo");

    // Below a default of 3, Mark As Spam needs no prefix and shows no icon.
    FilterEntry spam = ReadFilterLine("~x", 3);
    spam.action = ActionMarkAsSpam;
    ASSERT_TRUE(WriteFilterLine(spam, 3, line));
    EXPECT_EQ(line, "~x");
    EXPECT_EQ(DescribeFilterEntry(spam).icon, -1);

    // A standard entry reads back unchanged; one starting with "=" reads as
    // Header / Is String.
    const FilterEntry standard = ReadFilterLine("spammer.example", 0);
    EXPECT_EQ(standard.kind, FilterEntry::Kind::Standard);
    ASSERT_TRUE(WriteFilterLine(standard, 0, line));
    EXPECT_EQ(line, "spammer.example");
    // A string that starts like an action prefix, or is a lone action digit,
    // keeps an explicit prefix so it reads back as the same string and action.
    for (const char* text : {"1:", "2:x", "3"}) {
        FilterEntry odd;
        odd.text = text;
        odd.action = 0;
        ASSERT_TRUE(WriteFilterLine(odd, 0, line));
        const FilterEntry again = ReadFilterLine(line, 0);
        EXPECT_EQ(again.kind, FilterEntry::Kind::Standard) << text;
        EXPECT_EQ(again.text, text);
        EXPECT_EQ(again.action, 0) << text;
    }
    const FilterEntry is = ReadFilterLine("=spammer", 0);
    EXPECT_EQ(is.kind, FilterEntry::Kind::Function);
    EXPECT_EQ(DescribeFilterEntry(is).function, "Header Is String");

    // The order of the prefix characters for Body.
    FilterEntry body;
    body.kind = FilterEntry::Kind::Function;
    body.test = {6, 4, true, true, true, "x"};
    ASSERT_TRUE(WriteFilterLine(body, 0, line));
    EXPECT_EQ(line, "B$#!=x");

    // A line break in the string would make two lines: refused.
    body.test.text = "a\r\nb";
    EXPECT_FALSE(WriteFilterLine(body, 0, line));
}

TEST(AntispamFilter, DeletingADefaultLineChangesTheEffectiveActionsBelow) {
    ScheduleListText text("1\r\nfoo\r\n3\r\nbar\r\n");
    auto entries = ReadFilterEntries(text.Rows());
    EXPECT_EQ(entries[1].action, ActionAccept);
    EXPECT_EQ(entries[3].action, ActionMarkAsSpam);
    ASSERT_TRUE(text.Remove(2));
    entries = ReadFilterEntries(text.Rows());
    EXPECT_EQ(text.Text(), "1\r\nfoo\r\nbar\r\n");
    EXPECT_EQ(entries[2].action, ActionAccept);
    EXPECT_EQ(DescribeFilterEntry(entries[2]).icon, ActionAccept);
    // Up/down and the Ctrl insertion keep every other line.
    ASSERT_TRUE(text.Swap(1, 2));
    EXPECT_EQ(text.Text(), "1\r\nbar\r\nfoo\r\n");
    ASSERT_TRUE(text.Insert(0, "0"));
    EXPECT_EQ(text.Text(), "0\r\n1\r\nbar\r\nfoo\r\n");
}

TEST(ImapRules, RowsKeepTheWholeStringInTheFile) {
    const ImapRule rule = ReadImapRule("Junk;S~viagra");
    EXPECT_EQ(rule.folder, "Junk");
    EXPECT_EQ(DescribeImapRule(rule), "If Sender Contains String 'viagra' Move To <Junk>");
    ImapRule longer = rule;
    longer.test.text = std::string(40, 'x');
    std::string line;
    ASSERT_TRUE(WriteImapRule(longer, line));
    EXPECT_EQ(line, "Junk;S~" + std::string(40, 'x'));
    EXPECT_EQ(DescribeImapRule(longer),
              "If Sender Contains String '" + std::string(32, 'x') + "' Move To <Junk>");
    ImapRule bad = rule;
    bad.folder = "a;b";
    EXPECT_FALSE(WriteImapRule(bad, line));
}

TEST(ImapRules, TheDeliveryMailboxKeepsItsDirectFlag) {
    const DeliveryMailbox shown = ReadDeliveryMailbox("INBOX;1");
    EXPECT_EQ(shown, (DeliveryMailbox{"INBOX", true}));
    EXPECT_EQ(WriteDeliveryMailbox(shown), "INBOX;1");
    EXPECT_EQ(WriteDeliveryMailbox({"INBOX", false}), "INBOX");
    EXPECT_EQ(ReadDeliveryMailbox("Work;x1"), (DeliveryMailbox{"Work;x", true}));
    EXPECT_EQ(WriteDeliveryMailbox({"Work;x", true}), "Work;x1");
}

TEST(ListEditing, TheSecondPressCommitsAndOnlyThePressedButtonStays) {
    ListEditState state;
    EXPECT_TRUE(state.Buttons(0).add);
    EXPECT_FALSE(state.Buttons(0).edit);
    EXPECT_EQ(state.PressEdit(false), ListEditState::Press::Ignored);
    EXPECT_EQ(state.PressAdd(), ListEditState::Press::Start);
    const auto adding = state.Buttons(3);
    EXPECT_TRUE(adding.add && adding.properties);
    EXPECT_FALSE(adding.edit || adding.remove || adding.others);
    EXPECT_EQ(state.PressEdit(true), ListEditState::Press::Ignored);
    EXPECT_EQ(state.PressAdd(), ListEditState::Press::Commit);
    EXPECT_EQ(state.PressEdit(true), ListEditState::Press::Start);
    EXPECT_FALSE(state.Buttons(3).add);
    state.Browse();
    EXPECT_TRUE(state.Buttons(3).remove);
}

TEST(ListEditing, EachStateEnablesItsButtonsAndALockedListNone) {
    struct Case {
        int presses; // 0 browsing, 1 adding, 2 changing
        std::size_t rows;
        bool locked;
        // add, edit, remove, properties, others
        std::array<bool, 5> enabled;
    };
    const std::vector<Case> cases = {
        {0, 0, false, {true, false, false, false, false}},
        {0, 2, false, {true, true, true, false, true}},
        {1, 2, false, {true, false, false, true, false}},
        {2, 2, false, {false, true, false, true, false}},
        {0, 2, true, {false, false, false, false, false}},
        {1, 2, true, {false, false, false, false, false}},
        {2, 2, true, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        ListEditState state;
        if (c.presses == 1)
            (void)state.PressAdd();
        if (c.presses == 2)
            (void)state.PressEdit(true);
        const auto e = state.Buttons(c.rows, c.locked);
        EXPECT_EQ((std::array<bool, 5>{e.add, e.edit, e.remove, e.properties, e.others}), c.enabled)
            << c.presses << " " << c.rows << " " << c.locked;
    }
}

TEST(RuleFiles, AnAccountOutsideTheMailDirectoryIsRefused) {
    ScratchDir scratch;
    Installation installation(scratch.Path());
    std::string mail;
    ASSERT_TRUE(SettingsDirectory(installation.Paths(), installation.Settings(),
                                  SettingsOffset::MailDirectory, mail));
    TAccountRecord record;
    record.SetKind(AccountKindCode::User);
    record.User().SetMailboxPath("example.test\\jo\\");
    const auto inside = AccountPolicyDirectory(installation, record);
    ASSERT_TRUE(inside) << inside.message();
    EXPECT_EQ(*inside, mail + "example.test\\jo\\");

    record.User().SetMailboxPath(scratch.Path() + "elsewhere/");
    EXPECT_FALSE(AccountPolicyDirectory(installation, record));

    // A symbolic link inside the mail directory that leads out of it.
    std::filesystem::create_directories(scratch.Path() + "outside");
    std::filesystem::create_directories(ToHostPath(mail));
    std::filesystem::create_directory_symlink(scratch.Path() + "outside",
                                              ToHostPath(mail) + "link");
    record.User().SetMailboxPath("link\\jo\\");
    EXPECT_FALSE(AccountPolicyDirectory(installation, record));

    EXPECT_FALSE(DomainFilterPath(installation, ".."));
    EXPECT_FALSE(DomainFilterPath(installation, "a\\b"));
    EXPECT_TRUE(DomainFilterPath(installation, "example.test"));
}

} // namespace
} // namespace kestrova::test
