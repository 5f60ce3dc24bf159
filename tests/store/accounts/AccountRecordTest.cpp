// TAccountRecord and TRemoteAccountRecord: records written byte by byte as
// another program writes them, read back field by field through the typed
// accessors and the field tables; round trips that keep unused bytes; the
// mailing-list header packing; the text form of fields.

#include "store/accounts/AccountRecord.h"

#include "AccountTestSupport.h"
#include "TestSupport.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountFields.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/RemoteAccountRecord.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace kestrova {
namespace {

using test::FirstDifference;
using test::RawRecord;

// Expected text form of one field, looked up by name in the kind's field table.
struct FieldText {
    std::string_view name;
    std::string text;
};

// One kind: the bytes another program writes, every field's text form, and
// the typed accessors' view of the same record.
struct KindCase {
    // Passed to SCOPED_TRACE so that a failure names the kind.
    const char* label;
    AccountKind kind;
    // Writes the kind's own fields at fixed byte offsets into an unscrambled record. The offsets
    // and values must agree with both texts and check.
    std::function<void(RawRecord&)> write;
    // Lists every field of the kind's table with its expected text. The first test requires this
    // list and the table to name exactly the same fields.
    std::vector<FieldText> texts;
    // Checks the kind's typed accessors. It runs after ExpectCommon has checked the shared fields.
    std::function<void(const TAccountRecord&)> check;
};

// Writes the five fields every kind shares, at offsets 0, 2, 4, 259 and 260. ExpectCommon and
// CommonTexts check the same values. The 16-bit value 0x0102 reads as 258. The name-comment text
// splits at its ';' into display name and comment. The alias text splits at each ';' with
// surrounding spaces dropped, so "Second " comes back as "Second".
void WriteCommon(RawRecord& raw, uint8_t kind) {
    raw.U8(0, kind)
        .U16(2, 0x0102)
        .Str(4, "Display Name;a comment\r\nover two lines")
        .U8(259, 1)
        .Str(260, "first;Second ; third");
}

// Gives the text forms of the fields WriteCommon writes. Numbers are in decimal, and texts are
// exactly as stored, including the comment's line break.
std::vector<FieldText> CommonTexts(uint8_t kind) {
    return {{"Kind", std::to_string(kind)},
            {"AntiSpamFilter", "258"},
            {"NameComment", "Display Name;a comment\r\nover two lines"},
            {"AntivirusScanning", "1"},
            {"Alias", "first;Second ; third"}};
}

// Takes a by value, so the caller's common list is not changed. The entries of b follow those of
// a.
std::vector<FieldText> Join(std::vector<FieldText> a, std::vector<FieldText> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds seven cases, one per kind. The mailing list and the list server both write kind byte 1,
// and their expected texts differ in ListServerFlag (0 against 1). KindOf must still return a
// different kind for each.
std::vector<KindCase> Cases() {
    std::vector<KindCase> cases;

    cases.push_back(
        {"User", AccountKind::User,
         [](RawRecord& r) {
             WriteCommon(r, 0);
             // ExpiresOn is a double holding a day count. The 0.25 here is a quarter-day fraction,
             // and the text form keeps it as "45292.25".
             r.Str(516, "jsmith").U8(644, 2).U8(645, 1).F64(648, 45292.25);
             // The value 0x001E0007 is read two ways. As ExpirationDays it shows as 1966087 (30 *
             // 65536 + 7). The check reads its low 16 bits as NoticeDays 7 and its high 16 bits as
             // InactivityDays 30.
             r.U8(656, 1).U8(657, 0).U8(658, 1).I32(660, 0x001E0007).U8(664, 1).U8(665, 2);
             // A negative MaxMessageSize is stored and shown unchanged, as "-5".
             r.Str(666, "Inbox;01").I32(760, -5).U8(764, 1).U8(765, 0).U8(766, 2);
             r.U8(768, 1).U8(769, 0).U8(770, 1).U8(771, 0).Str(772, "pa55word");
             // The NTAccount text "CORP;jsmith" splits at ';' into NTDomain and NTUser.
             // MBSendLimit 65535 is the largest 16-bit value and must read back as 65535.
             r.Str(900, "CORP;jsmith").U8(1022, 1).U16(1024, 500).U16(1026, 65535);
             r.Str(1028, "example.com\\jsmith\\").U8(1284, 0).U8(1285, 1).I32(1288, 204800);
             // Restrictions 0x25 is 37, with bits 0, 2 and 5 set. The check expects three
             // restrictions on and NoSMTP off.
             r.U8(1292, 1).U8(1293, 2).U8(1294, 0x25).U8(1295, 1).Str(1296, "fwd@example.net");
             r.Str(1552, "responder.txt").Str(1680, "noreply@example.com");
             r.Str(1808, "in-copy@example.com").Str(1936, "out-copy@example.com");
             r.Str(2064, "expiring.txt").U8(2320, 1).I32(2324, 90).U8(2328, 0).I32(2332, 30);
             // RemoteAddress sits at 2592, past the end of the 1828-byte remote record. The
             // text-form test relies on that when it offers this field to a remote record.
             r.Str(2336, "archive@example.com").Str(2592, "remote@example.org");
         },
         Join(CommonTexts(0), {{"Username", "jsmith"},
                               {"State", "2"},
                               {"ExpiresEnabled", "1"},
                               {"ExpiresOn", "45292.25"},
                               {"AddXEnvelopeTo", "1"},
                               {"SelfConfigurable", "0"},
                               {"NotifyBeforeExpiration", "1"},
                               {"ExpirationDays", "1966087"},
                               {"UseNTPassword", "1"},
                               {"MailboxType", "2"},
                               {"IMAPDelivery", "Inbox;01"},
                               {"MaxMessageSize", "-5"},
                               {"SpamAdministrator", "1"},
                               {"NoMailingList", "0"},
                               {"SpamFolderMode", "2"},
                               {"AnyPassword", "1"},
                               {"ETRNAccount", "0"},
                               {"DeleteWhenExpired", "1"},
                               {"NullAccount", "0"},
                               {"Password", "pa55word"},
                               {"NTAccount", "CORP;jsmith"},
                               {"DomainAdministrator", "1"},
                               {"NumberSendLimit", "500"},
                               {"MBSendLimit", "65535"},
                               {"MailboxPath", "example.com\\jsmith\\"},
                               {"Administrator", "0"},
                               {"LimitMailbox", "1"},
                               {"MailboxLimit", "204800"},
                               {"ReplyOnlyIfToMe", "1"},
                               {"RespondMode", "2"},
                               {"Restrictions", "37"},
                               {"RemoteAddressMode", "1"},
                               {"ForwardTo", "fwd@example.net"},
                               {"ResponderFile", "responder.txt"},
                               {"ReplyFrom", "noreply@example.com"},
                               {"IncomingCopy", "in-copy@example.com"},
                               {"OutgoingCopy", "out-copy@example.com"},
                               {"ExpirationNotificationFile", "expiring.txt"},
                               {"DeleteOlder", "1"},
                               {"DeleteOlderDays", "90"},
                               {"ForwardOlder", "0"},
                               {"ForwardOlderDays", "30"},
                               {"ForwardOlderTo", "archive@example.com"},
                               {"RemoteAddress", "remote@example.org"}}),
         [](const TAccountRecord& rec) {
             const auto u = rec.User();
             EXPECT_EQ(u.Username(), "jsmith");
             EXPECT_EQ(u.State(), 2);
             EXPECT_TRUE(u.ExpiresEnabled());
             EXPECT_EQ(u.ExpiresOn(), 45292.25);
             EXPECT_EQ(u.NoticeDays(), 7);
             EXPECT_EQ(u.InactivityDays(), 30);
             EXPECT_TRUE(u.DirectDeliveryAllowed());
             EXPECT_EQ(u.MaxMessageSize(), -5);
             EXPECT_EQ(u.Password(), "pa55word");
             EXPECT_EQ(u.NTDomain(), "CORP");
             EXPECT_EQ(u.NTUser(), "jsmith");
             EXPECT_EQ(u.MBSendLimit(), 65535);
             EXPECT_EQ(u.MailboxLimit(), 204800);
             EXPECT_TRUE(u.HasRestriction(UserRestriction::OnlyLocalDomains));
             EXPECT_FALSE(u.HasRestriction(UserRestriction::NoSMTP));
             EXPECT_TRUE(u.HasRestriction(UserRestriction::NoPOP3IMAP));
             EXPECT_TRUE(u.HasRestriction(UserRestriction::NoInstantAntiSpam));
             // The written bytes hold Administrator 0 at 1284, SelfConfigurable 0 at 657 and
             // DomainAdministrator 1 at 1022, so Type() gives DomainAdministrator.
             EXPECT_EQ(u.Type(), UserType::DomainAdministrator);
             EXPECT_EQ(u.RemoteAddress(), "remote@example.org");
         }});

    cases.push_back(
        {"Mailing List", AccountKind::MailingList,
         [](RawRecord& r) {
             WriteCommon(r, 1);
             // Writes the Owner text at 516, then the CopyToOwner and Digest bytes.
             r.Str(516, "owner@example.com").U8(772, 1).U8(773, 0);
             // Source is written as 0 at 1288, so the Members text "members.txt;allow.txt" splits
             // into listFile and allowFile.
             r.Str(774, "members.txt;allow.txt").U8(1030, 0).U8(1031, 1);
             // The JoinLeaveFiles text splits at ';' into JoinFile and LeaveFile.
             r.Str(1032, "join.txt;leave.txt").U8(1288, 0).Str(1289, "header.txt");
             r.Str(1545, "footer.txt").U8(1801, 1).Str(1802, "modpass").U8(1930, 1).U8(1931, 0);
             // Writes HeaderValueSet at 1936 and the header value text at 1937. The header-packing
             // test reads these same offsets.
             r.I32(1932, 1024).U8(1936, 1).Str(1937, "list@example.com").U8(2321, 1);
             // Writes HeaderSenderSet at 2322 and HeaderSelector at 2323, both as 1, then the
             // subject prefix.
             r.U8(2322, 1).U8(2323, 1).Str(2324, "[list]").U8(2457, 0).U8(2458, 2);
             // NotifyOwner 3 reads back as notifying the owner on both join and leave.
             r.U8(2459, 1).U8(2460, 0).U8(2461, 3).U8(2462, 1).I32(2464, 60).U8(2468, 1);
         },
         Join(CommonTexts(1), {{"Owner", "owner@example.com"},
                               {"CopyToOwner", "1"},
                               {"Digest", "0"},
                               {"Members", "members.txt;allow.txt"},
                               {"ListServerFlag", "0"},
                               {"SendToSender", "1"},
                               {"JoinLeaveFiles", "join.txt;leave.txt"},
                               {"Source", "0"},
                               {"HeaderFile", "header.txt"},
                               {"FooterFile", "footer.txt"},
                               {"Moderated", "1"},
                               {"ModeratorPassword", "modpass"},
                               {"DenyEXPN", "1"},
                               {"LimitMailSize", "0"},
                               {"MaxMailSize", "1024"},
                               {"HeaderValueSet", "1"},
                               {"HeaderValue", "list@example.com"},
                               {"MembersOnly", "1"},
                               {"HeaderSenderSet", "1"},
                               {"HeaderSelector", "1"},
                               {"AddToSubject", "[list]"},
                               {"ProcessVariables", "0"},
                               {"Originator", "2"},
                               {"RecipientToTo", "1"},
                               {"ServerModerated", "0"},
                               {"NotifyOwner", "3"},
                               {"RemoveDead", "1"},
                               {"MaxPerMinute", "60"},
                               {"Personalized", "1"}}),
         [](const TAccountRecord& rec) {
             const auto m = rec.MailingList();
             EXPECT_EQ(m.Owner(), "owner@example.com");
             EXPECT_EQ(m.JoinFile(), "join.txt");
             EXPECT_EQ(m.LeaveFile(), "leave.txt");
             // Source 0 was written, so the members text is read in the file form, not the ODBC
             // form.
             const ListMembers members = m.MembersOf();
             EXPECT_EQ(members.listFile, "members.txt");
             EXPECT_EQ(members.allowFile, "allow.txt");
             EXPECT_TRUE(m.NotifyOnJoin());
             EXPECT_TRUE(m.NotifyOnLeave());
             // Selector 1: the sender goes into From:, the value into Reply-To:.
             const ListHeaderHandling h = m.HeaderHandling();
             EXPECT_EQ(h.from, ListHeaderChoice::Sender);
             EXPECT_EQ(h.replyTo, ListHeaderChoice::Value);
             EXPECT_EQ(h.replyToValue, "list@example.com");
             // Selector 1 sends the single stored value to Reply-To, which leaves no From value.
             EXPECT_EQ(h.fromValue, "");
         }});

    cases.push_back({"List Server", AccountKind::ListServer,
                     [](RawRecord& r) {
                         WriteCommon(r, 1);
                         // Uses the mailing list's offsets for the owner, the list file and the
                         // password text. ConfirmedSubscription sits at 773, and ListServerFlag 1
                         // sits at 1030.
                         r.Str(516, "lsowner@example.com").U8(773, 1).Str(774, "lists.txt");
                         r.U8(1030, 1).U8(1801, 0).Str(1802, "lspass").Str(2065, "help.txt");
                         // AllowedCommands is five bytes, shown joined with commas. The check
                         // reads one command per byte.
                         r.Bytes(2452, {1, 0, 1, 1, 0}).U8(2457, 1).U8(2458, 1);
                     },
                     Join(CommonTexts(1), {{"Owner", "lsowner@example.com"},
                                           {"ConfirmedSubscription", "1"},
                                           {"ListFile", "lists.txt"},
                                           {"ListServerFlag", "1"},
                                           {"Moderated", "0"},
                                           {"Password", "lspass"},
                                           {"HelpFile", "help.txt"},
                                           {"AllowedCommands", "1,0,1,1,0"},
                                           {"CommandInSubject", "1"},
                                           {"Originator", "1"}}),
                     [](const TAccountRecord& rec) {
                         const auto s = rec.ListServer();
                         EXPECT_TRUE(s.AllowedCommand(ListServerCommand::Join));
                         EXPECT_FALSE(s.AllowedCommand(ListServerCommand::Leave));
                         EXPECT_TRUE(s.AllowedCommand(ListServerCommand::Which));
                         EXPECT_FALSE(s.AllowedCommand(ListServerCommand::Review));
                         EXPECT_EQ(s.HelpFile(), "help.txt");
                     }});

    cases.push_back({"Executable", AccountKind::Executable,
                     [](RawRecord& r) {
                         WriteCommon(r, 2);
                         // The application path and parameter text are kept as written,
                         // backslashes and '%' included.
                         r.Str(516, "C:\\bin\\filter.exe").Str(772, "%msgfile% %sender%");
                         // Writes the CallType byte, then the ExecPassword text.
                         r.Str(1028, "copy@example.com").U8(1284, 2).Str(1285, "execpw");
                     },
                     Join(CommonTexts(2), {{"Application", "C:\\bin\\filter.exe"},
                                           {"Parameters", "%msgfile% %sender%"},
                                           {"ForwardTo", "copy@example.com"},
                                           {"CallType", "2"},
                                           {"ExecPassword", "execpw"}}),
                     [](const TAccountRecord& rec) {
                         EXPECT_EQ(rec.Executable().CallType(), 2);
                         EXPECT_EQ(rec.Executable().ExecPassword(), "execpw");
                     }});

    cases.push_back(
        {"Notification", AccountKind::Notification,
         [](RawRecord& r) {
             WriteCommon(r, 3);
             // Writes Insert as five bytes at 780, shown as "0,1,1,0,1". The Count byte at 1303 is
             // written as 0.
             r.Str(516, "pager@example.com").U8(772, 1).I32(776, 128).Bytes(780, {0, 1, 1, 0, 1});
             r.U8(785, 2).U8(786, 0).Str(1045, "fwd@example.com").U8(1302, 2).U8(1303, 0);
             // The filter file is the name AccountFileName builds for index 3 with the
             // notification extension. OwnFile returns it.
             r.Str(1304, "example.com\\00003.sms").Str(1560, "Alert").Str(1816, "Body text");
             r.Str(2072, "notify.txt").Str(2328, "alerts@example.com");
         },
         Join(CommonTexts(3), {{"NotifyTo", "pager@example.com"},
                               {"IntoSubject", "1"},
                               {"MaxSize", "128"},
                               {"Insert", "0,1,1,0,1"},
                               {"FilterMode", "2"},
                               {"Send", "0"},
                               {"ForwardTo", "fwd@example.com"},
                               {"Originator", "2"},
                               {"Count", "0"},
                               {"FilterFile", "example.com\\00003.sms"},
                               {"Subject", "Alert"},
                               {"Body", "Body text"},
                               {"TextFile", "notify.txt"},
                               {"From", "alerts@example.com"}}),
         [](const TAccountRecord& rec) {
             const auto n = rec.Notification();
             // StoredCount gives the raw byte, while Count gives the value used.
             EXPECT_EQ(n.StoredCount(), 0);
             EXPECT_EQ(n.Count(), 1); // a stored 0 is read as 1
             EXPECT_FALSE(n.Insert(NotificationInsert::To));
             EXPECT_TRUE(n.Insert(NotificationInsert::From));
             EXPECT_TRUE(n.Insert(NotificationInsert::DateTime));
             EXPECT_EQ(rec.OwnFile(), "example.com\\00003.sms");
         }});

    cases.push_back({"Static Route", AccountKind::StaticRoute,
                     [](RawRecord& r) {
                         WriteCommon(r, 4);
                         // The Action byte 3 reads as StaticRouteAction::Delete; the value text
                         // follows it.
                         r.U8(516, 3).Str(517, "relay.example.net");
                         // The filter file is the name built for index 0, and OwnFile returns it.
                         r.Str(773, "example.com\\00000.sr").U8(1029, 1).Str(1030, "filter.dll");
                         r.U8(1286, 1).Str(1287, "copy@example.org").U8(1543, 1);
                     },
                     Join(CommonTexts(4), {{"Action", "3"},
                                           {"Value", "relay.example.net"},
                                           {"FilterFile", "example.com\\00000.sr"},
                                           {"FilterMode", "1"},
                                           {"ExternalFilter", "filter.dll"},
                                           {"Forward", "1"},
                                           {"ForwardTo", "copy@example.org"},
                                           {"CallType", "1"}}),
                     [](const TAccountRecord& rec) {
                         EXPECT_EQ(rec.StaticRoute().Action(), StaticRouteAction::Delete);
                         EXPECT_EQ(rec.OwnFile(), "example.com\\00000.sr");
                     }});

    cases.push_back({"Catalog", AccountKind::Catalog,
                     [](RawRecord& r) {
                         WriteCommon(r, 5);
                         // The catalog file name is the record's own file. Three AllowedCommands
                         // bytes follow the Originator byte.
                         r.Str(516, "example.com\\00001.clg").U8(772, 1).Bytes(773, {1, 1, 0});
                         r.Str(776, "catpw").U8(904, 1);
                     },
                     Join(CommonTexts(5), {{"Catalog", "example.com\\00001.clg"},
                                           {"Originator", "1"},
                                           {"AllowedCommands", "1,1,0"},
                                           {"CatalogPassword", "catpw"},
                                           {"SendTo", "1"}}),
                     [](const TAccountRecord& rec) {
                         const auto c = rec.Catalog();
                         EXPECT_TRUE(c.AllowedCommand(CatalogCommand::Dir));
                         EXPECT_FALSE(c.AllowedCommand(CatalogCommand::CommandInSubject));
                         EXPECT_EQ(rec.OwnFile(), "example.com\\00001.clg");
                     }});
    return cases;
}

// Checks the decoded forms of WriteCommon's values, which every case shares.
void ExpectCommon(const TAccountRecord& rec) {
    EXPECT_EQ(rec.AntiSpamFilter(), 0x0102);
    // The value 258 is non-zero and reads as on.
    EXPECT_TRUE(rec.AntiSpamFilterOn());
    EXPECT_EQ(rec.DisplayName(), "Display Name");
    EXPECT_EQ(rec.Comment(), "a comment\r\nover two lines");
    EXPECT_TRUE(rec.AntivirusScanning());
    EXPECT_EQ(rec.Aliases(), (std::vector<std::string>{"first", "Second", "third"}));
    EXPECT_EQ(rec.FirstAlias(), "first");
}

// A value that differs from the field's current one and is valid for it.
std::string OtherValue(const AccountField& f, const std::string& current) {
    switch (f.type) {
    case AccountFieldType::Text:
        // A text field gets "x", or "y" when it already holds "x".
        return current == "x" ? "y" : "x";
    case AccountFieldType::Date:
        // A date field gets the day count 1.5, or 2.5 when it already holds 1.5.
        return current == "1.5" ? "2.5" : "1.5";
    case AccountFieldType::Flags: {
        std::string out;
        // Builds one "1" per flag, joined by commas; for example, capacity 5 gives "1,1,1,1,1". If
        // that is already the field's text, every 1 turns into 0 and the commas stay.
        for (uint32_t i = 0; i < f.capacity; ++i)
            out += i ? ",1" : "1";
        if (out == current)
            for (char& c : out)
                c = c == '1' ? '0' : c;
        return out;
    }
    case AccountFieldType::Block:
        // Builds two characters per byte of capacity, so 284 bytes give 568 characters. They are
        // all 'a', or all 'c' when the current text starts with "ab".
        return std::string(f.capacity * 2, current.starts_with("ab") ? 'c' : 'a');
    default:
        // The remaining types use the field's bounds: the maximum, or the minimum when the text
        // already equals the maximum.
        return current == std::to_string(f.maximum) ? std::to_string(f.minimum)
                                                    : std::to_string(f.maximum);
    }
}

TEST(AccountRecordTest, KnownBytesOfEveryKindReadFieldByField) {
    test::ScratchDir dir;
    const auto cases = Cases();
    // Each case adds one scrambled record here, so the file holds only the seven records, back to
    // back.
    std::string file;
    for (const KindCase& c : cases) {
        RawRecord raw(AccountRecordSize);
        c.write(raw);
        // Scrambles each record on its own before appending it.
        file += raw.Scrambled();
    }
    // The relative path puts users.cfg in a domain folder inside the scratch directory. Write
    // returns the full path.
    const std::string path = dir.Write("example.com/users.cfg", file);

    AccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    ASSERT_EQ(reader.Count(), static_cast<int32_t>(cases.size()));
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.label);
        TAccountRecord rec;
        // Records come back in the order they were written.
        ASSERT_TRUE(reader.Next(rec));
        EXPECT_EQ(rec.KindOf(), c.kind);
        ExpectCommon(rec);
        c.check(rec);

        // Every field of the kind's table, by name, and nothing the table lacks.
        std::set<std::string_view> named;
        // First direction: every listed name must exist in the kind's table and show the expected
        // text.
        for (const FieldText& ft : c.texts) {
            const AccountField* field = FindAccountField(c.kind, ft.name);
            ASSERT_NE(field, nullptr) << ft.name;
            EXPECT_EQ(AccountFieldValueText(rec, *field), ft.text) << ft.name;
            named.insert(ft.name);
        }
        // Reverse direction: any table field that the case leaves out fails here.
        for (const AccountField& f : AccountFieldTable(c.kind))
            EXPECT_TRUE(named.count(f.name)) << "field not covered by the case: " << f.name;
        // The set holds each name once, so this also fails when the case or the table names a
        // field twice.
        EXPECT_EQ(named.size(), AccountFieldTable(c.kind).size());
    }
    TAccountRecord past;
    // Reading past the last record returns false without marking the reader as failed.
    EXPECT_FALSE(reader.Next(past));
    EXPECT_FALSE(reader.Failed());
}

