// The account editor on the offscreen platform: record → controls → record
// for every kind (the fields it shows, and the bytes it does not), the
// enabling rules and the defaults a new account takes, the save with its
// checks and messages through the scripted notifier, the list files it opens,
// and a save through a Control service in remote mode.

#include "console/accounts/UserPanel.h"

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "console/accounts/AccountEditorPages.h"
#include "console/accounts/MemberListPane.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanelBox.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/filters/TContentFilterItemForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/FieldFault.h"
#include "consolecore/RecordBindings.h"
#include "policy/schedule/ScheduleBlock.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountFieldText.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/AccountSaveChecks.h"
#include "store/files/ConfigFileAccess.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <functional>
#include <set>

namespace kestrova {
namespace {

// Writes a file, making its directory first.
bool Put(const std::string& path, const std::string& bytes) {
    // Finds the last slash and, if there is one, creates every directory before it. For
    // "a/b/c.txt" it creates "a/b" first. A path with no slash is written in the current
    // directory. The && short-circuits, so nothing is written when the directories cannot be made,
    // and the result is false.
    const auto slash = path.rfind('/');
    return (slash == std::string::npos || ForceDirectories(path.substr(0, slash))) &&
           WriteFileReplacing(path, bytes);
}

namespace F = SettingsOffset;

// A record of the kind whose every field holds a value its control can show,
// and whose other bytes hold a pattern.
TAccountRecord PatternRecord(AccountKind kind, uint32_t seed) {
    // Fills every byte of the record with a pseudo-random pattern before any field is set. Bytes
    // that no field covers then hold values that differ with the seed. The round-trip checks below
    // can only prove those bytes untouched if they are not all zero.
    TAccountRecord rec;
    for (std::size_t i = 0; i < AccountRecordSize; ++i) {
        // A linear congruential step. The stored byte is bits 16 to 23 of the new state. The state
        // keeps moving, and its final value also picks the Bool, Byte and Flags values below, so
        // seeds 7 and 99 give different records.
        seed = seed * 1103515245u + 12345u;
        rec.SetU8(static_cast<uint32_t>(i), static_cast<uint8_t>(seed >> 16));
    }
    // Overwrites each field of the kind with a value its control can show. The fixed values vary
    // with the field's offset, so that two fields swapped by the editor would not compare equal.
    for (const AccountField& f : AccountFieldTable(kind)) {
        const int64_t lo = f.minimum;
        switch (f.type) {
        case AccountFieldType::Bool:
            // Alternates true and false by offset, shifted by the seed.
            rec.SetBool(f.offset, (f.offset + seed) % 2 == 0);
            break;
        case AccountFieldType::Byte: {
            // When the field has no maximum above its minimum, the whole byte range up to 255 is
            // used. `%` binds tighter than `+`, so the value is lo + ((offset + seed%7) mod
            // (hi-lo+1)), which always stays in [lo, hi]. For example, lo=1, hi=3, offset 10 and
            // seed%7=2 give 1 + (12 mod 3) = 1.
            const int64_t hi = f.maximum > lo ? f.maximum : 255;
            SetFieldNumber(rec, f, lo + (f.offset + seed % 7) % (hi - lo + 1));
            break;
        }
        case AccountFieldType::Word:
            // Gives values from 1000 to 1096: above any byte, within 16 bits, and different for
            // most offsets.
            SetFieldNumber(rec, f, 1000 + f.offset % 97);
            break;
        case AccountFieldType::Int32:
        case AccountFieldType::Dword:
            // Gives values from 2000 to 2088 for the 32-bit kinds. The spacing from the Word
            // values keeps the two types apart.
            SetFieldNumber(rec, f, 2000 + f.offset % 89);
            break;
        case AccountFieldType::Date:
            // ExpiresOn, a Date field, is named in ComparedSeparately. The fraction is why it is
            // checked through DateText later, not by its stored value.
            SetFieldDate(rec, f, 47000.75); // a time of day the editor does not show
            break;
        case AccountFieldType::Text:
            // Each text field gets its own offset in its text plus one byte above 0x7F. This shows
            // that non-ASCII bytes pass through the line edits unchanged.
            SetFieldText(rec, f, "t" + std::to_string(f.offset) + "\xE9");
            break;
        case AccountFieldType::Flags:
            // Each flag bit alternates with its index and the seed, so that neither an all-set nor
            // an all-clear default passes by accident.
            for (std::size_t i = 0; i < f.capacity; ++i)
                SetFieldFlag(rec, f, i, (i + seed) % 2 == 0);
            break;
        // Block fields keep the pattern bytes; no control is expected to write them.
        case AccountFieldType::Block:
            break;
        }
    }
    // Set after the field loop so the kind bytes name the right kind, whatever the loop or the
    // pattern left there.
    rec.SetKindOf(kind);
    // The kind-specific setters below put packed or carried values into fields that are named in
    // ComparedSeparately.
    rec.SetAntiSpamFilter(0x0203);
    rec.SetNameComment("Display Name", "a comment");
    // Every pattern record answers to "first" and "second". The save test relies on this when a
    // Catalog pattern record holds "second".
    rec.SetAlias("first;second");
    switch (kind) {
    case AccountKind::User:
        rec.User().SetType(UserType::DomainAdministrator);
        rec.User().SetMailboxPath("a.example\\first\\");
        // Packs two values into one word: 12 in the high 16 bits and 30 in the low 16 bits.
        rec.User().SetExpirationDays((12u << 16) | 30u);
        // 0xC0 sets the two bits above the low six. The round-trip test compares only Restrictions
        // & 0x3F when the values go into another record, so those high bits must survive only in
        // the record they came from.
        rec.User().SetRestrictions(0xC0 | UserRestriction::NoSMTP | UserRestriction::NoWebMail);
        break;
    case AccountKind::MailingList:
        rec.MailingList().SetSource(2);
        // The list file and the allow file are set. The empty braces leave the two middle members
        // at their defaults.
        rec.MailingList().SetMembersOf({"members.txt", {}, {}, "allow.txt"});
        rec.MailingList().SetJoinLeaveFiles("join.txt", "leave.txt");
        // Only the low two bits of this value are expected to reach another record (NotifyOwner &
        // 3 in the round-trip test). The rest must stay put only in its own record.
        rec.MailingList().SetNotifyOwner(0xF2);
        break;
    case AccountKind::ListServer:
        rec.ListServer().SetListFile("lists.txt");
        break;
    case AccountKind::Notification:
        rec.Notification().SetStoredCount(3);
        break;
    default:
        break;
    }
    // Returns by value. Callers copy and modify it freely.
    return rec;
}

// What an administrator would type, for the screenshots.
void SampleRecord(TAccountRecord& rec, AccountKind kind) {
    // Writes readable sample values over a new account's defaults, for the screenshots only.
    // Fields it does not set keep what the spare record held.
    rec.SetNameComment("Sales Team", "");
    rec.SetAlias("sales;team");
    switch (kind) {
    case AccountKind::User: {
        auto u = rec.User();
        u.SetUsername("sales");
        u.SetPassword("secret");
        u.SetMailboxPath("a.example\\sales\\");
        u.SetForwardTo("archive@a.example");
        u.SetLimitMailbox(true);
        u.SetMailboxLimit(512000);
        u.SetMaxMessageSize(20480);
        u.SetRespondMode(1);
        u.SetResponderFile("sales.txt");
        u.SetReplyFrom("sales@a.example");
        u.SetExpiresEnabled(true);
        // DateFromCalendar returns an optional. It is dereferenced because this fixed date is
        // expected to be valid.
        u.SetExpiresOn(*DateFromCalendar(2027, 6, 30));
        break;
    }
    case AccountKind::MailingList:
        rec.MailingList().SetOwner("boss@a.example");
        rec.MailingList().SetMembersOf({"a.example\\sales.txt", {}, {}, ""});
        rec.MailingList().SetAddToSubject("[sales]");
        break;
    case AccountKind::ListServer:
        rec.ListServer().SetOwner("boss@a.example");
        rec.ListServer().SetListFile("a.example\\lists.dat");
        break;
    case AccountKind::Executable:
        rec.Executable().SetApplication("/usr/local/bin/ticket");
        rec.Executable().SetParameters("\"%%From%%\" \"%%Subject%%\"");
        break;
    case AccountKind::Notification:
        rec.Notification().SetNotifyTo("+15550100@sms.example");
        rec.Notification().SetSubject("New mail");
        break;
    case AccountKind::StaticRoute:
        rec.StaticRoute().SetAction(StaticRouteAction::ForwardToDomain);
        rec.StaticRoute().SetValue("branch.example");
        break;
    case AccountKind::Catalog:
        rec.Catalog().SetCatalogPassword("cat");
        break;
    default:
        break;
    }
}

// Fields a control does not show as they are: the kind bytes, and the packed
// or carried ones compared separately.
bool ComparedSeparately(std::string_view name) {
    // Built once. The views point at string literals, so they outlive every call. Each name listed
    // is skipped in the field-by-field comparison and checked, if at all, by its own expectation
    // after that loop.
    static const std::set<std::string_view> names{
        "Kind",        "ListServerFlag", "AntiSpamFilter",  "ExpiresOn",      "Restrictions",
        "NotifyOwner", "HeaderValueSet", "HeaderSenderSet", "HeaderSelector", "HeaderValue"};
    // Whether the name is one of those fields.
    return names.count(name) > 0;
}

// Ties a record kind to the editor kind that shows it, the list-server switch, and the object name
// of the page the panel must show.
struct KindCase {
    AccountKind kind;
    int editorKind;
    bool listServer;
    const char* page;
};
// Seven kinds. The list server has no editor of its own: it opens the mailing-list editor with
// listServer true and expects the ListServerControl page.
const KindCase kKinds[] = {
    {AccountKind::User, EditorKind::User, false, "UserPageControl"},
    {AccountKind::MailingList, EditorKind::MailingList, false, "MailingListControl"},
    {AccountKind::ListServer, EditorKind::MailingList, true, "ListServerControl"},
    {AccountKind::Executable, EditorKind::Executable, false, "ExecutableControl"},
    {AccountKind::Notification, EditorKind::Notification, false, "SMSControl"},
    {AccountKind::StaticRoute, EditorKind::StaticRoute, false, "StaticRouteControl"},
    {AccountKind::Catalog, EditorKind::Catalog, false, "CatalogControl"},
};

// Compares all AccountRecordSize bytes. Returns the first differing offset, or nullopt when the
// records are identical. The callers use it in an if-initializer to report where a round trip
// first changed a byte.
std::optional<std::size_t> FirstDifference(const TAccountRecord& a, const TAccountRecord& b) {
    for (std::size_t i = 0; i < AccountRecordSize; ++i) {
        if (a.Data()[i] != b.Data()[i])
            return i;
    }
    return std::nullopt;
}

// Each test gets an installation with two domains, a.example at index 0 and b.example at index 1,
// a local store, a panel, and domain 0 holding only the trailing spare entry that new accounts are
// edited in.
class UserPanelTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        // The base SetUp runs first, so that ProgramDir and the settings exist before the
        // Installation reads them.
        test::ConsoleFixture::SetUp();
        WriteSettings();
        installation = std::make_unique<Installation>(ProgramDir());
        // The order of appending fixes the domain indexes that the tests use: a.example is 0 and
        // b.example is 1.
        ASSERT_TRUE(installation->Domains().AppendDomain("a.example"));
        ASSERT_TRUE(installation->Domains().AppendDomain("b.example"));
        store = std::make_unique<LocalStore>(*installation);
        panel = std::make_unique<UserPanel>();
        panel->resize(900, 700);
        AccountEditorContext context;
        context.installation = installation.get();
        context.store = store.get();
        context.files = &files;
        context.notifier = &notifier;
        // Counts store failures handed to the window. Most tests expect it to stay 0;
        // AFailingStoreLeavesTheEditorDirty expects exactly 1.
        context.reportFailure = [this] {
            ++failures;
        };
        panel->SetContext(context);
        // Domain 0 starts loaded with one account: the spare that New and the tree's "new account"
        // row use.
        domain.Index = 0;
        domain.Loaded = true;
        domain.Accounts.push_back(std::make_unique<TUser>());
    }

