// The filter test bench: the active filters run in order against messages,
// with the conditions the server alone can evaluate shown as undecided.

#include "policy/content/ContentTestBench.h"

#include "TestSupport.h"
#include "policy/content/ContentFilterTables.h"
#include "store/files/ConfigFileAccess.h"

#include <gtest/gtest.h>

namespace kestrova::policy {
namespace {

using test::ScratchDir;

// Builds the condition for the given row with NewCondition; andJoin sets how it links to the
// condition before it.
TContentCondition Row(std::size_t row, bool andJoin = true) {
    return NewCondition(row, andJoin);
}

// Adds the operator number and the text that the operator works with.
TContentCondition Text(std::size_t row, uint8_t op, std::string text, bool andJoin = true) {
    TContentCondition c = NewCondition(row, andJoin);
    c.SetContainType(op);
    c.SetContain(text);
    return c;
}

// Each test gets a fresh scratch directory with a filter store in its config folder, so filters
// added by one test never reach another.
class ContentTestBenchTest : public ::testing::Test {
protected:
    // The conditions are written under a newly generated name first, because the record refers to
    // that file. Only then is the record added at the end of the list with Insert(-1). Filters
    // start not rejecting and continuing, and the actions callback overrides what a case needs.
    void Add(const std::string& title, bool active, std::vector<TContentCondition> conditions,
             const std::function<void(TContentFilterRecord&)>& actions) {
        TContentFilterRecord record = TContentFilterRecord::NewFilter();
        record.SetTitle(title);
        record.SetActive(active);
        record.SetReject(false);
        record.SetContinue(true);
        actions(record);
        auto name = store_.GenerateName(ConditionsSuffix);
        ASSERT_TRUE(name);
        record.SetConditionsFile(*name);
        ASSERT_TRUE(store_.WriteConditions(*name, conditions));
        ASSERT_TRUE(store_.Insert(-1, record));
    }

    ContentTestDirectory Directory() {
        ContentTestDirectory d;
        d.isLocalDomain = [](std::string_view domain) {
            return domain == "example.test";
        };
        d.accountExists = [](std::string_view address) -> std::optional<bool> {
            return address == "ann@example.test";
        };
        return d;
    }