TEST(AccountRecordTest, FieldsToTextAndBackKeepEveryByte) {
    for (const KindCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        // Noise everywhere first: unused bytes and the bytes after each text's
        // end must survive.
        RawRecord raw(AccountRecordSize);
        // The noise seed differs per kind. The case's writer then overwrites only the field bytes,
        // so every other byte keeps its noise.
        raw.Noise(static_cast<uint32_t>(c.kind) + 7);
        c.write(raw);
        TAccountRecord original;
        // Plain is the unscrambled record, copied byte for byte.
        std::copy(raw.Plain().begin(), raw.Plain().end(), original.Bytes().begin());

        // The copy starts out equal to the original. Any byte that a setter changes or clears,
        // such as noise after a text's end, shows up as a difference.
        TAccountRecord copy = original;
        for (const AccountField& f : AccountFieldTable(c.kind)) {
            // Writes each field's own text back into the copy. Setting must succeed even when the
            // bytes around it hold noise.
            const Status s = SetAccountFieldFromText(copy, f, AccountFieldValueText(original, f));
            EXPECT_TRUE(s.ok()) << f.name << ": " << s.message();
        }
        // FirstDifference yields the first differing offset, or nothing when the records are
        // equal.
        const auto diff = FirstDifference(copy.Bytes(), original.Bytes());
        EXPECT_FALSE(diff.has_value()) << "first difference at offset " << diff.value_or(0);

        // Through users.cfg and back, unchanged.
        test::ScratchDir dir;
        const std::string path = dir.File("users.cfg");
        ASSERT_TRUE(WriteAccountRecord(path, original, -1).ok());
        TAccountRecord reread;
        // The record read back at position 0 must match the original byte for byte, unused bytes
        // included.
        ASSERT_TRUE(ReadAccountRecord(path, 0, reread));
        const auto fileDiff = FirstDifference(reread.Bytes(), original.Bytes());
        EXPECT_FALSE(fileDiff.has_value()) << "first difference at offset " << fileDiff.value_or(0);
    }
}