    // Looks the control up by object name through the panel. The cast yields null when the name is
    // absent or the widget is of another type. The name is then reported as a failure and null is
    // returned.
    template <class W = QWidget> W* Get(const char* name) {
        auto* w = qobject_cast<W*>(panel->Control(QString::fromLatin1(name)));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Uses setText, which emits textChanged but not textEdited. The reactions checked below, such
    // as fields following the alias, are reactions to this programmatic change.
    void Type(const char* name, const char* text) {
        Get<QLineEdit>(name)->setText(QString::fromLatin1(text));
    }
    // Returns the widget's own enabled state, which is false when any ancestor is disabled.
    bool Enabled(const char* name) { return Get(name)->isEnabled(); }

    // Starts a new account of the editor kind in domain 0.
    void New(int editorKind, bool listServer = false) {
        // The spare is always the last entry, so size()-1 picks it. With only the spare this is
        // index 0. The final true opens it as a new account.
        panel->LoadAccountEditor(domain, static_cast<int32_t>(domain.Accounts.size()) - 1,
                                 editorKind, listServer, true);
    }
    // Stores an account of domain 0 and puts it before the spare, as the tree does.
    TUser& Existing(const TAccountRecord& rec) {
        // Stores the record in domain 0. saved holds the position the store gave it, or an error,
        // in which case Position becomes -1.
        auto saved = store->SaveAccount(0, rec, -1);
        EXPECT_TRUE(saved.ok()) << saved.message();
        auto user = std::make_unique<TUser>();
        user->Position = saved.ok() ? *saved : -1;
        user->Record = rec;
        // Inserted before the spare, so the spare stays last.
        domain.Accounts.insert(domain.Accounts.end() - 1, std::move(user));
        // Renumbers every entry, because the insertion shifted the spare's index by one.
        for (std::size_t i = 0; i < domain.Accounts.size(); ++i)
            domain.Accounts[i]->ListIndex = static_cast<int32_t>(i);
        // Keeps the domain's account count in step with the store.
        ++domain.AccountTotal;
        // The entry just before the spare is the one inserted above.
        return *domain.Accounts[domain.Accounts.size() - 2];
    }
    // Reads back, in stored order, every record the store holds for the domain at the index. Each
    // test checks the store this way rather than the panel's copy.
    std::vector<TAccountRecord> Stored(int32_t index = 0) {
        AccountListing listing;
        EXPECT_TRUE(
            store->OpenAccounts(installation->Domains().GetDomainName(index), listing).ok());
        std::vector<TAccountRecord> out;
        while (listing.Next())
            out.push_back(listing.Record());
        return out;
    }

    // Local config-file access with an empty write context. The panel opens list files through it
    // unless a test substitutes another implementation.
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    std::unique_ptr<Installation> installation;
    std::unique_ptr<LocalStore> store;
    std::unique_ptr<UserPanel> panel;
    TDomain domain;
    int failures = 0;
};

// --- records and controls ---------------------------------------------------------

TEST_F(UserPanelTest, EveryKindShowsItsFieldsAndWritesBackExactlyThem) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(AccountKindName(k.kind));
        // The same seed each time, so a failure reproduces with the same bytes.
        const TAccountRecord rec = PatternRecord(k.kind, 7);
        panel->RecordToControls(rec, k.editorKind, k.listServer);
        ASSERT_NE(panel->PageControl(), nullptr);
        // The page must match the kind, for example ListServerControl for the list server.
        EXPECT_EQ(panel->PageControl()->objectName(), QString::fromLatin1(k.page));

        // Into the record it came from: not one byte changes.
        TAccountRecord back = rec;
        // Writes the controls back into a copy of the record they were loaded from. Any changed
        // byte means a control wrote something it did not show, or lost what it showed.
        panel->ControlsToRecord(back);
        if (const auto at = FirstDifference(rec, back))
            ADD_FAILURE() << "the record changed from offset " << *at;

        // Into a record of other bytes: every field the editor shows arrives.
        TAccountRecord other = PatternRecord(k.kind, 99);
        other.SetNameComment("x", "y");
        panel->ControlsToRecord(other);
        for (const AccountField& f : AccountFieldTable(k.kind)) {
            // Compares through AccountFieldValueText, so each field's value is compared as text
            // rather than as raw bytes.
            if (!ComparedSeparately(f.name)) {
                EXPECT_EQ(AccountFieldValueText(other, f), AccountFieldValueText(rec, f)) << f.name;
            }
        }
        // Only whether the anti-spam filter is on is expected to carry over, not the whole stored
        // value.
        EXPECT_EQ(other.AntiSpamFilterOn(), rec.AntiSpamFilterOn());
        if (k.kind == AccountKind::User) {
            // DateText drops the time of day, so the day must match even though the editor leaves
            // the fraction behind.
            EXPECT_EQ(DateText(other.User().ExpiresOn()), DateText(rec.User().ExpiresOn()));
            EXPECT_EQ(other.User().Restrictions() & 0x3F, rec.User().Restrictions() & 0x3F);
        }
        if (k.kind == AccountKind::MailingList) {
            // The four header fields named in ComparedSeparately are compared as one
            // header-handling value.
            EXPECT_EQ(other.MailingList().HeaderHandling(), rec.MailingList().HeaderHandling());
            EXPECT_EQ(other.MailingList().NotifyOwner() & 3, rec.MailingList().NotifyOwner() & 3);
        }
    }
}

TEST_F(UserPanelTest, RemoteAccountShowsItsFieldsAndKeepsTheRest) {
    TRemoteAccountRecord rec;
    // Every byte gets a distinct value from i*37+11, which wraps at 256. Fields that the loop
    // below does not set keep this pattern.
    for (std::size_t i = 0; i < RemoteAccountRecordSize; ++i)
        rec.SetU8(static_cast<uint32_t>(i), static_cast<uint8_t>(i * 37 + 11));
    // Only Bool, Text and Word fields get chosen values. Fields of other types keep the pattern
    // and are still checked by the untouched-record comparison.
    for (const AccountField& f : RemoteAccountFieldTable()) {
        if (f.type == AccountFieldType::Bool)
            rec.SetBool(f.offset, f.offset % 2 == 0);
        else if (f.type == AccountFieldType::Text)
            SetFieldText(rec, f, "r" + std::to_string(f.offset));
        else if (f.type == AccountFieldType::Word)
            SetFieldNumber(rec, f, 500 + f.offset % 50);
    }
    rec.SetFolder("inbox");
    rec.SetDomain("a.example");
    rec.SetDomainIndex(0);
    std::vector<std::unique_ptr<TRemoteAccount>> accounts;
    accounts.push_back(std::make_unique<TRemoteAccount>());
    accounts[0]->Record = rec;
    // Loads the account as the current one, in domain index 0.
    panel->LoadRemoteAccountEditor(0, accounts, accounts[0].get());
    EXPECT_EQ(panel->CurrentEditorKind(), EditorKind::RemoteAccount);
    EXPECT_FALSE(panel->Dirty());
    // The title comes from the text field at offset 0, which the loop above set to "r0".
    EXPECT_EQ(panel->Title(), QStringLiteral("r0"));
    TRemoteAccountRecord back = rec;
    panel->ControlsToRemoteRecord(back);
    // Reports only the first changed offset and stops, so that one bad control gives one failure.
    for (std::size_t i = 0; i < RemoteAccountRecordSize; ++i) {
        if (back.Data()[i] != rec.Data()[i]) {
            ADD_FAILURE() << "the record changed from offset " << i;
            break;
        }
    }
    // Starts from an all-default record, so each compared field must have been written by the
    // controls.
    TRemoteAccountRecord other;
    panel->ControlsToRemoteRecord(other);
    for (const AccountField& f : RemoteAccountFieldTable()) {
        // Schedule and FileBase are left out of this comparison. Folder is expected to stay empty:
        // the controls do not write it.
        if (f.name != "Schedule" && f.name != "FileBase") {
            EXPECT_EQ(AccountFieldValueText(other, f),
                      f.name == "Folder" ? std::string() : AccountFieldValueText(rec, f))
                << f.name;
        }
    }
}

TEST_F(UserPanelTest, EveryKindOpensItsPageWithItsDefaultsAndHasItsTreeImage) {
    // Each editor kind, the remote account included. For the remote account k.kind is empty, which
    // is why the loop branches on it.
    for (const AccountEditorKind& k : AccountEditorKinds()) {
        SCOPED_TRACE(std::string(k.pageControl));
        // The tree image is looked up in the Qt resources under :/icons/ as an .svg file.
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/") + TreeImageName(k.treeImage) +
                                  QStringLiteral(".svg")));
        std::vector<std::unique_ptr<TRemoteAccount>> remote;
        // Kinds with a record open a new account in the spare. The remote kind opens with no
        // current account.
        if (k.kind)
            New(k.editorKind, k.listServerMode);
        else
            panel->LoadRemoteAccountEditor(0, remote, nullptr);
        ASSERT_NE(panel->PageControl(), nullptr);
        EXPECT_EQ(panel->PageControl()->objectName(), FromLatin1(k.pageControl));
        EXPECT_EQ(panel->CurrentEditorKind(), k.editorKind);
        if (!k.kind)
            continue;
        TAccountRecord expected;
        // The new spare must equal, byte for byte, a record that SetNewAccountDefaults prepared
        // for the same kind. In other words, New writes the defaults into the spare itself.
        SetNewAccountDefaults(expected, *k.kind);
        EXPECT_EQ(domain.Accounts.back()->Record, expected);
        EXPECT_EQ(domain.Accounts.back()->Record.KindOf(), *k.kind);
    }
}