    ScratchDir scratch_;
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
    ContentFilterStore store_{files_, scratch_.Path() + "config/"};
};

// Six filters, one of them inactive, run against three messages. Each case checks the result of
// every filter that ran, the first filter's actions and where processing stopped.
TEST_F(ContentTestBenchTest, RunsTheActiveFiltersInOrder) {
    Add("Spam subject", true, {Text(2, 8, "viagra;casino")}, [](TContentFilterRecord& r) {
        r.SetReject(true);
        r.SetContinue(false);
    });
    // Joined with OR, the size condition lets either the attachment test or the size set off the
    // filter.
    TContentCondition big = Row(20, false);
    big.SetMessageSize(100 * 1024);
    Add("Programs or big", true, {Text(7, 3, ".exe"), big},
        [](TContentFilterRecord& r) { r.SetStripAll(true); });
    TContentCondition nobody = Row(14);
    nobody.SetMessageSize(TContentCondition::RecipientBit | TContentCondition::AccountTestBit);
    Add("Local without account", true, {nobody},
        [](TContentFilterRecord& r) { r.SetForward("postmaster@example.test"); });
    Add("Switched off", false, {Row(27)},
        [](TContentFilterRecord& r) { r.SetDeleteMessage(true); });
    TContentCondition rbl = Row(25);
    rbl.SetDummyString("rbl.example.net");
    Add("Listed", true, {rbl, Row(27)}, [](TContentFilterRecord& r) { r.SetMarkSpam(true); });
    // With the logical not set, the filter matches when its text does not: the stranger's message
    // matches, the message from example.test does not.
    TContentCondition outside = Text(0, 10, "@example\\.test>?$");
    outside.SetLogicalNot(true);
    Add("Not from us", true, {outside}, [](TContentFilterRecord& r) {
        r.SetMarkSpam(true);
        r.SetContinue(false);
    });

    // Sent from inside example.test to a local address that has no account, carrying an attachment
    // named run.exe.
    const std::string attachment =
        "From: Bob <bob@example.test>\r\nTo: nobody@example.test\r\nSubject: tool\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nhere\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"run.exe\"\r\n"
        "Content-Disposition: attachment; filename=\"run.exe\"\r\n\r\nMZ\r\n--b1--\r\n";
    const struct {
        std::string name;
        std::string message;
        std::vector<Truth> results; // per filter in list order (inactive: False)
        std::vector<std::string> firstActions;
        int32_t stoppedAt;
    } cases[] = {
        {"spam subject stops at once",
         "From: a@remote.test\r\nTo: ann@example.test\r\nSubject: Cheap CASINO chips\r\n\r\nhi\r\n",
         {Truth::True},
         {"Reject message", "Stop content filter processing"},
         0},
        {"a program to a local address without account",
         attachment,
         {Truth::False, Truth::True, Truth::True, Truth::False, Truth::Unknown, Truth::False},
         {},
         -1},
        {"a stranger's plain message",
         "From: x@remote.test\r\nTo: ann@example.test\r\nSubject: hello\r\n\r\nhi\r\n",
         {Truth::False, Truth::False, Truth::False, Truth::False, Truth::Unknown, Truth::True},
         {},
         5},
    };
    // The first message stops at filter 0, so only one result is reported. The second runs all six
    // and stops nowhere, shown as -1. The third reaches the last filter, which matches and stops
    // at index 5. The filter with the listed-host condition stays Unknown on both full runs.
    ContentTestBench bench(store_, Directory());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = bench.Run(ContentTestMessage::Parse(c.message), {});
        ASSERT_TRUE(outcome) << outcome.message();
        // Filters after the one that stopped processing are not reported, so the count equals the
        // length of the case's list.
        ASSERT_EQ(outcome->filters.size(), c.results.size());
        for (std::size_t i = 0; i < c.results.size(); ++i)
            EXPECT_EQ(outcome->filters[i].matched, c.results[i]) << "filter " << i + 1;
        if (!c.firstActions.empty()) {
            EXPECT_EQ(outcome->filters[0].actions, c.firstActions);
        }
        EXPECT_EQ(outcome->stoppedAt, c.stoppedAt);
    }
    // The second message: what each filter shows.
    auto outcome = bench.Run(ContentTestMessage::Parse(attachment), {});
    ASSERT_TRUE(outcome);
    // The envelope sender is the From address without its display name or angle brackets.
    EXPECT_EQ(outcome->envelope.sender, "bob@example.test");
    EXPECT_EQ(outcome->filters[1].actions, std::vector<std::string>{"Strip all attachments"});
    EXPECT_EQ(outcome->filters[2].actions,
              std::vector<std::string>{"Forward to postmaster@example.test"});
    // The inactive filter is still listed, marked as inactive.
    EXPECT_FALSE(outcome->filters[3].active);
    // A condition the bench cannot decide carries NotEvaluatedHere as its detail instead of a
    // result.
    EXPECT_EQ(outcome->filters[4].conditions[0].detail, NotEvaluatedHere);
}

// One fixed message is checked against one condition at a time. It has a folded subject, an extra
// header, a charset and a body that ends in a long run of a's before '!'.
TEST_F(ContentTestBenchTest, OperatorsAndSubjects) {
    const ContentTestMessage message = ContentTestMessage::Parse(
        "From: Ann <ann@example.test>\r\nSubject: Quarterly Report\r\n  part two\r\n"
        "X-Tag: blue\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n\r\nbody text\n" +
        std::string(4096, 'a') + "!\n");
    ContentTestBench bench(store_, Directory());
    TContentCondition sensitive = Text(2, 4, "quarterly");
    // The same text with the case-sensitive bit set no longer matches the capitalised subject.
    sensitive.SetOptions(TContentCondition::CaseSensitiveBit);
    TContentCondition rfc = Row(21);
    TContentCondition only = Row(21);
    only.SetOptions(TContentCondition::DotLineBit);
    // Several outcomes must come back Unknown rather than False: a pattern with an unclosed
    // bracket, a pattern stopped for its work, a file name outside the config directory, and the
    // rows the bench cannot decide.
    const struct {
        TContentCondition condition;
        Truth want;
    } cases[] = {
        {Text(2, 0, "quarterly report part two"), Truth::True},
        {Text(2, 1, "quarterly report part two"), Truth::False},
        {Text(2, 2, "QUARTERLY"), Truth::True},
        {Text(2, 6, "QUARTERLY"), Truth::False},
        {Text(2, 3, "two"), Truth::True},
        {Text(2, 7, "two"), Truth::False},
        {Text(2, 4, "report"), Truth::True},
        {sensitive, Truth::False},
        {Text(2, 8, "invoice;; report"), Truth::True},
        {Text(2, 9, "invoice;memo"), Truth::True},
        {Text(2, 10, "^quarterly\\s+report"), Truth::True},
        {Text(2, 10, "(unclosed"), Truth::Unknown},
        // A pattern whose work explodes on this text is stopped, not run on.
        {Text(15, 10, "(a|aa)+$"), Truth::Unknown},
        {Text(15, 11, "^body"), Truth::False},
        {Text(2, 12, "words.txt"), Truth::False},
        {Text(2, 12, "../outside.txt"), Truth::Unknown},
        {Text(0, 4, "ann@example.test"), Truth::True},
        {Text(15, 4, "body"), Truth::True},
        {Text(17, 0, "X-Tag: BLUE"), Truth::True},
        {Text(17, 0, "X-Other: blue"), Truth::False},
        {Text(18, 4, "x-tag: blue"), Truth::True},
        {Text(11, 0, "iso-8859-1"), Truth::True},
        {Row(10), Truth::False},
        {Text(23, 4, "10."), Truth::Unknown},
        {Text(24, 4, "x"), Truth::Unknown},
        {Row(26), Truth::Unknown},
        {Row(22), Truth::Unknown},
        {rfc, Truth::True}, // the body ends in a bare LF
        {only, Truth::False},
    };
    // The word file is written before the loop. words.txt, whose words do not match here, gives
    // False; a name that climbs out of the config directory gives Unknown.
    scratch_.Write("config/words.txt", "alpha\r\nbeta\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(ConditionRowOf(c.condition)) + " " + c.condition.Contain() +
                     " op " + std::to_string(c.condition.ContainType()));
        // Evaluate judges the single condition on its own against the parsed message.
        EXPECT_EQ(bench.Evaluate(c.condition, message, {}).result, c.want);
    }
}