TEST(AccountRecordTest, SettingAFieldChangesOnlyItsOwnBytes) {
    for (const KindCase& c : Cases()) {
        RawRecord raw(AccountRecordSize);
        // Noise makes any write outside a field visible, such as padding or clearing a neighbour.
        raw.Noise(99);
        c.write(raw);
        TAccountRecord original;
        std::copy(raw.Plain().begin(), raw.Plain().end(), original.Bytes().begin());
        for (const AccountField& f : AccountFieldTable(c.kind)) {
            SCOPED_TRACE(std::string(c.label) + "." + std::string(f.name));
            TAccountRecord changed = original;
            // OtherValue picks a valid value that differs from the current text.
            const std::string value = OtherValue(f, AccountFieldValueText(original, f));
            ASSERT_TRUE(SetAccountFieldFromText(changed, f, value).ok());
            // The text must read back exactly, so each setter stores a form that its reader shows
            // unchanged.
            EXPECT_EQ(AccountFieldValueText(changed, f), value);
            bool anyChange = false;
            for (std::size_t i = 0; i < AccountRecordSize; ++i) {
                if (changed.U8(i) == original.U8(i))
                    continue;
                anyChange = true;
                // Width is the field's byte span starting at offset. An ASSERT here ends the test
                // at the first stray byte.
                ASSERT_TRUE(i >= f.offset && i < f.offset + f.Width())
                    << "byte " << i << " changed outside the field";
            }
            // Fails if the setter wrote nothing, or if OtherValue returned the current value.
            EXPECT_TRUE(anyChange);
        }
    }
}