// Stores choices that no combo box lists. The round trip below must keep them, not replace them
// with the first item or the nearest one.
TEST_F(UserPanelTest, UnknownStoredChoicesAreKept) {
    TAccountRecord rec = PatternRecord(AccountKind::User, 3);
    rec.User().SetState(9);
    rec.User().SetMailboxType(7);
    TAccountRecord route = PatternRecord(AccountKind::StaticRoute, 3);
    route.StaticRoute().SetAction(8);
    route.StaticRoute().SetCallType(5);
    // Each pair is copied into the initializer list, so the records loaded and compared are those
    // copies.
    for (const auto& [record, kind] :
         {std::pair{rec, EditorKind::User}, std::pair{route, EditorKind::StaticRoute}}) {
        panel->RecordToControls(record, kind, false);
        TAccountRecord back = record;
        panel->ControlsToRecord(back);
        if (const auto at = FirstDifference(record, back))
            ADD_FAILURE() << "kind " << kind << " changed from offset " << *at;
    }
}

// --- enabling and defaults -------------------------------------------------------------

TEST_F(UserPanelTest, ANewUserTakesItsDefaultsFromTheFirstAlias) {
    // Nothing is typed yet: the new account is clean and Save is disabled.
    New(EditorKind::User);
    EXPECT_FALSE(panel->Dirty());
    EXPECT_FALSE(panel->SaveButton()->isEnabled());
    // The first alias before the semicolon gives the mailbox "john", the path "a.example\john\"
    // and the name "John", with its first letter raised. The title shows the address in the
    // editor's domain.
    Type("AliasEdit", "john;jd");
    EXPECT_EQ(Get<QLineEdit>("MailboxEdit")->text(), QStringLiteral("john"));
    // Never the password: that is typed.
    EXPECT_EQ(Get<QLineEdit>("PassEdit")->text(), QString());
    EXPECT_EQ(Get<QLineEdit>("ConfirmEdit")->text(), QString());
    EXPECT_EQ(Get<QLineEdit>("MailBoxPathEdit")->text(), QStringLiteral("a.example\\john\\"));
    EXPECT_EQ(Get<QLineEdit>("NameEdit")->text(), QStringLiteral("John"));
    EXPECT_EQ(panel->Title(), QStringLiteral("<john@a.example>"));
    EXPECT_TRUE(panel->Dirty());
    EXPECT_TRUE(panel->SaveButton()->isEnabled());
    // Every character in the second argument except the four letters of "john" is dropped,
    // including the non-ASCII byte, before the domain and backslashes are added.
    EXPECT_EQ(DefaultMailboxPath("a.example", "j\"o*h/n:<>?|\xE9"), "a.example\\john\\");

    // The confirmation is typed on its own, so it catches a typo.
    Type("PassEdit", "s3cret");
    EXPECT_EQ(Get<QLineEdit>("ConfirmEdit")->text(), QString());
}

// The name, mailbox and path follow the alias only while they hold what the
// alias gave them: what the administrator typed stays, before or after.
TEST_F(UserPanelTest, ANewUsersFieldsFollowTheAliasOnlyUntilTyped) {
    // Each step types one field and then checks all three followers. The steps run in order on one
    // new account, so each step's expectation depends on what was typed before it.
    struct Step {
        const char* field;
        const char* text;
        const char* name;
        const char* mailbox;
        const char* path;
    };
    const Step steps[] = {
        {"AliasEdit", "al", "Al", "al", "a.example\\al\\"},
        {"AliasEdit", "alice", "Alice", "alice", "a.example\\alice\\"},
        {"NameEdit", "Alice Archer", "Alice Archer", "alice", "a.example\\alice\\"},
        {"AliasEdit", "alice.archer", "Alice Archer", "alice.archer",
         "a.example\\alice.archer\\"},
        {"MailBoxPathEdit", "d:\\mail\\aa\\", "Alice Archer", "alice.archer",
         "d:\\mail\\aa\\"},
        {"AliasEdit", "aa", "Alice Archer", "aa", "d:\\mail\\aa\\"},
        // An emptied field follows again.
        {"NameEdit", "", "", "aa", "d:\\mail\\aa\\"},
        {"AliasEdit", "ann", "Ann", "ann", "d:\\mail\\aa\\"},
    };
    // A name typed before the alias stays too.
    New(EditorKind::User);
    // The name is typed before any alias. It must stay when the alias arrives, while the mailbox
    // still follows.
    Type("NameEdit", "Bo Berg");
    Type("AliasEdit", "bo");
    EXPECT_EQ(Get<QLineEdit>("NameEdit")->text(), QStringLiteral("Bo Berg"));
    EXPECT_EQ(Get<QLineEdit>("MailboxEdit")->text(), QStringLiteral("bo"));
    // A fresh new account, so that nothing typed above counts as typed for the steps.
    New(EditorKind::User);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.field) + "=" + s.text);
        Type(s.field, s.text);
        EXPECT_EQ(Get<QLineEdit>("NameEdit")->text(), QString::fromLatin1(s.name));
        EXPECT_EQ(Get<QLineEdit>("MailboxEdit")->text(), QString::fromLatin1(s.mailbox));
        EXPECT_EQ(Get<QLineEdit>("MailBoxPathEdit")->text(), QString::fromLatin1(s.path));
    }
    // The alias's case is kept in the mailbox and its directory, as
    // kestrova-admin account add keeps it.
    New(EditorKind::User);
    // Upper case in the alias is kept in both the mailbox and the path.
    Type("AliasEdit", "Ann");
    EXPECT_EQ(Get<QLineEdit>("MailboxEdit")->text(), QStringLiteral("Ann"));
    EXPECT_EQ(Get<QLineEdit>("MailBoxPathEdit")->text(), QStringLiteral("a.example\\Ann\\"));
}

TEST_F(UserPanelTest, ThePasswordShowsThePolicyItsStrengthAndCanBeShown) {
    // Turns the policy on with at least 8 characters, 2 of them special. The hint text is expected
    // to word the special characters as digits.
    installation->Settings().SetBool(F::PasswordPolicyActive, true);
    installation->Settings().SetU8(F::PasswordMinimumLength, 8);
    installation->Settings().SetU8(F::PasswordSpecialCharacters, 2);
    New(EditorKind::User);
    auto* hint = Get<QLabel>("PasswordHintLabel");
    const struct {
        const char* password;
        const char* hint;
    } cases[] = {
        {"", "Policy: at least 8 characters, 2 of them digits.\n"
             "Strength: none, the password is empty. It does not meet the policy."},
        {"abc12", "Policy: at least 8 characters, 2 of them digits.\n"
                  "Strength: weak. It does not meet the policy."},
        {"Tr0ub4dor&3x", "Policy: at least 8 characters, 2 of them digits.\n"
                         "Strength: strong."},
    };
    // Each case replaces the password text. The hint must update on each change, without waiting
    // for a save.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        Type("PassEdit", c.password);
        EXPECT_EQ(hint->text().toStdString(), c.hint);
    }
    // "Show" shows both as typed, and hides them again.
    auto* show = Get<QPushButton>("ShowPasswordButton");
    // Checking the button switches both edits to Normal echo, and unchecking switches them back to
    // Password. The loop ends unchecked.
    for (const bool shown : {true, false}) {
        show->setChecked(shown);
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        EXPECT_EQ(Get<QLineEdit>("PassEdit")->echoMode(), mode);
        EXPECT_EQ(Get<QLineEdit>("ConfirmEdit")->echoMode(), mode);
    }
    EXPECT_FALSE(show->isChecked());
}