// Combine links each condition's truth to the one before it by its join flag, with AND before OR
// and brackets first, and adds a note for each bracket problem. With T, T, F and no brackets, a OR
// (b AND c) is T OR F, giving T. With brackets round the first two, (T OR T) AND F gives F.
TEST_F(ContentTestBenchTest, AndBindsBeforeOrAndBracketsOverride) {
    // Only the join flag and the bracket counts matter to Combine, so the rest of each condition
    // keeps its default.
    const auto conditions = [](std::vector<std::tuple<bool, int, int>> shape) {
        std::vector<TContentCondition> list;
        for (const auto& [andJoin, left, right] : shape) {
            TContentCondition c;
            c.SetAnd(andJoin);
            c.SetBracketsLeft(static_cast<uint16_t>(left));
            c.SetBracketsRight(static_cast<uint16_t>(right));
            list.push_back(c);
        }
        return list;
    };
    constexpr Truth T = Truth::True, F = Truth::False, U = Truth::Unknown;
    const struct {
        std::vector<std::tuple<bool, int, int>> shape;
        std::vector<Truth> values;
        Truth want;
        std::size_t notes;
    } cases[] = {
        {{{true, 0, 0}, {false, 0, 0}, {true, 0, 0}}, {T, T, F}, T, 0}, // a OR (b AND c)
        {{{true, 1, 0}, {false, 0, 1}, {true, 0, 0}}, {T, T, F}, F, 0}, // (a OR b) AND c
        {{{true, 0, 0}, {true, 0, 0}}, {T, U}, U, 0},
        {{{true, 0, 0}, {true, 0, 0}}, {F, U}, F, 0},
        {{{true, 0, 0}, {false, 0, 0}}, {U, T}, T, 0},
        {{{true, 2, 0}, {false, 0, 0}}, {F, T}, T, 1}, // unclosed: closed at the end
        {{{true, 0, 1}, {true, 0, 0}}, {T, F}, F, 1},  // stray closing bracket ignored
    };
    // Unknown follows three-valued logic: F AND U is F and U OR T is T, while T AND U stays U. An
    // unclosed bracket is closed at the end and a stray closing one is ignored, each adding one
    // note.
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(ContentTestBench::Combine(conditions(c.shape), c.values, notes), c.want);
        EXPECT_EQ(notes.size(), c.notes);
    }
}