TEST(AccountRecordTest, StoredValuesOutsideTheRangeAreShownAndKept) {
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::User);
    rec.SetU8(AccountFieldDef::User::AnyPassword.offset, 7); // a Boolean holding 7
    rec.SetU8(AccountFieldDef::User::Password.offset, 200);  // length beyond capacity 127
    const AccountField* any = FindAccountField(AccountKind::User, "AnyPassword");
    const AccountField* password = FindAccountField(AccountKind::User, "Password");
    ASSERT_TRUE(any && password);
    // The stored 7 is shown as it is, not mapped to 0 or 1.
    EXPECT_EQ(AccountFieldValueText(rec, *any), "7");
    EXPECT_EQ(AccountFieldValueText(rec, *password).size(), 127u); // cut to the capacity
    // The typed accessor reads the non-zero byte 7 as true.
    EXPECT_TRUE(rec.User().AnyPassword());
    // A new value must be valid; the refused one leaves the record as it was.
    const TAccountRecord before = rec;
    // The same "7" that was displayed is refused as input. The next test refuses "2" for this
    // field too.
    EXPECT_FALSE(SetAccountFieldFromText(rec, *any, "7").ok());
    EXPECT_TRUE(rec == before);
    // Setting another field keeps the odd byte.
    ASSERT_TRUE(
        SetAccountFieldFromText(rec, *FindAccountField(AccountKind::User, "Username"), "x").ok());
    EXPECT_EQ(rec.U8(AccountFieldDef::User::AnyPassword.offset), 7);
}