TEST_F(UserPanelTest, TheEnablingRulesFollowTheControls) {
    New(EditorKind::User);
    // One row per controlling widget: an action that turns it on, one that turns it off, and the
    // widgets whose enabled state must follow.
    struct Rule {
        const char* control;
        std::function<void()> on;
        std::function<void()> off;
        std::vector<const char*> follow;
    };
    // Each call returns a closure, so that the table can hold both actions of a rule without
    // running them.
    const auto check = [this](const char* name, bool on) {
        return [this, name, on] {
            Get<QAbstractButton>(name)->setChecked(on);
        };
    };
    const auto pick = [this](const char* name, int index) {
        return [this, name, index] {
            Get<QComboBox>(name)->setCurrentIndex(index);
        };
    };
    // The rules run in order on one account, and each ends in its off state before the next rule
    // starts.
    const Rule rules[] = {
        {"LimitMailBox",
         check("LimitMailBox", true),
         check("LimitMailBox", false),
         {"LimitSizeEdit"}},
        {"ForwardMailBox",
         check("ForwardMailBox", true),
         check("ForwardMailBox", false),
         {"ForwardMailEdit", "ForwardOlderEdit"}},
        {"RespondBox",
         pick("RespondBox", 2),
         pick("RespondBox", 0),
         {"ReplyFromEdit", "ReplyOnlyBox", "RespondWithEdit", "RespondButView", "NoRespondFor"}},
        {"AccountValid",
         check("AccountValid", true),
         check("AccountValid", false),
         {"ValidTill", "ValidityWarning", "DeleteExpire"}},
        {"UserType", pick("UserType", 2), pick("UserType", 1), {"DomainIndexButton"}},
        {"SpamAdmin", check("SpamAdmin", true), check("SpamAdmin", false), {"SpamAdminUsers"}},
        {"MailboxPathRadio",
         check("MailboxPathRadio", true),
         check("RemoteAddressRadio", true),
         {"MailBoxPathEdit", "AccountType", "MailboxEdit"}},
    };
    // Every follower must be enabled after on() and disabled after off().
    for (const Rule& r : rules) {
        r.on();
        for (const char* name : r.follow)
            EXPECT_TRUE(Enabled(name)) << r.control << " → " << name;
        r.off();
        for (const char* name : r.follow)
            EXPECT_FALSE(Enabled(name)) << r.control << " → " << name;
    }
    // The remote address is the other way round.
    EXPECT_TRUE(Enabled("RemoteAddressEdit"));
    // The expiry warning needs both boxes; inactivity alone allows deletion.
    check("AccountValid", false)();
    Type("ExpireInactiveEdit", "30");
    EXPECT_TRUE(Enabled("DeleteExpire"));
    check("ValidityWarning", true)();
    EXPECT_FALSE(Enabled("ValidityWarningEdit"));
    check("AccountValid", true)();
    EXPECT_TRUE(Enabled("ValidityWarningEdit"));
    // Tools of a later version stay disabled whatever the rules say, and say why.
    Get<QComboBox>("AccountType")->setCurrentIndex(1);
    check("MailboxPathRadio", true)();
    auto* imap = Get<QPushButton>("IMAPSettingButton");
    EXPECT_FALSE(imap->isEnabled());
    EXPECT_TRUE(panel->Unavailable(imap));
    EXPECT_TRUE(imap->statusTip().endsWith(QStringLiteral("(not available in this version)")));

    New(EditorKind::MailingList);
    // SendAllMail index 1 enables the SQL query and disables the list file. A moderated list
    // enables its password and disables CopyToOwner.
    Get<QComboBox>("SendAllMail")->setCurrentIndex(1);
    EXPECT_TRUE(Enabled("SQLQuery"));
    EXPECT_FALSE(Enabled("ListFileEdit"));
    check("ModeratedMailingListBox", true)();
    EXPECT_TRUE(Enabled("ModeratedPasswordEdit"));
    EXPECT_FALSE(Enabled("CopyToOwner"));

    New(EditorKind::StaticRoute);
    EXPECT_TRUE(Get<QAbstractButton>("RouteAll")->isChecked()) << "a new route takes all mail";
    // Index 4 is the Delete action (see the static-route reload test): it needs no value and no
    // external domain. Index 2 needs a value but still no external domain.
    pick("SRActiveBox", 4)();
    EXPECT_FALSE(Enabled("SRValueEdit"));
    EXPECT_FALSE(Enabled("ExternalDomain"));
    pick("SRActiveBox", 2)();
    EXPECT_TRUE(Enabled("SRValueEdit"));
    EXPECT_FALSE(Enabled("ExternalDomain"));
    check("ExternalFilterRadio", true)();
    EXPECT_TRUE(Enabled("ExternalFilterEdit"));

    // A new remote account with an empty list and no current account. Every dependent option
    // starts disabled.
    std::vector<std::unique_ptr<TRemoteAccount>> accounts;
    panel->LoadRemoteAccountEditor(0, accounts, nullptr);
    for (const char* name : {"DoNames", "XEnvelopeTo", "NoReceived", "IfEmailMatch",
                             "OtherRAHeader", "StopParsingReceived", "RemoteDeleteOlder"})
        EXPECT_FALSE(Enabled(name)) << name;
    // Domain POP plus name matching enables the match and parse options, but not the other-header
    // edit. NoReceived then disables the stop-parsing option again.
    check("DomainPOP", true)();
    check("DoNames", true)();
    EXPECT_TRUE(Enabled("IfEmailMatch"));
    EXPECT_TRUE(Enabled("StopParsingReceived"));
    EXPECT_FALSE(Enabled("OtherRAHeader"));
    check("NoReceived", true)();
    EXPECT_FALSE(Enabled("StopParsingReceived"));
    // Leaving mail on the server enables the count after which it is deleted.
    check("LeaveBox", true)();
    EXPECT_TRUE(Enabled("RemoteDeleteCount"));
}

TEST_F(UserPanelTest, NewAccountsStartWithTheirKindsDefaults) {
    // The Notification defaults show 128 and 1 in the two size and count edits, with both boxes
    // ticked.
    New(EditorKind::Notification);
    EXPECT_EQ(Get<QLineEdit>("SMSSizeEdit")->text(), QStringLiteral("128"));
    EXPECT_EQ(Get<QLineEdit>("SMSCountEdit")->text(), QStringLiteral("1"));
    EXPECT_TRUE(Get<QAbstractButton>("SMSSubject")->isChecked());
    EXPECT_TRUE(Get<QAbstractButton>("SMSSendBox")->isChecked());

    // The list server opens through the mailing-list editor in list-server mode, with its six
    // command boxes ticked.
    New(EditorKind::MailingList, true);
    EXPECT_TRUE(panel->ListServerMode());
    for (const char* name : {"JoinL", "LeaveL", "ListsL", "WhichL", "ReviewL", "SubjectBox"})
        EXPECT_TRUE(Get<QAbstractButton>(name)->isChecked()) << name;

    New(EditorKind::Catalog);
    for (const char* name : {"CatalogGet", "CatalogDir", "CatalogCommand", "CatalogSendTo"})
        EXPECT_TRUE(Get<QAbstractButton>(name)->isChecked()) << name;
}

TEST_F(UserPanelTest, APartialListingEntryIsFetchedWholeAndAPasteStartsDirty) {
    // The full record is stored first, under its own alias "kim" and username "kimbox".
    TAccountRecord full = PatternRecord(AccountKind::User, 11);
    full.SetAlias("kim");
    full.User().SetUsername("kimbox");
    TUser& user = Existing(full);
    // What a database or remote listing may hold: the alias and little else.
    user.Record = TAccountRecord();
    user.Record.SetAlias("kim");
    user.Complete = false;
    // Loading an incomplete entry fetches the stored record. The entry becomes complete, equal
    // byte for byte to what was stored, and is shown without counting as an edit.
    panel->LoadAccountEditor(domain, user.ListIndex, EditorKind::User, false, false);
    EXPECT_TRUE(user.Complete);
    EXPECT_EQ(Get<QLineEdit>("MailboxEdit")->text(), QStringLiteral("kimbox"));
    EXPECT_FALSE(FirstDifference(user.Record, full).has_value());
    EXPECT_FALSE(panel->Dirty());
    // The name "Display Name" comes from PatternRecord and is shown before the address.
    EXPECT_EQ(panel->Title(), QStringLiteral("Display Name, <kim@a.example>"));

    TAccountRecord pasted = full;
    pasted.SetAlias("kim2");
    // Opens the spare as a new account with a pasted record passed by pointer. A paste starts
    // dirty, so that it can be saved without typing.
    panel->LoadAccountEditor(domain, static_cast<int32_t>(domain.Accounts.size()) - 1,
                             EditorKind::User, false, true, &pasted);
    EXPECT_EQ(Get<QLineEdit>("AliasEdit")->text(), QStringLiteral("kim2"));
    EXPECT_TRUE(panel->Dirty());
    EXPECT_TRUE(panel->SaveButton()->isEnabled());
}

// --- saving ---------------------------------------------------------------------

// The status tips that reach a widget from its children: what the window's
// status line would show.
class StatusTips : public QObject {
public:
    // Installs itself as an event filter on the widget and records each StatusTip event text the
    // widget receives, in order.
    explicit StatusTips(QWidget* on) { on->installEventFilter(this); }
    std::vector<std::string> tips;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::StatusTip)
            tips.push_back(static_cast<QStatusTipEvent*>(event)->tip().toStdString());
        // Returns false, so that each event still goes on to the widget.
        return false;
    }
};

TEST_F(UserPanelTest, ARefusedSavePointsAtTheFieldAndTheCharacter) {
    New(EditorKind::User);
    StatusTips status(panel.get());
    // Each case puts one bad value into one field and gives the fixed message box text and the
    // status-line detail expected for it.
    const struct {
        const char* field;
        const char* text;
        std::string_view message;
        const char* status;
    } cases[] = {
        {"AliasEdit", "jo@hn", kCheckCharactersMessage,
         "Alias: the character \"@\" (position 3) is not allowed."},
        {"MailboxEdit", "jo[hn", kCheckCharactersMessage,
         "Mailbox: the character \"[\" (position 3) is not allowed."},
        {"MailboxEdit", "", kCheckMailboxAliasMessage, "Mailbox: it must be filled."},
    };
    Type("AliasEdit", "john");
    // The alias and the mailbox are reset to valid values each time, so only the case's field is
    // at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Type("AliasEdit", "john");
        Type("MailboxEdit", "john");
        // In "jo@hn" the "@" is the third character. The status line counts positions from 1, so
        // it reports position 3.
        Type(c.field, c.text);
        EXPECT_FALSE(panel->SaveUserButtonClick());
        // The message box keeps its fixed text; the status line adds the detail.
        EXPECT_EQ(notifier.Notices().back().text, c.message);
        ASSERT_FALSE(status.tips.empty());
        EXPECT_EQ(status.tips.back(), c.status);
        // The faulty field carries the fault property, which marks it in the editor.
        EXPECT_TRUE(Get(c.field)->property(kFieldFaultProperty).toBool());
    }
    // No refused save stored anything.
    EXPECT_TRUE(Stored().empty());
}

TEST_F(UserPanelTest, ARefusedSaveShowsItsWarningOnceAndStaysDirty) {
    New(EditorKind::User);
    Type("AliasEdit", "john");
    // The confirmation differs from the empty password, so the password check refuses the save.
    Type("ConfirmEdit", "other");
    QSignalSpy saved(panel.get(), &UserPanel::AccountSaved);
    // A real mouse click on Save, to show the click path gives one warning, not two.
    QTest::mouseClick(panel->SaveButton(), Qt::LeftButton);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Warning);
    EXPECT_EQ(notifier.Notices()[0].text, kCheckPasswordMessage);
    EXPECT_TRUE(panel->Dirty());
    EXPECT_TRUE(panel->NewAccount());
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(Stored().empty());
    // Only the spare is present: a refused new account adds no entry.
    EXPECT_EQ(domain.Accounts.size(), 1u);
    // The confirmation is marked and takes the focus, text selected; its
    // mark goes with the next edit.
    auto* confirm = Get<QLineEdit>("ConfirmEdit");
    EXPECT_TRUE(confirm->property(kFieldFaultProperty).toBool());
    EXPECT_TRUE(confirm->hasSelectedText());
    // A real key press in the confirmation clears its fault mark.
    QTest::keyClicks(confirm, QStringLiteral("x"));
    EXPECT_FALSE(confirm->property(kFieldFaultProperty).toBool());

    // A typo in the confirmation is caught; typing both the same saves.
    Type("PassEdit", "s3cret");
    // One transposed pair of letters in the confirmation is enough to refuse the save.
    Type("ConfirmEdit", "s3cert");
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_EQ(notifier.Notices().back().text, kCheckPasswordMessage);
    Type("ConfirmEdit", "s3cret");
    ASSERT_TRUE(panel->SaveUserButtonClick());
    ASSERT_EQ(Stored().size(), 1u);
    // The stored password is the typed text.
    EXPECT_EQ(Stored()[0].User().Password(), "s3cret");
}