// A message as a mail reader shows it: encoded words, parameters with a
// charset and continuations, bodies by transfer encoding and charset, raw
// UTF-8 header text, and case folded for accented letters too. The expected
// texts are Latin-1 bytes written out by hand.
TEST_F(ContentTestBenchTest, ReadsTheMessageAsAMailReaderShowsIt) {
    // The string is split into two literals so the hex escape does not take the following letter
    // as one more hex digit.
    const std::string gruesse = "Gr\xfc\xdf"
                                "e";
    // Every way of writing the subject must end in the exact Latin-1 bytes given as shown.
    const struct {
        const char* what;
        std::string value;
        std::string shown;
    } headers[] = {
        {"B, UTF-8", "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", gruesse + " aus K\xf6ln"},
        {"Q, Latin-1, lower-case q",
         "=?iso-8859-1?q?Gr=FC=DFe_aus_K=F6ln?=", gruesse + " aus K\xf6ln"},
        {"two words, the space between dropped",
         "=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?=", gruesse},
        {"text around a word kept", "Re: =?UTF-8?B?R3LDvMOfZQ==?= (2)", "Re: " + gruesse + " (2)"},
        {"a language after the charset", "=?UTF-8*de?Q?K=C3=B6ln?=", "K\xf6ln"},
        {"windows-1252 through the converter", "=?windows-1252?Q?=80_5?=", "? 5"},
        {"raw UTF-8",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         gruesse},
        {"raw Latin-1 stays",
         "Gr\xfc\xdf"
         "e",
         gruesse},
        {"an unknown charset stays as written", "=?x-nonesuch?Q?abc?=", "=?x-nonesuch?Q?abc?="},
        {"a broken word stays as written", "=?UTF-8?B?R3", "=?UTF-8?B?R3"},
        {"beyond Latin-1 becomes ?", "=?UTF-8?B?4oKs?=", "?"},
    };
    for (const auto& h : headers) {
        SCOPED_TRACE(h.what);
        const ContentTestMessage message =
            ContentTestMessage::Parse("Subject: " + h.value + "\r\n\r\nx\r\n");
        // The Subject must come back as a single decoded value.
        ASSERT_EQ(message.HeaderValues("Subject").size(), 1u);
        EXPECT_EQ(message.HeaderValues("Subject")[0], h.shown);
    }

    // The mail holds several kinds of encoded part. There is a quoted-printable part with a soft
    // line break, a base64 part in Latin-1, and a filename in the extended parameter form. Another
    // filename is split into numbered continuations, and one name is given as an encoded word.
    const std::string mail =
        "From: =?UTF-8?Q?J=C3=BCrgen?= <juergen@remote.test>\r\n"
        "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Sch=C3=B6ne Gr=C3=BC=C3=9Fe=\r\n aus K=C3=B6ln\r\n"
        "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nw5ZsIGbDvHIgYWxsZQ==\r\n"
        "--b\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20%C3%BC.pdf\r\n\r\nPDF\r\n"
        "--b\r\nContent-Type: application/pdf\r\n"
        "Content-Disposition: attachment;\r\n filename*0*=iso-8859-1''Gr%FC;\r\n"
        " filename*1=\"sse.pdf\"\r\n\r\nPDF\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"=?UTF-8?Q?K=C3=B6ln.zip?=\"\r\n"
        "\r\nPK\r\n--b--\r\n";
    const ContentTestMessage message = ContentTestMessage::Parse(mail);
    // Attachment names come decoded and in part order; only the parts that carry a name appear.
    EXPECT_EQ(message.attachmentNames,
              (std::vector<std::string>{"Rechnung \xfc.pdf", "Gr\xfcsse.pdf", "K\xf6ln.zip"}));
    // The second text part is Latin-1 bytes of UTF-8 text: shown as its
    // charset says, each byte one character.
    EXPECT_EQ(message.text,
              "Sch\xf6ne " + gruesse + " aus K\xf6ln\r\n\r\n\xc3\x96l f\xc3\xbcr alle");

    // Matching works on decoded text. Tests that ignore case fold accented letters as well as
    // ASCII, and the raw quoted-printable bytes are no longer found in the body.
    ContentTestBench bench(store_, Directory());
    const struct {
        TContentCondition condition;
        Truth want;
    } cases[] = {
        {Text(2, 4, gruesse), Truth::True},
        {Text(2, 4,
              "GR\xdc\xdf"
              "E AUS K\xd6LN"),
         Truth::True}, // case folded, accents too
        {Text(0, 4, "j\xfcrgen"), Truth::True},
        {Text(15, 4,
              "sch\xf6ne gr\xfc\xdf"
              "e aus k\xf6ln"),
         Truth::True},
        {Text(15, 4, "=C3=B6"), Truth::False}, // the body is read decoded
        {Text(7, 3, "\xfc.pdf"), Truth::True},
        {Text(7, 0, "gr\xfcsse.pdf"), Truth::True},
        // A regular expression without regard to case folds the accents too.
        {Text(2, 10,
              "^GR\xdc\xdf"
              "E\\s+AUS\\s+K\xd6LN$"),
         Truth::True},
        {Text(0, 10, "J\xdc[R]GEN"), Truth::True},
        {Text(2, 10, "^gr\\w"), Truth::False}, // "\w" stays ASCII: no "\xfc"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(ConditionRowOf(c.condition)) + " " + c.condition.Contain());
        EXPECT_EQ(bench.Evaluate(c.condition, message, {}).result, c.want);
    }
    // Case kept when the filter asks for it.
    TContentCondition sensitive = Text(2, 4,
                                       "GR\xdc\xdf"
                                       "E");
    // With the case-sensitive bit set, the upper-case text no longer matches, for plain text and
    // pattern alike.
    sensitive.SetOptions(TContentCondition::CaseSensitiveBit);
    EXPECT_EQ(bench.Evaluate(sensitive, message, {}).result, Truth::False);
    TContentCondition sensitiveRegex = Text(2, 10,
                                            "GR\xdc\xdf"
                                            "E");
    sensitiveRegex.SetOptions(TContentCondition::CaseSensitiveBit);
    EXPECT_EQ(bench.Evaluate(sensitiveRegex, message, {}).result, Truth::False);
}

} // namespace
} // namespace kestrova::policy