TEST(AccountRecordTest, TextFormRefusesBadValuesAndLeavesTheRecord) {
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::User);
    rec.User().SetUsername("keep");
    // Every refused text must leave rec equal to this snapshot.
    const TAccountRecord before = rec;
    struct Bad {
        std::string_view field;
        std::string text;
    };
    const std::vector<Bad> bad = {
        {"Username", std::string(128, 'a')}, // capacity 127
        {"NameComment", std::string(255, 'a')},
        {"State", "4"}, // 0 to 3
        {"State", "-1"},
        {"State", "1x"},
        {"State", ""},
        {"MaxMessageSize", "2147483648"}, // beyond int32
        {"NumberSendLimit", "65536"},
        {"ExpiresOn", "2024/02/30"}, // no such day
        {"ExpiresOn", "nan"},
        {"ExpiresOn", "tomorrow"},
        {"AnyPassword", "2"},
    };
    // Each bad text is tried against the same record, which must stay unchanged throughout.
    for (const Bad& b : bad) {
        const AccountField* f = FindAccountField(AccountKind::User, b.field);
        ASSERT_NE(f, nullptr) << b.field;
        const Status s = SetAccountFieldFromText(rec, *f, b.text);
        EXPECT_FALSE(s.ok()) << b.field << "=" << b.text;
        // The error message must name the field it refers to.
        EXPECT_NE(s.message().find(std::string(b.field)), std::string::npos) << s.message();
        EXPECT_TRUE(rec == before) << b.field << "=" << b.text;
    }
    const AccountField* insert = FindAccountField(AccountKind::Notification, "Insert");
    ASSERT_NE(insert, nullptr);
    // Insert holds five flags. Four or six entries, a 2, a run with no commas and empty text are
    // all refused.
    for (const char* flags : {"1,0,1,1", "1,0,1,1,1,0", "1,0,2,1,1", "10111", ""})
        EXPECT_FALSE(SetAccountFieldFromText(rec, *insert, flags).ok()) << flags;
    EXPECT_TRUE(rec == before);

    TRemoteAccountRecord remote;
    const AccountField* schedule = FindRemoteAccountField("Schedule");
    ASSERT_NE(schedule, nullptr);
    // The Schedule block takes two hex digits per byte, so the 567-character text is refused for
    // its odd length.
    EXPECT_FALSE(SetAccountFieldFromText(remote, *schedule, std::string(567, '0')).ok());
    // 'g' is not a hex digit, so the text is refused.
    EXPECT_FALSE(SetAccountFieldFromText(remote, *schedule, std::string(568, 'g')).ok());
    // 568 'F' characters cover all 284 bytes, and the last of them, index 283, reads 0xFF.
    EXPECT_TRUE(SetAccountFieldFromText(remote, *schedule, std::string(568, 'F')).ok());
    EXPECT_EQ(remote.Schedule()[283], 0xFF);
    // A field of the longer account record does not fit the remote record.
    EXPECT_FALSE(SetAccountFieldFromText(remote, AccountFieldDef::User::RemoteAddress, "x").ok());
}