// A User is saved with a password, or with "No password (log-in disabled)"
// ticked, which stores a value no log-in opens and shows as the box again.
TEST_F(UserPanelTest, AUserWithoutPasswordIsSavedOnlyWithItsLoginDisabled) {
    New(EditorKind::User);
    StatusTips status(panel.get());
    // Only the alias is typed. With no password and no box ticked, the save is refused, and the
    // status tip names the box as the way out.
    Type("AliasEdit", "nopw");
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_EQ(notifier.Notices().back().text, kCheckPasswordMissingMessage);
    EXPECT_TRUE(Get("PassEdit")->property(kFieldFaultProperty).toBool());
    ASSERT_FALSE(status.tips.empty());
    EXPECT_NE(status.tips.back().find("No password (log-in disabled)"), std::string::npos);
    EXPECT_TRUE(Stored().empty());

    auto* box = Get<QCheckBox>("NoPasswordBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("No password (log-in disabled)"));
    // Ticking the box disables both password edits and AnyPassBox, so that no password can be
    // typed alongside it.
    box->setChecked(true);
    for (const char* name : {"PassEdit", "ConfirmEdit", "AnyPassBox"})
        EXPECT_FALSE(Enabled(name)) << name;
    ASSERT_TRUE(panel->SaveUserButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices().back().text);
    ASSERT_EQ(Stored().size(), 1u);
    const std::string stored = Stored()[0].User().Password();
    // The stored value is at least 16 bytes long and starts with a control character below 32. A
    // password edit would not be expected to produce that.
    EXPECT_GE(stored.size(), 16u);
    EXPECT_LT(static_cast<unsigned char>(stored[0]), 32);
    EXPECT_FALSE(Stored()[0].User().AnyPassword());
    AuthenticationContext login;
    login.login = "nopw@a.example";
    login.delayOnFailure = false;
    // A log-in with an empty password fails. So does one that sends the stored bytes themselves as
    // the password.
    EXPECT_FALSE(AuthenticateAccount(*installation, login).has_value());
    login.password = stored;
    EXPECT_FALSE(AuthenticateAccount(*installation, login).has_value());

    // Opened again: the box, never the stored value; saved again: kept.
    panel->LoadAccountEditor(domain, 0, EditorKind::User, false, false);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(Get<QLineEdit>("PassEdit")->text(), QString());
    Type("NameEdit", "No Password");
    ASSERT_TRUE(panel->SaveUserButtonClick());
    // Saving with the box still ticked keeps the stored bytes; it does not make new ones.
    EXPECT_EQ(Stored()[0].User().Password(), stored);
    // Unticked, it needs a password again.
    box->setChecked(false);
    EXPECT_TRUE(Enabled("PassEdit"));
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_EQ(notifier.Notices().back().text, kCheckPasswordMissingMessage);
    Type("PassEdit", "s3cret");
    Type("ConfirmEdit", "s3cret");
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(Stored()[0].User().Password(), "s3cret");
    EXPECT_EQ(failures, 0);
}

TEST_F(UserPanelTest, SavingANewUserStoresItAppendsASpareAndWelcomesIt) {
    // Turns the welcome box on and maps "*" to welcome.txt in messages.dat, so that every new user
    // is sent "Hello".
    installation->Settings().SetBool(F::UseWelcomeBox, true);
    ASSERT_TRUE(Put(ConfigFile("messages.dat"), "*=welcome.txt\r\n"));
    ASSERT_TRUE(Put(ConfigFile("welcome.txt"), "Hello"));
    New(EditorKind::User);
    Type("AliasEdit", "john");
    Type("PassEdit", "s3cret");
    Type("ConfirmEdit", "s3cret");
    // Index 2 stores the DomainAdministrator type, as the expectations below show.
    Get<QComboBox>("UserType")->setCurrentIndex(2);
    QSignalSpy saved(panel.get(), &UserPanel::AccountSaved);
    ASSERT_TRUE(panel->SaveUserButtonClick())
        << (notifier.Notices().empty() ? std::string() : notifier.Notices()[0].text);
    ASSERT_EQ(saved.count(), 1);
    // The third argument of AccountSaved tells whether the account was new.
    EXPECT_TRUE(saved[0][2].toBool()) << "wasNew";
    EXPECT_FALSE(panel->Dirty());
    EXPECT_FALSE(panel->SaveButton()->isEnabled());
    EXPECT_FALSE(panel->NewAccount());
    // A saved new account turns the spare into a real entry at store position 0, and a new spare
    // is appended after it.
    ASSERT_EQ(domain.Accounts.size(), 2u);
    EXPECT_EQ(domain.Accounts[0]->Position, 0);
    EXPECT_EQ(domain.AccountTotal, 1);
    EXPECT_EQ(panel->Title(), QStringLiteral("John, <john@a.example>"));

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].User().Username(), "john");
    EXPECT_EQ(stored[0].User().MailboxPath(), "a.example\\john\\");
    EXPECT_EQ(stored[0].User().Type(), UserType::DomainAdministrator);
    // The mailbox directory gets the welcome file as welcome.tmp, and a domain.dat listing the
    // domain followed by CRLF.
    const std::string mailbox = ProgramDir() + "mail/a.example/john/";
    EXPECT_EQ(ReadFileBytes(mailbox + "welcome.tmp", 100).value_or(""), "Hello");
    EXPECT_EQ(ReadFileBytes(mailbox + "domain.dat", 100).value_or(""), "a.example\r\n");

    // Adding an alias that another account answers to is refused; a free one is stored
    // in place.
    Existing(PatternRecord(AccountKind::Catalog, 1)); // answers to "first;second"
    panel->LoadAccountEditor(domain, 0, EditorKind::User, false, false);
    // "second" belongs to the catalog, so the alias check refuses the save.
    Type("AliasEdit", "john;second");
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_EQ(notifier.Notices().back().text, kCheckAliasDuplicityMessage);
    Type("AliasEdit", "john;jd");
    ASSERT_TRUE(panel->SaveUserButtonClick());
    // A save of an existing account reports wasNew false. It updates the record at its own
    // position: two records, john's first.
    EXPECT_FALSE(saved.last()[2].toBool());
    EXPECT_EQ(Stored()[0].Alias(), "john;jd");
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_EQ(failures, 0);
}

TEST_F(UserPanelTest, AStaticRouteThatDeletesKeepsItsActionAcrossAReload) {
    New(EditorKind::StaticRoute);
    Type("SRAliasEdit", "junk");
    // Index 4 selects Delete. After reopening, the combo must show Delete again, not fall back to
    // another item.
    Get<QComboBox>("SRActiveBox")->setCurrentIndex(4);
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(Stored()[0].StaticRoute().Action(), StaticRouteAction::Delete);
    panel->LoadAccountEditor(domain, 0, EditorKind::StaticRoute, false, false);
    EXPECT_EQ(Get<QComboBox>("SRActiveBox")->currentText(), QStringLiteral("Delete"));
}

TEST_F(UserPanelTest, AMailingListHoldsOneHeaderChoicePerWay) {
    // Each row checks one radio for Reply-To: and one for From:. It then gives the radios expected
    // after the save and the header selector stored.
    struct Case {
        const char* replyTo; // radio checked for Reply-To:
        const char* from;    // radio checked for From:
        const char* replyToShown;
        const char* fromShown;
        uint8_t selector;
    } cases[] = {
        {"SetReplyToSender", "SetFromToValue", "SetReplyToSender", "SetFromToValue", 0},
        {"SetReplyToValue", "SetFromToSender", "SetReplyToValue", "SetFromToSender", 1},
        // Both ask for the sender, or both for a value: From: wins.
        {"SetReplyToSender", "SetFromToSender", "DoNotChangeReplyTo", "SetFromToSender", 1},
        {"SetReplyToValue", "SetFromToValue", "DoNotChangeReplyTo", "SetFromToValue", 0},
    };
    // Each case saves a new list, list0, list1 and so on, so the n-th stored record belongs to the
    // n-th case.
    int position = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.replyTo) + " " + c.from);
        New(EditorKind::MailingList);
        Type("AliasMailEdit", ("list" + std::to_string(position)).c_str());
        Get<QAbstractButton>(c.replyTo)->setChecked(true);
        Type("SetReplyToEdit", "reply@x.test");
        Get<QAbstractButton>(c.from)->setChecked(true);
        Type("SetFromValue", "from@x.test");
        ASSERT_TRUE(panel->SaveUserButtonClick());
        // The lists are stored in save order, so position picks the record this case saved.
        const TAccountRecord stored = Stored()[static_cast<std::size_t>(position)];
        EXPECT_EQ(stored.MailingList().HeaderSelector(), c.selector);
        // The editor shows what the record now holds.
        EXPECT_TRUE(Get<QAbstractButton>(c.replyToShown)->isChecked());
        EXPECT_TRUE(Get<QAbstractButton>(c.fromShown)->isChecked());
        ++position;
    }
}

TEST_F(UserPanelTest, AFailingStoreLeavesTheEditorDirty) {
    New(EditorKind::Executable);
    Type("AliasExecEdit", "run");
    // The domain's directory is a file: users.cfg cannot be written.
    ASSERT_TRUE(Put(ConfigFile("a.example"), "not a directory"));
    EXPECT_FALSE(panel->SaveUserButtonClick());
    // The failure goes to reportFailure once and not to the notifier. The account stays new and
    // dirty, and no spare is appended.
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(panel->Dirty());
    EXPECT_TRUE(panel->NewAccount());
    EXPECT_EQ(domain.Accounts.size(), 1u);
    EXPECT_TRUE(notifier.Notices().empty()) << "the window reports store failures";
}

TEST_F(UserPanelTest, ARemoteAccountNeedsServerForwardAndSchedule) {
    std::vector<std::unique_ptr<TRemoteAccount>> accounts;
    // A new remote account in domain 1, b.example. Name matching starts unticked.
    panel->LoadRemoteAccountEditor(1, accounts, nullptr);
    EXPECT_TRUE(Get<QAbstractButton>("DoNames")->isChecked() == false);
    Type("RemoteNameEdit", "pop;x");
    Type("POP3Edit", "pop.example");
    Type("RemoteForward", "me@b.example");
    QSignalSpy saved(panel.get(), &UserPanel::RemoteAccountSaved);
    // Server and forward are filled but no schedule exists, so the save is refused with an error
    // notice.
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_EQ(notifier.Notices().back().text, kCheckRemoteAccountMessage);
    EXPECT_EQ(notifier.Notices().back().kind, NoticeKind::Error);

    // Writes a global schedule file of exactly one block, with its first byte set. With it present
    // the same save goes through.
    std::string schedule(ScheduleBlockSize, '\0');
    schedule[0] = 1;
    ASSERT_TRUE(Put(ConfigFile("schedule.cfg"), schedule));
    ASSERT_TRUE(panel->SaveUserButtonClick());
    ASSERT_EQ(saved.count(), 1);
    ASSERT_EQ(accounts.size(), 1u);
    TRemoteAccountRecord back;
    ASSERT_EQ(*store->ReadRemoteAccount(0, back), 1);
    // The account takes the editor's domain. Its file base is built from the domain and the first
    // name before the semicolon, "pop".
    EXPECT_EQ(back.Domain(), "b.example");
    EXPECT_EQ(back.DomainIndex(), 1);
    EXPECT_EQ(back.FileBase(), "b.example\\remote.pop.dat");
    // Name matching was left unticked, and the record holds NoRealNameMatching set.
    EXPECT_TRUE(back.NoRealNameMatching());
}

TEST_F(UserPanelTest, AHeldEditShowsItsValuesUntilTheNextAccountOpens) {
    New(EditorKind::User);
    // Gives nothing while the editor is clean.
    EXPECT_FALSE(panel->TakeUnsavedEdit().has_value()); // nothing typed yet
    Type("AliasEdit", "kept");
    const auto held = panel->TakeUnsavedEdit();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->record.Alias(), "kept");
    New(EditorKind::User);
    EXPECT_EQ(Get<QLineEdit>("AliasEdit")->text(), QString());
    // Shows the held values under a "not saved" note without making the editor dirty. Save stays
    // disabled, and a save attempt stores nothing.
    panel->ShowHeldEdit(*held, QStringLiteral("Not saved: test"));
    EXPECT_TRUE(panel->ShowsHeldEdit());
    EXPECT_EQ(Get<QLineEdit>("AliasEdit")->text(), QStringLiteral("kept"));
    EXPECT_FALSE(panel->Dirty());
    EXPECT_FALSE(panel->SaveButton()->isEnabled());
    EXPECT_FALSE(panel->SaveUserButtonClick()); // there is no account to store it in
    EXPECT_TRUE(Stored().empty());
    // Opening another account ends the held view and hides its note.
    New(EditorKind::User);
    EXPECT_FALSE(panel->ShowsHeldEdit());
    EXPECT_TRUE(Get<QLabel>("NotSavedLabel")->isHidden());
}

TEST_F(UserPanelTest, ARemoteAccountsScheduleButtonEditsItsOwnBlock) {
    std::vector<std::unique_ptr<TRemoteAccount>> accounts;
    panel->LoadRemoteAccountEditor(1, accounts, nullptr);
    ASSERT_FALSE(panel->Dirty());
    auto* button = Get<QPushButton>("ScheduleButton");
    ASSERT_TRUE(button->isEnabled());
    // Cancelled: nothing changes.
    panel->SetScheduleRunner([](TScheduleForm& form) {
        form.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
        form.AddClick();
        return false;
    });
    button->click();
    EXPECT_FALSE(panel->Dirty());
    // Confirmed with one item: the editor is dirty and the save stores the
    // block, with no global schedule to lean on.
    std::string shown;
    // Returning true stands for OK. The new account's block starts empty, gets one item, and its
    // bytes are kept to compare with what the save stores.
    panel->SetScheduleRunner([&shown](TScheduleForm& form) {
        EXPECT_EQ(form.Block().ItemCount(), 0);
        form.SetItemDialogRunner([](TScheduleTaskForm&) { return true; });
        form.AddClick();
        shown = form.Block().ToBytes();
        return true;
    });
    button->click();
    EXPECT_TRUE(panel->Dirty());
    Type("RemoteNameEdit", "pop");
    Type("POP3Edit", "pop.example");
    Type("RemoteForward", "me@b.example");
    // The account's own block is enough: this save passes with no schedule.cfg, unlike the save of
    // ARemoteAccountNeedsServerForwardAndSchedule.
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_TRUE(notifier.Notices().empty());
    TRemoteAccountRecord back;
    ASSERT_EQ(*store->ReadRemoteAccount(0, back), 1);
    const auto block = back.Schedule();
    // The stored schedule bytes equal exactly those the window held on OK.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), block.size()), shown);
    EXPECT_EQ(TScheduleBlock::FromExactBytes(shown).ItemCount(), 1);
    // Opened again, the window starts from the stored block.
    panel->SetScheduleRunner([](TScheduleForm& form) {
        EXPECT_EQ(form.Block().ItemCount(), 1);
        return true;
    });
    button->click();
    EXPECT_FALSE(panel->Dirty()) << "OK without a change";
}

TEST_F(UserPanelTest, FiltersButtonsGiveRoutesAndNotificationsTheirConditionsFile) {
    // The domain's config directory must exist for the conditions file to be created in it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "config/a.example")));
    // A route and a notification, each with the radio that enables its filters button and the
    // conditions file name expected in its record.
    const struct {
        int kind;
        const char* alias;
        const char* radio;
        const char* button;
        const char* file;
    } cases[] = {
        {EditorKind::StaticRoute, "SRAliasEdit", "DefaultFilterRadio", "FiltersShowButton",
         "a.example\\00000.sr"},
        {EditorKind::Notification, "SMSAliasEdit", "SMSFilterRadio", "SMSFilterButton",
         "a.example\\00000.sms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        New(c.kind);
        // Each its own alias: the domain's aliases are unique.
        Type(c.alias, c.kind == EditorKind::StaticRoute ? "route" : "notice");
        Get<QAbstractButton>(c.radio)->click();
        auto* button = Get<QPushButton>(c.button);
        ASSERT_TRUE(button->isEnabled());
        // Stored first without a conditions file, so the button's own change shows.
        ASSERT_TRUE(panel->SaveUserButtonClick());
        ASSERT_FALSE(panel->Dirty());
        // The filter window: "All messages" ticked, then OK.
        test::ModalDriver driver([](QWidget* modal) {
            auto* form = qobject_cast<TContentFilterItemForm*>(modal);
            if (!form)
                return false;
            form->ConditionList()->item(27)->setCheckState(Qt::Checked);
            form->accept();
            return true;
        });
        button->click();
        // The driver must have seen the window. Accepting it makes the account dirty, and the next
        // save stores the file name.
        EXPECT_TRUE(driver.Done());
        EXPECT_TRUE(panel->Dirty());
        ASSERT_TRUE(panel->SaveUserButtonClick());
        const TAccountRecord stored = Stored().back();
        const AccountField& field = c.kind == EditorKind::StaticRoute
                                        ? AccountFieldDef::StaticRoute::FilterFile
                                        : AccountFieldDef::Notification::FilterFile;
        EXPECT_EQ(RecordView(stored).Text(FieldOf(field)), c.file);
        std::string path = c.file;
        // The record holds backslashes; they are turned into slashes to check the file on the
        // host.
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_TRUE(FileExists(ProgramDir() + "config/" + path));
    }
}

// --- list files --------------------------------------------------------------------

TEST_F(UserPanelTest, TheMemberListOfANewListIsProposedAndOpensWithItsExample) {
    // The example file shown when a new list file is opened.
    ASSERT_TRUE(Put(ProgramDir() + "examples/listfile.dat", "user@example.test\r\n"));
    New(EditorKind::MailingList);
    Type("AliasMailEdit", "news");
    // Tag 1 is the member list file. With none set, it proposes the domain directory plus the
    // alias with .txt.
    panel->ListFileViewClick(1);
    EXPECT_EQ(Get<QLineEdit>("ListFileEdit")->text(), QStringLiteral("a.example\\news.txt"));
    TEditForm* editor = panel->LastEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->ExampleShown()) << "a new file shows its example";
    editor->SetText(QStringLiteral("one@x.test\ntwo@x.test"));
    ASSERT_TRUE(editor->Save());
    // The editor's "\n" line break is written as CRLF, and no line end is added after the last
    // line.
    EXPECT_EQ(ReadFileBytes(ConfigFile("a.example/news.txt"), 100).value_or(""),
              "one@x.test\r\ntwo@x.test");

    // The responder file lives in the domain's autoresp folder.
    New(EditorKind::User);
    Type("AliasEdit", "ann");
    Get<QComboBox>("RespondBox")->setCurrentIndex(1);
    // Tag 3 is the responder file. Its proposed name has no domain part, and the editor opens it
    // under the domain's autoresp folder in ConfigDir.
    panel->ListFileViewClick(3);
    EXPECT_EQ(Get<QLineEdit>("RespondWithEdit")->text(), QStringLiteral("ann.txt"));
    ASSERT_NE(panel->LastEditor(), nullptr);
    EXPECT_EQ(panel->LastEditor()->FileName(),
              installation->Paths().ConfigDir + "a.example\\autoresp\\ann.txt");

    // Domains... writes domain.dat of the typed mailbox path first.
    Get<QComboBox>("UserType")->setCurrentIndex(2);
    // For a domain administrator, the button writes domain.dat into the mailbox path derived from
    // the alias "ann".
    panel->DomainIndexButtonClick();
    EXPECT_EQ(ReadFileBytes(ProgramDir() + "mail/a.example/ann/domain.dat", 100).value_or(""),
              "a.example\r\n");
}

// --- the member list ----------------------------------------------------------------

// Shows the mailing list editor's "Member List" tab, which reads the members.
MemberListPane* ShowMemberTab(UserPanel& panel) {
    // Selects the tab titled "Member List". Selecting the tab is what makes the pane read the
    // members. Returns null when the mailing-list page is not built.
    auto* pages = panel.findChild<QTabWidget*>(QStringLiteral("MailingListControl"));
    if (!pages)
        return nullptr;
    for (int i = 0; i < pages->count(); ++i) {
        if (pages->tabText(i) == QStringLiteral("Member List"))
            pages->setCurrentIndex(i);
    }
    return panel.findChild<MemberListPane*>(QStringLiteral("MemberListPane"));
}