TEST(AccountRecordTest, DatesTakeCalendarTextOrDays) {
    TAccountRecord rec;
    const AccountField* f = FindAccountField(AccountKind::User, "ExpiresOn");
    ASSERT_NE(f, nullptr);
    // Day 0 is the first entry, so the second entry, two days later, is day 2. Both '/' and '-'
    // work as separators. A plain number is taken as the day count, keeping its fraction and sign.
    // Empty text gives 0.
    const std::vector<std::pair<std::string, double>> dates = {
        {"1899/12/30", 0.0},     {"1900-01-01", 2.0},    {"2000/01/01", 36526.0},
        {"2024/02/29", 45351.0}, {"45351.75", 45351.75}, {"", 0.0},
        {"-1.5", -1.5}};
    for (const auto& [text, days] : dates) {
        ASSERT_TRUE(SetAccountFieldFromText(rec, *f, text).ok()) << text;
        EXPECT_EQ(rec.User().ExpiresOn(), days) << text;
    }
    // DateFromCalendar refuses a day or month that does not exist: the 29th of February in a
    // non-leap year, and month 13.
    EXPECT_FALSE(DateFromCalendar(2023, 2, 29).has_value());
    EXPECT_FALSE(DateFromCalendar(2024, 13, 1).has_value());
}