// Returns the member rows in list order, or an empty list when the list is absent.
QStringList Rows(UserPanel& panel) {
    QStringList rows;
    auto* list = panel.findChild<QListWidget*>(QStringLiteral("MemberList"));
    for (int i = 0; list && i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// Types the address and clicks Add, as an administrator would.
void AddMember(UserPanel& panel, const char* address) {
    panel.findChild<QLineEdit*>(QStringLiteral("MemberEdit"))->setText(QString::fromLatin1(address));
    panel.findChild<QPushButton*>(QStringLiteral("AddMemberButton"))->click();
}

// Clears the selection first, so that exactly one row is removed. Exactly one row must match;
// otherwise the assertion ends the helper without clicking.
void RemoveMember(UserPanel& panel, const QString& row) {
    auto* list = panel.findChild<QListWidget*>(QStringLiteral("MemberList"));
    list->clearSelection();
    const auto found = list->findItems(row, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << row.toStdString();
    found[0]->setSelected(true);
    panel.findChild<QPushButton*>(QStringLiteral("RemoveMemberButton"))->click();
}

// Returns the count label's text, for example "3 members".
QString CountShown(UserPanel& panel) {
    return panel.findChild<QLabel*>(QStringLiteral("MemberCountLabel"))->text();
}

TEST_F(UserPanelTest, TheMemberListIsEditedInTheListAndWrittenWithItsSave) {
    const std::string file = ConfigFile("a.example/staff.txt");
    // A comment line, a blank line, an entry with a name and a semicolon suffix, and a non-ASCII
    // address. Only the three entries appear as rows.
    const std::string original = "# staff of a.example\r\nann@a.test\r\n\r\nBob <bob@a.test>;Bob\r\n"
                                 "\xE9mile@a.test\r\n";
    ASSERT_TRUE(Put(file, original));
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::MailingList);
    rec.SetAlias("staff");
    rec.MailingList().SetOwner("boss@a.example");
    rec.MailingList().SetMembersOf({"a.example\\staff.txt", {}, {}, ""});
    TUser& user = Existing(rec);
    panel->LoadAccountEditor(domain, user.ListIndex, EditorKind::MailingList, false, false);
    MemberListPane* pane = ShowMemberTab(*panel);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Rows(*panel), (QStringList{QStringLiteral("ann@a.test"),
                                         QStringLiteral("Bob <bob@a.test>;Bob"),
                                         QString::fromLatin1("\xE9mile@a.test")}));
    EXPECT_EQ(CountShown(*panel), QStringLiteral("3 members"));
    // Reading the members when the tab opens must not make the editor dirty.
    EXPECT_FALSE(panel->Dirty()) << "reading the members changes nothing";

    // Typing an address is no edit; adding it is, and refusals say why.
    panel->findChild<QLineEdit*>(QStringLiteral("MemberEdit"))->setText(QStringLiteral("carl"));
    EXPECT_FALSE(panel->Dirty());
    panel->findChild<QPushButton*>(QStringLiteral("AddMemberButton"))->click();
    EXPECT_EQ(pane->Status(), QStringLiteral("\"carl\" is not an address (name@domain)."));
    AddMember(*panel, "ANN@a.test");
    EXPECT_EQ(pane->Status(), QStringLiteral("ANN@a.test is a member already."));
    EXPECT_FALSE(panel->Dirty());
    AddMember(*panel, "carl@a.test");
    EXPECT_TRUE(panel->Dirty());
    RemoveMember(*panel, QStringLiteral("Bob <bob@a.test>;Bob"));
    // Carl added and Bob removed leave the count at 3.
    EXPECT_EQ(CountShown(*panel), QStringLiteral("3 members"));

    // Import from a file of this computer: new addresses are added, the
    // others are counted or named.
    const QString import = Scratch(QStringLiteral("import.txt"));
    ASSERT_TRUE(Put(import.toStdString(), "dora@a.test\nann@a.test\nnot an address\n"));
    // The chooser is replaced, so that the import reads the scratch file without a dialog.
    pane->SetFileChooser([import] { return import; });
    panel->findChild<QPushButton*>(QStringLiteral("ImportMembersButton"))->click();
    EXPECT_EQ(pane->Status(),
              QStringLiteral("Imported 1 new members from import.txt; 1 were members already. "
                             "1 lines were not imported:\nline 3: \"not an address\" is not an "
                             "address (name@domain)."));
    EXPECT_EQ(CountShown(*panel), QStringLiteral("4 members"));

    // Nothing is written before Save.
    EXPECT_EQ(ReadFileBytes(file, 1000).value_or(""), original);
    // Meanwhile the server adds a member who joined.
    ASSERT_TRUE(Put(file, original + "joined@a.test\r\n"));

    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_FALSE(panel->Dirty());
    // The save removes Bob's line, keeps the comment, the blank line and the server's "joined"
    // line, and appends carl and dora in the order they were added.
    EXPECT_EQ(ReadFileBytes(file, 1000).value_or(""),
              "# staff of a.example\r\nann@a.test\r\n\r\n\xE9mile@a.test\r\njoined@a.test\r\n"
              "carl@a.test\r\ndora@a.test\r\n");
    // The five addresses in the file as written: ann, émile, joined, carl and dora.
    EXPECT_EQ(Rows(*panel).size(), 5) << "the list shows the file as written";
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST_F(UserPanelTest, ANewListsMembersAreWrittenOnlyByASaveThatStoresIt) {
    // A user stored under the alias "taken" makes that alias unavailable to the new list.
    TAccountRecord taken;
    taken.SetKindOf(AccountKind::User);
    taken.SetAlias("taken");
    taken.User().SetUsername("taken");
    taken.User().SetPassword("Pw-123456");
    (void)Existing(taken);

    New(EditorKind::MailingList);
    Type("AliasMailEdit", "taken");
    Type("OwnerEdit", "boss@a.example");
    ASSERT_NE(ShowMemberTab(*panel), nullptr);
    EXPECT_EQ(CountShown(*panel), QStringLiteral("0 members"));
    AddMember(*panel, "x@a.test");
    // The refused save writes no member file, although a member is already in the list.
    EXPECT_FALSE(panel->SaveUserButtonClick()) << "the alias is taken";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ConfigFile("a.example/taken.txt"))));

    Type("AliasMailEdit", "news");
    // Under a free alias the save proposes the list file, writes the member list to it and stores
    // its name in the record.
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(Get<QLineEdit>("ListFileEdit")->text(), QStringLiteral("a.example\\news.txt"));
    EXPECT_EQ(ReadFileBytes(ConfigFile("a.example/news.txt"), 100).value_or(""), "x@a.test\r\n");
    EXPECT_EQ(Stored().back().MailingList().MembersOf().listFile, "a.example\\news.txt");

    // Members from elsewhere have no list to edit, and the tab says so.
    Get<QTabWidget>("MailingListControl")->setCurrentIndex(0);
    // Index 3 takes the members from "All Users": there is no file to edit, so Add is disabled and
    // the tab says where the members come from.
    Get<QComboBox>("SendAllMail")->setCurrentIndex(3);
    MemberListPane* pane = ShowMemberTab(*panel);
    EXPECT_FALSE(Get("AddMemberButton")->isEnabled());
    EXPECT_TRUE(pane->Status().startsWith(QStringLiteral("The members come from \"All Users\"")))
        << pane->Status().toStdString();
}

// The local files with the writes of one file failing (a full disk at that
// moment), everything else as it is.
class FailingFileWrites final : public ConfigFileAccess {
public:
    // Passes every call through to the wrapped access. The one exception is a write to the given
    // host path while failing is on, which fails with a disk-full message.
    FailingFileWrites(ConfigFileAccess& inner, std::string path)
        : inner_(inner), failing_(std::move(path)) {}
    void SetFailing(bool on) { on_ = on; }

    StoreResult<std::string> ReadWholeFile(std::string_view path) override {
        return inner_.ReadWholeFile(path);
    }
    Status WriteWholeFile(std::string_view path, std::string_view bytes) override {
        // ToHostPath brings the requested path to the host form, so it can be compared with the
        // host path the test passed in.
        if (on_ && ToHostPath(path) == failing_)
            return Status::Failure("cannot write " + failing_ + ": No space left on device");
        return inner_.WriteWholeFile(path, bytes);
    }
    Status DeleteFile(std::string_view path) override { return inner_.DeleteFile(path); }
    Status DeleteTree(std::string_view path) override { return inner_.DeleteTree(path); }
    Status DeleteMailTree(const Installation& installation, std::string_view path) override {
        return inner_.DeleteMailTree(installation, path);
    }
    StoreResult<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                               int32_t start) override {
        return inner_.FindFreeFileName(directory, suffix, start);
    }
    bool IsRemote() const override { return false; }

private:
    ConfigFileAccess& inner_;
    std::string failing_;
    bool on_ = true;
};

TEST_F(UserPanelTest, AListWhoseMembersCannotBeWrittenKeepsItsOldRecordToo) {
    const std::string file = ConfigFile("a.example/staff.txt");
    ASSERT_TRUE(Put(file, "ann@a.test\r\n"));
    TAccountRecord rec;
    rec.SetKindOf(AccountKind::MailingList);
    rec.SetAlias("staff");
    rec.MailingList().SetOwner("boss@a.example");
    rec.MailingList().SetMembersOf({"a.example\\staff.txt", {}, {}, ""});
    TUser& user = Existing(rec);
    // Only writes of staff.txt fail. users.cfg is still written through the wrapped access.
    FailingFileWrites failing(files, file);
    AccountEditorContext context;
    context.installation = installation.get();
    context.store = store.get();
    context.files = &failing;
    context.notifier = &notifier;
    context.reportFailure = [this] {
        ++failures;
    };
    // The panel gets the failing file access instead of the fixture's local files.
    panel->SetContext(context);
    panel->LoadAccountEditor(domain, user.ListIndex, EditorKind::MailingList, false, false);
    ASSERT_NE(ShowMemberTab(*panel), nullptr);
    // The stored accounts before the save, to show that they come back unchanged.
    const std::string users =
        ReadFileBytes(ConfigFile("a.example/users.cfg"), 1 << 20).value_or("");
    ASSERT_FALSE(users.empty());

    // The owner and a member change; the member list cannot be written.
    Type("OwnerEdit", "chief@a.example");
    AddMember(*panel, "carl@a.test");
    // The record write and the member list write go together. When the member list fails,
    // users.cfg is restored byte for byte, the owner stays "boss", and one notice says the list
    // was not saved.
    EXPECT_FALSE(panel->SaveUserButtonClick());
    EXPECT_TRUE(panel->Dirty()) << "the edits stay for the next Save";
    EXPECT_EQ(ReadFileBytes(ConfigFile("a.example/users.cfg"), 1 << 20).value_or(""), users)
        << "the record went back with the member list";
    EXPECT_EQ(ReadFileBytes(file, 100).value_or(""), "ann@a.test\r\n");
    EXPECT_EQ(Stored().front().MailingList().Owner(), "boss@a.example");
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_NE(notifier.Notices()[0].text.find("The list was not saved"), std::string::npos)
        << notifier.Notices()[0].text;
    // No intent file is left in the config directory after the failed save.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ConfigFile(".kestrova.intent"))));

    // With room again the same Save stores both.
    failing.SetFailing(false);
    // The edits were kept, so the same save now stores the new owner and the added member.
    ASSERT_TRUE(panel->SaveUserButtonClick());
    EXPECT_EQ(Stored().front().MailingList().Owner(), "chief@a.example");
    EXPECT_EQ(ReadFileBytes(file, 100).value_or(""), "ann@a.test\r\ncarl@a.test\r\n");
    EXPECT_FALSE(panel->Dirty());
}

TEST_F(UserPanelTest, ThePickersFillTheirFields) {
    // The fields of every kind, the list server's and the executable's too.
    panel->BuildAllPages();
    panel->SetFileChooser([] { return QStringLiteral("/srv/lists/members.txt"); });
    New(EditorKind::MailingList);
    // Each of the eight tags fills one of the eight fields checked below with the chosen path.
    for (int tag = 1; tag <= 8; ++tag)
        panel->ListFileButtonClick(tag);
    for (const char* name : {"ListFileEdit", "SubListFileEdit", "HeaderEdit", "FooterEdit",
                             "ListServHelpEdit", "ListServerListFile", "AllowEdit", "LeaveEdit"})
        EXPECT_EQ(Get<QLineEdit>(name)->text(), QStringLiteral("/srv/lists/members.txt")) << name;
    panel->ApplicationButtonClick();
    EXPECT_EQ(Get<QLineEdit>("ApplicationEdit")->text(), QStringLiteral("/srv/lists/members.txt"));
}

// --- every control is named --------------------------------------------------------

TEST_F(UserPanelTest, EveryControlHasAnAccessibleName) {
    // Each kind's page is otherwise built when an account of that kind is shown.
    panel->BuildAllPages();
    // Every editor kind's page must exist after BuildAllPages.
    for (const AccountEditorKind& kind : AccountEditorKinds())
        EXPECT_NE(panel->Control(FromLatin1(kind.pageControl)), nullptr) << kind.pageControl;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w);
        // Only named line edits, buttons, combo boxes and list widgets are checked. Qt's own "qt_"
        // widgets and collapsible headers are left out.
        if (!control || w->objectName().isEmpty() ||
            w->objectName().startsWith(QStringLiteral("qt_")) ||
            w->objectName() == QStringLiteral("CollapsibleHeader"))
            continue;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
}

TEST_F(UserPanelTest, TheEditorFitsASmallWindow) {
    // The pages scroll: the panel never forces the main window to grow.
    const QSize least = panel->minimumSizeHint();
    // The minimum size hint must stay within 500 by 300, which is possible only because the pages
    // scroll.
    EXPECT_LE(least.height(), 300) << least.width() << "x" << least.height();
    EXPECT_LE(least.width(), 500) << least.width() << "x" << least.height();
}

// --- remote mode --------------------------------------------------------------------

TEST(UserPanelRemote, SavesAndEditsListFilesThroughTheControlService) {
    test::ScratchDir scratch;
    // The served installation is what the control daemon manages. The client installation is a
    // separate, empty directory whose settings come over the link.
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    Installation client(scratch.Path() + "client/");
    remote::RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord().ok());
    remote::RemoteFiles remoteFiles(client, link);
    // List files are read and written on the served installation through the link.
    remote::RemoteConfigFiles files(remoteFiles);
    ScriptedNotifier notifier;
    int failures = 0;

    UserPanel panel;
    AccountEditorContext context;
    context.installation = &client;
    context.store = &store;
    context.files = &files;
    context.notifier = &notifier;
    // Remote mode, with every store and file call going through the control service.
    context.remoteMode = true;
    context.reportFailure = [&failures] {
        ++failures;
    };
    panel.SetContext(context);
    TDomain domain;
    domain.Index = 0;
    domain.Accounts.push_back(std::make_unique<TUser>());
    // A new mailing list in the spare of domain 0. "boss" is accepted as the owner here.
    panel.LoadAccountEditor(domain, 0, EditorKind::MailingList, false, true);
    panel.findChild<QLineEdit*>(QStringLiteral("AliasMailEdit"))
        ->setText(QStringLiteral("remote-list"));
    panel.findChild<QLineEdit*>(QStringLiteral("OwnerEdit"))->setText(QStringLiteral("boss"));
    ASSERT_TRUE(panel.SaveUserButtonClick()) << failures;

    // The list file is edited on the served installation.
    panel.ListFileViewClick(1);
    TEditForm* editor = panel.LastEditor();
    ASSERT_NE(editor, nullptr);
    // The editor names the file by its place on the served installation, in that installation's
    // backslash form.
    EXPECT_EQ(editor->DisplayName(),
              "Velto\\Config\\" + client.Domains().GetDomainName(0) + "\\remote-list.txt");
    editor->SetText(QStringLiteral("a@x.test"));
    ASSERT_TRUE(editor->Save());
    ASSERT_TRUE(panel.SaveUserButtonClick()) << "the proposed list file name is stored too";
    // The test deletes the editor itself once it is done with it.
    delete editor;

    // What the served installation holds now.
    Installation servedInstallation(served);
    LocalStore servedStore(servedInstallation);
    ASSERT_TRUE(servedStore.LoadSettingsRecord().ok());
    const std::string domainName = servedInstallation.Domains().GetDomainName(0);
    auto found = servedStore.FindAccount("remote-list@" + domainName);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->record.MailingList().Owner(), "boss");
    EXPECT_EQ((*found)->record.MailingList().MembersOf().listFile,
              domainName + "\\remote-list.txt");
    EXPECT_EQ(test::ReadAll(served + "config/" + domainName + "/remote-list.txt"), "a@x.test");
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(notifier.Notices().empty());
}

TEST(UserPanelRemote, EditsTheMembersOfAListThroughTheControlService) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    Installation client(scratch.Path() + "client/");
    remote::RemoteStore store(client, link);
    ASSERT_TRUE(store.LoadSettingsRecord().ok());
    remote::RemoteFiles remoteFiles(client, link);
    remote::RemoteConfigFiles files(remoteFiles);
    ScriptedNotifier notifier;
    int failures = 0;

    UserPanel panel;
    AccountEditorContext context;
    context.installation = &client;
    context.store = &store;
    context.files = &files;
    context.notifier = &notifier;
    context.remoteMode = true;
    context.reportFailure = [&failures] {
        ++failures;
    };
    panel.SetContext(context);
    TDomain domain;
    domain.Index = 0;
    domain.Accounts.push_back(std::make_unique<TUser>());
    // A new list; the members added go only into the pane until the save.
    panel.LoadAccountEditor(domain, 0, EditorKind::MailingList, false, true);
    panel.findChild<QLineEdit*>(QStringLiteral("AliasMailEdit"))->setText(QStringLiteral("team"));
    ASSERT_NE(ShowMemberTab(panel), nullptr);
    AddMember(panel, "one@x.test");
    AddMember(panel, "two@x.test");
    const std::string domainName = client.Domains().GetDomainName(0);
    const std::string file = served + "config/" + domainName + "/team.txt";
    // No member file exists on the served installation before the save.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file))) << "nothing before Save";
    ASSERT_TRUE(panel.SaveUserButtonClick()) << failures;
    EXPECT_EQ(test::ReadAll(file), "one@x.test\r\ntwo@x.test\r\n");

    // The served file changes behind the console (a comment and a join);
    // removing one member through the console changes that line only.
    ASSERT_TRUE(WriteFileReplacing(file, "# team\none@x.test\ntwo@x.test\njoined@x.test\n"));
    RemoveMember(panel, QStringLiteral("one@x.test"));
    // The pane still holds one and two from before the rewrite, so removing one leaves "1 member".
    EXPECT_EQ(CountShown(panel), QStringLiteral("1 member"));
    ASSERT_TRUE(panel.SaveUserButtonClick()) << failures;
    EXPECT_EQ(test::ReadAll(file), "# team\ntwo@x.test\njoined@x.test\n");
    // After the save, the pane shows the file as written, with the joined member read back.
    EXPECT_EQ(Rows(panel), (QStringList{QStringLiteral("two@x.test"), QStringLiteral("joined@x.test")}));
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(notifier.Notices().empty());
}

// --- screenshots ---------------------------------------------------------------------

// With KESTROVA_EDITOR_SHOTS set to a directory, renders the editor of every
// kind (the first tab and, for the User, every tab) to PNG files there.
TEST_F(UserPanelTest, RendersEveryKindWhenAskedTo) {
    const QString dir = qEnvironmentVariable("KESTROVA_EDITOR_SHOTS");
    // Without the variable, the test is skipped rather than failed.
    if (dir.isEmpty())
        GTEST_SKIP() << "KESTROVA_EDITOR_SHOTS is not set";
    ASSERT_TRUE(QDir().mkpath(dir));
    panel->resize(860, 760);
    panel->show();
    // The sample list's members, for its Member List tab.
    ASSERT_TRUE(Put(ConfigFile("a.example/sales.txt"),
                    "# sales team\r\nanna.berg@a.example\r\nBo Lind <bo.lind@a.example>;Bo\r\n"
                    "carla.diaz@b.example\r\ndan.eklund@a.example\r\n"));
    for (const KindCase& k : kKinds) {
        New(k.editorKind, k.listServer);
        // Starts from the defaults New wrote into the spare, so that the sample values show over a
        // realistic new account.
        TAccountRecord rec = domain.Spare().Record;
        SampleRecord(rec, k.kind);
        panel->RecordToControls(rec, k.editorKind, k.listServer);
        panel->UserChange(nullptr);
        auto* pages = panel->findChild<QTabWidget*>(QString::fromLatin1(k.page));
        ASSERT_NE(pages, nullptr);
        for (int tab = 0; tab < pages->count(); ++tab) {
            pages->setCurrentIndex(tab);
            QApplication::processEvents();
            // The first arg fills %1 and %2, and the second fills %3. The first User tab becomes
            // "<dir>/UserPageControl-0.png".
            const QString file =
                QStringLiteral("%1/%2-%3.png").arg(dir, QString::fromLatin1(k.page)).arg(tab);
            EXPECT_TRUE(panel->grab().save(file)) << file.toStdString();
        }
        // Returns to the first tab, so that the next kind does not open on a later tab.
        pages->setCurrentIndex(0);
    }
    std::vector<std::unique_ptr<TRemoteAccount>> accounts;
    panel->LoadRemoteAccountEditor(0, accounts, nullptr);
    Type("RemoteNameEdit", "Office POP");
    QApplication::processEvents();
    EXPECT_TRUE(panel->grab().save(dir + QStringLiteral("/RemoteAccountControl-0.png")));
}

} // namespace
} // namespace kestrova