TEST(AccountRecordTest, MailingListHeaderPacking) {
    using C = ListHeaderChoice;
    // wanted is the input. selector, senderSet, valueSet and value are the expected bytes. stored
    // is what SetHeaderHandling returns and HeaderHandling reads back.
    struct Case {
        const char* label;
        ListHeaderHandling wanted;
        uint8_t selector;
        bool senderSet;
        bool valueSet;
        std::string value;
        ListHeaderHandling stored;
    };
    // The record has one selector, one sender flag, one value flag and one value. Selector 1 puts
    // the sender in From and the value in Reply-To; selector 0 does the reverse. Two headers can
    // only both be served when one takes the sender and the other takes the value. When both want
    // the same thing, From is kept and Reply-To falls back to Unchanged.
    const std::vector<Case> cases = {
        {"neither", {C::Unchanged, "", C::Unchanged, ""}, 1, false, false, "old", {}},
        {"Reply-To sender",
         {C::Sender, "", C::Unchanged, ""},
         0,
         true,
         false,
         "old",
         {C::Sender, "", C::Unchanged, ""}},
        {"Reply-To value",
         {C::Value, "r@x", C::Unchanged, ""},
         1,
         false,
         true,
         "r@x",
         {C::Value, "r@x", C::Unchanged, ""}},
        {"From sender",
         {C::Unchanged, "", C::Sender, ""},
         1,
         true,
         false,
         "old",
         {C::Unchanged, "", C::Sender, ""}},
        {"From value",
         {C::Unchanged, "", C::Value, "f@x"},
         0,
         false,
         true,
         "f@x",
         {C::Unchanged, "", C::Value, "f@x"}},
        {"both sender: From wins",
         {C::Sender, "", C::Sender, ""},
         1,
         true,
         false,
         "old",
         {C::Unchanged, "", C::Sender, ""}},
        {"both value: From wins",
         {C::Value, "r@x", C::Value, "f@x"},
         0,
         false,
         true,
         "f@x",
         {C::Unchanged, "", C::Value, "f@x"}},
        {"Reply-To sender, From value",
         {C::Sender, "", C::Value, "f@x"},
         0,
         true,
         true,
         "f@x",
         {C::Sender, "", C::Value, "f@x"}},
        {"Reply-To value, From sender",
         {C::Value, "r@x", C::Sender, ""},
         1,
         true,
         true,
         "r@x",
         {C::Value, "r@x", C::Sender, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TAccountRecord rec;
        rec.SetKindOf(AccountKind::MailingList);
        auto list = rec.MailingList();
        // Every case starts from selector 1, value "old" and both flags set. Bytes a case does not
        // touch show up as kept: "neither" keeps selector 1, and the value stays "old" whenever no
        // header takes the value.
        list.SetHeaderSelector(1);
        list.SetHeaderValue("old");
        list.SetHeaderSenderSet(true);
        list.SetHeaderValueSet(true);
        const ListHeaderHandling result = list.SetHeaderHandling(c.wanted);
        // These are the raw bytes: 2323 is the selector, 2322 the sender flag and 1936 the value
        // flag, as written in the mailing-list case.
        EXPECT_EQ(rec.U8(2323), c.selector);
        EXPECT_EQ(rec.U8(2322), c.senderSet ? 1 : 0);
        EXPECT_EQ(rec.U8(1936), c.valueSet ? 1 : 0);
        EXPECT_EQ(list.HeaderValue(), c.value);
        // The returned handling reflects what was stored, not what was asked for.
        EXPECT_TRUE(result == c.stored);
        EXPECT_TRUE(list.HeaderHandling() == c.stored);
    }
}

TEST(AccountRecordTest, MailingListMembersBySource) {
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::MailingList);
    auto list = rec.MailingList();
    ListMembers files;
    files.listFile = "members.txt";
    files.allowFile = "allow.txt";
    // In the file form, the list file and the allow file are joined with ';'.
    list.SetMembersOf(files);
    EXPECT_EQ(list.Members(), "members.txt;allow.txt");

    // Source 5 switches the members text to the ODBC form.
    list.SetSource(5);
    ListMembers odbc;
    odbc.odbc[0] = "DSN=lists";
    odbc.odbc[1] = "user";
    odbc.odbc[2] = "secret";
    odbc.query = "SELECT mail FROM people WHERE a IN (1,2)";
    odbc.allowFile = "allow.txt";
    list.SetMembersOf(odbc);
    // The three connection parts and the query are joined by commas, followed by ';' and the allow
    // file.
    EXPECT_EQ(list.Members(),
              "DSN=lists,user,secret,SELECT mail FROM people WHERE a IN (1,2);allow.txt");
    const ListMembers back = list.MembersOf();
    EXPECT_EQ(back.odbc[0], "DSN=lists");
    EXPECT_EQ(back.odbc[2], "secret");
    // The query contains commas of its own and still comes back whole, so reading does not split
    // the query at its commas.
    EXPECT_EQ(back.query, odbc.query);
    EXPECT_EQ(back.allowFile, "allow.txt");
}

TEST(AccountRecordTest, NameCommentAndKinds) {
    TAccountRecord rec;
    // "Sales;" has an empty comment after the ';'.
    rec.SetNameComment("Sales;");
    EXPECT_EQ(rec.DisplayName(), "Sales");
    EXPECT_EQ(rec.Comment(), "");
    // Writing back the same name and empty comment leaves the stored text as it was, ';' included.
    rec.SetNameComment(rec.DisplayName(), rec.Comment());
    EXPECT_EQ(rec.NameComment(), "Sales;"); // saved unchanged
    // Name and comment together are cut to 254 characters, the field's capacity. The bad-value
    // test refuses 255.
    rec.SetNameComment(std::string(300, 'n'), "c");
    EXPECT_EQ(rec.NameComment().size(), 254u);

    rec.SetKindOf(AccountKind::ListServer);
    // A list server is stored as kind byte 1, the same value a mailing list uses.
    EXPECT_EQ(rec.Kind(), 1);
    EXPECT_EQ(rec.KindOf(), AccountKind::ListServer);
    rec.SetKindOf(AccountKind::MailingList);
    EXPECT_EQ(rec.KindOf(), AccountKind::MailingList);
    rec.SetKind(9);
    // Kind byte 9 matches no known kind.
    EXPECT_EQ(rec.KindOf(), AccountKind::Unknown);
    // An unknown kind's table holds only the five shared fields that CommonTexts lists.
    EXPECT_EQ(AccountFieldTable(AccountKind::Unknown).size(), 5u);

    rec.SetAntiSpamFilter(5);
    rec.SetAntiSpamFilterOn(true);
    EXPECT_EQ(rec.AntiSpamFilter(), 5); // an existing non-zero value is kept
    // Turning the filter off clears the value, so turning it on again stores 1.
    rec.SetAntiSpamFilterOn(false);
    rec.SetAntiSpamFilterOn(true);
    EXPECT_EQ(rec.AntiSpamFilter(), 1);

    // The user view works on the bytes even though the kind byte still holds 9.
    auto user = rec.User();
    user.SetAdministrator(true);
    user.SetSelfConfigurable(true);
    user.SetType(UserType::SelfConfigurable); // exactly one of the three
    EXPECT_EQ(user.Type(), UserType::SelfConfigurable);
    EXPECT_FALSE(user.Administrator());
    user.SetInactivityDays(30);
    user.SetNoticeDays(7);
    // Inactivity days go into the high 16 bits and notice days into the low 16, so 30 and 7 give
    // 0x001E0007, as in the user case.
    EXPECT_EQ(user.ExpirationDays(), 0x001E0007u);
}

TEST(AccountRecordTest, GeneratedFileNames) {
    // A name is the domain, a backslash, the index zero-padded to five digits, and the extension.
    EXPECT_EQ(AccountFileName("example.com", 3, NotificationConditionExtension),
              "example.com\\00003.sms");
    EXPECT_EQ(AccountFileName("example.com", 0, StaticRouteConditionExtension),
              "example.com\\00000.sr");
    EXPECT_EQ(AccountFileName("example.com", 99999, CatalogFileExtension),
              "example.com\\99999.clg");
    // Only indexes 0 to 99999 fit in five digits, so 100000 and -1 give no name.
    EXPECT_FALSE(AccountFileName("example.com", 100000, ".sr").has_value());
    EXPECT_FALSE(AccountFileName("example.com", -1, ".sr").has_value());
    // The remote file base uses only the text before the ';' in the account name.
    EXPECT_EQ(RemoteFileBase("example.com", "pop-john;old name"),
              "example.com\\remote.pop-john.dat");
}

TEST(RemoteAccountRecordTest, KnownBytesAndEachRecordScrambledFromKeyPositionZero) {
    // 1828 is not a multiple of 16: a reader that kept the key position running
    // across records would read the second record wrong.
    RawRecord first(RemoteAccountRecordSize);
    // Writes the name, forward address, server and username at 0, 64, 540 and 796. The schedule
    // block fills the bytes from 256 up to 540.
    first.Str(0, "pop-john").Str(64, "john").Str(540, "pop.example.net").Str(796, "john.remote");
    // i % 251 keeps each value within a byte while varying it along the block, so a shifted read
    // shows up.
    for (std::size_t i = 0; i < ScheduleBlockSize; ++i)
        first.U8(256 + i, static_cast<uint8_t>(i % 251));
    first.U8(924, 1).Str(925, "extra@example.com").Str(989, "*@example.com");
    first.U8(1051, 1).U8(1052, 0).U8(1053, 1).Str(1054, "remotepw").Str(1182, "example.com");
    // This byte belongs to no field, and the table round trip below must keep it.
    first.U8(1246, 0xEE); // unused
    // Writes five flag bytes, then DeleteOlderDays 14 and DeleteMoreThan 500 as 16-bit values.
    first.U8(1269, 1).U8(1270, 0).U8(1271, 1).U8(1272, 0).U8(1273, 1).U16(1274, 14).U16(1276, 500);
    first.U8(1310, 0).U8(1311, 1).Str(1312, "example.com\\remote.pop-john.dat");
    // Writes the folder with its trailing backslash, then DomainIndex 3 as a 32-bit value at 1824,
    // the last field.
    first.Str(1568, "C:\\mail\\").I32(1824, 3);
    RawRecord second(RemoteAccountRecordSize);
    // The second record sets only three fields, one of them negative. Reading them correctly shows
    // the second record was unscrambled on its own.
    second.Str(0, "pop-mary").Str(1182, "example.org").I32(1824, -1);

    test::ScratchDir dir;
    const std::string path = dir.Write("remote.cfg", first.Scrambled() + second.Scrambled());
    RemoteAccountFileReader reader;
    ASSERT_TRUE(reader.Open(path));
    ASSERT_EQ(reader.Count(), 2);
    TRemoteAccountRecord r;
    ASSERT_TRUE(reader.Next(r));
    EXPECT_EQ(r.Name(), "pop-john");
    EXPECT_EQ(r.ForwardTo(), "john");
    EXPECT_EQ(r.Schedule()[0], 0);
    // 283 % 251 is 32.
    EXPECT_EQ(r.Schedule()[283], 283 % 251);
    EXPECT_EQ(r.Server(), "pop.example.net");
    EXPECT_EQ(r.Username(), "john.remote");
    EXPECT_TRUE(r.DomainPOP());
    EXPECT_EQ(r.ForwardExtraCopy(), "extra@example.com");
    EXPECT_EQ(r.IfEmail(), "*@example.com");
    EXPECT_TRUE(r.NoReceived());
    EXPECT_FALSE(r.ParseHeaders());
    EXPECT_TRUE(r.NoRealNameMatching());
    EXPECT_EQ(r.Password(), "remotepw");
    EXPECT_EQ(r.Domain(), "example.com");
    EXPECT_TRUE(r.DirectSSL());
    EXPECT_FALSE(r.StopParsingReceived());
    EXPECT_TRUE(r.ConvertDomainNames());
    EXPECT_FALSE(r.AddressRouting());
    EXPECT_TRUE(r.Dedupe());
    EXPECT_EQ(r.DeleteOlderDays(), 14);
    EXPECT_EQ(r.DeleteMoreThan(), 500);
    EXPECT_FALSE(r.APOP());
    EXPECT_TRUE(r.LeaveOnServer());
    EXPECT_EQ(r.FileBase(), "example.com\\remote.pop-john.dat");
    EXPECT_EQ(r.Folder(), "C:\\mail\\");
    EXPECT_EQ(r.DomainIndex(), 3);
    // OwnFiles is the file base, plus the same name with .hdr, .dom and .rt appended.
    EXPECT_EQ(r.OwnFiles(), (std::vector<std::string>{"example.com\\remote.pop-john.dat",
                                                      "example.com\\remote.pop-john.dat.hdr",
                                                      "example.com\\remote.pop-john.dat.dom",
                                                      "example.com\\remote.pop-john.dat.rt"}));
    const AccountField* days = FindRemoteAccountField("DeleteOlderDays");
    ASSERT_NE(days, nullptr);
    // Remote fields have their own table, which uses the same text form.
    EXPECT_EQ(AccountFieldValueText(r, *days), "14");

    // Every field through the table and back keeps every byte, unused ones too.
    TRemoteAccountRecord copy = r;
    for (const AccountField& f : RemoteAccountFieldTable())
        ASSERT_TRUE(SetAccountFieldFromText(copy, f, AccountFieldValueText(r, f)).ok()) << f.name;
    EXPECT_FALSE(FirstDifference(copy.Bytes(), r.Bytes()).has_value());
    // Checks the unused byte directly after the round trip.
    EXPECT_EQ(copy.U8(1246), 0xEE);

    ASSERT_TRUE(reader.Next(r));
    EXPECT_EQ(r.Name(), "pop-mary");
    EXPECT_EQ(r.Domain(), "example.org");
    // The negative index written for the second record reads back unchanged.
    EXPECT_EQ(r.DomainIndex(), -1);
}

TEST(RemoteAccountRecordTest, FolderKeepsATrailingBackslash) {
    TRemoteAccountRecord r;
    // A folder without a trailing backslash gets one added.
    r.SetFolder("C:\\mail");
    EXPECT_EQ(r.Folder(), "C:\\mail\\");
    // A trailing backslash that is already there is not doubled.
    r.SetFolder("C:\\mail\\");
    EXPECT_EQ(r.Folder(), "C:\\mail\\");
    // An empty folder stays empty and gets no backslash.
    r.SetFolder("");
    EXPECT_EQ(r.Folder(), "");
    // A fresh record, with no file base set, lists no own files.
    EXPECT_TRUE(r.OwnFiles().empty());
}

} // namespace
} // namespace kestrova
