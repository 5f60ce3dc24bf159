// The editors' binding tables against a known wiring: for every bound control
// of the account, remote account and domain editors, a value put into the
// field it should show reaches that control, and a value put into the
// control reaches that field and no other. A control wired to the wrong
// field, on the way in or out or both, fails here; so does a bound control
// the wiring below does not name.

#include "console/accounts/DomainPanel.h"
#include "console/accounts/UserPanel.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/RecordBinder.h"
#include "consolecore/AccountEditorBindings.h"
#include "consolecore/AccountEditorKinds.h"
#include "consolecore/DomainEditorBindings.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountKinds.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/domains/DomainConfig.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// "Control=Field", "Control=Field#n" (n: the Flags item, or the mask of the
// bits), "Control@row=Field#mask" (an item of a list), "First+Second=Field"
// (the two parts of a ";"-pair).
struct Wire {
    // The editor page the wire belongs to; the account test keeps only the wires whose page equals
    // the kind's page. CheckWires itself never reads it.
    EditorPage page;
    // The wire text, in the format described above, unpacked by Parse.
    const char* wiring;
};

// clang-format off
const Wire kAccountWiring[] = {
    {EditorPage::User, "UserAntiSpamFilter=AntiSpamFilter"}, {EditorPage::User, "NameEdit=NameComment"},
    {EditorPage::User, "AliasEdit=Alias"}, {EditorPage::User, "UserAVScanning=AntivirusScanning"},
    {EditorPage::User, "MailboxEdit=Username"}, {EditorPage::User, "PassEdit=Password"},
    {EditorPage::User, "MailBoxPathEdit=MailboxPath"}, {EditorPage::User, "MailboxPathRadio=RemoteAddressMode"},
    {EditorPage::User, "RemoteAddressRadio=RemoteAddressMode"}, {EditorPage::User, "RemoteAddressEdit=RemoteAddress"},
    {EditorPage::User, "ForwardToEditA=ForwardTo"}, {EditorPage::User, "SpamAdmin=SpamAdministrator"},
    {EditorPage::User, "SpamFolderMode=SpamFolderMode"}, {EditorPage::User, "AccountType=MailboxType"},
    {EditorPage::User, "IncommingMailEdit=IncomingCopy"}, {EditorPage::User, "OutgoingMailEdit=OutgoingCopy"},
    {EditorPage::User, "LimitMailBox=LimitMailbox"}, {EditorPage::User, "LimitSizeEdit=MailboxLimit"},
    {EditorPage::User, "DeleteMailOlderBox=DeleteOlder"}, {EditorPage::User, "DeleteMailEdit=DeleteOlderDays"},
    {EditorPage::User, "ForwardMailBox=ForwardOlder"}, {EditorPage::User, "ForwardMailEdit=ForwardOlderDays"},
    {EditorPage::User, "ForwardOlderEdit=ForwardOlderTo"}, {EditorPage::User, "OnlyLocalDomainsBox=Restrictions#1"},
    {EditorPage::User, "ServicesAccessList@0=Restrictions#2"}, {EditorPage::User, "ServicesAccessList@1=Restrictions#4"},
    {EditorPage::User, "ServicesAccessList@2=Restrictions#8"}, {EditorPage::User, "ServicesAccessList@3=Restrictions#32"},
    {EditorPage::User, "ServicesAccessList@4=Restrictions#16"}, {EditorPage::User, "RespondBox=RespondMode"},
    {EditorPage::User, "AccountDisabled=State"}, {EditorPage::User, "AccountValid=ExpiresEnabled"},
    {EditorPage::User, "ValidTill=ExpiresOn"}, {EditorPage::User, "NULLBox=NullAccount"},
    {EditorPage::User, "NoMailListBox=NoMailingList"}, {EditorPage::User, "DeleteExpire=DeleteWhenExpired"},
    {EditorPage::User, "ETRNBox=ETRNAccount"}, {EditorPage::User, "XEnvelopeToBox=AddXEnvelopeTo"},
    {EditorPage::User, "MBSendLimit=MBSendLimit"}, {EditorPage::User, "NumberSendLimit=NumberSendLimit"},
    {EditorPage::User, "MaxMessageSize=MaxMessageSize"}, {EditorPage::User, "NTPassword=UseNTPassword"},
    {EditorPage::User, "NTPasswordEdit=NTAccount"}, {EditorPage::User, "ValidityWarning=NotifyBeforeExpiration"},
    {EditorPage::User, "ValidityWarningEdit=ExpirationDays#65535"}, {EditorPage::User, "ExpireInactiveEdit=ExpirationDays#4294901760"},
    {EditorPage::User, "ValidityFileEdit=ExpirationNotificationFile"}, {EditorPage::User, "AnyPassBox=AnyPassword"},
    {EditorPage::User, "RespondWithEdit=ResponderFile"}, {EditorPage::User, "ReplyFromEdit=ReplyFrom"},
    {EditorPage::User, "ReplyOnlyBox=ReplyOnlyIfToMe"},
    {EditorPage::MailingList, "MailDescEdit=NameComment"}, {EditorPage::MailingList, "AliasMailEdit=Alias"},
    {EditorPage::MailingList, "MailListAVScanning=AntivirusScanning"}, {EditorPage::MailingList, "OwnerEdit=Owner"},
    {EditorPage::MailingList, "CopyToOwner=CopyToOwner"}, {EditorPage::MailingList, "SetListOwner=Digest"},
    {EditorPage::MailingList, "SendToSender=SendToSender"}, {EditorPage::MailingList, "SubListFileEdit+LeaveEdit=JoinLeaveFiles"},
    {EditorPage::MailingList, "SendAllMail=Source"}, {EditorPage::MailingList, "AddToSubject=AddToSubject"},
    {EditorPage::MailingList, "HeaderEdit=HeaderFile"}, {EditorPage::MailingList, "FooterEdit=FooterFile"},
    {EditorPage::MailingList, "ModeratedMailingListBox=Moderated"}, {EditorPage::MailingList, "ServerModeratedBox=ServerModerated"},
    {EditorPage::MailingList, "ModeratedPasswordEdit=ModeratorPassword"}, {EditorPage::MailingList, "DenyEXPNList=DenyEXPN"},
    {EditorPage::MailingList, "MaxMailListSize=LimitMailSize"}, {EditorPage::MailingList, "MaxMailListSizeEdit=MaxMailSize"},
    {EditorPage::MailingList, "MembersOnly=MembersOnly"}, {EditorPage::MailingList, "MailListSender=Originator"},
    {EditorPage::MailingList, "SeparateTo=RecipientToTo"}, {EditorPage::MailingList, "ProcessVariables=ProcessVariables"},
    {EditorPage::MailingList, "RemoveDead=RemoveDead"}, {EditorPage::MailingList, "MaxBatchLimit=MaxPerMinute"},
    {EditorPage::MailingList, "NotifyJoin=NotifyOwner#1"}, {EditorPage::MailingList, "NotifyLeave=NotifyOwner#2"},
    {EditorPage::MailingList, "FieldsODBC=Personalized"},
    {EditorPage::ListServer, "ListServDesc=NameComment"}, {EditorPage::ListServer, "ListServAliasEdit=Alias"},
    {EditorPage::ListServer, "ListServAVScanning=AntivirusScanning"}, {EditorPage::ListServer, "ListServOwner=Owner"},
    {EditorPage::ListServer, "ListServerListFile=ListFile"}, {EditorPage::ListServer, "ListServConfirmed=ConfirmedSubscription"},
    {EditorPage::ListServer, "ModeratedListServer=Moderated"}, {EditorPage::ListServer, "ListServPassword=Password"},
    {EditorPage::ListServer, "ListServHelpEdit=HelpFile"}, {EditorPage::ListServer, "SubjectBox=CommandInSubject"},
    {EditorPage::ListServer, "JoinL=AllowedCommands#0"}, {EditorPage::ListServer, "LeaveL=AllowedCommands#1"},
    {EditorPage::ListServer, "ListsL=AllowedCommands#2"}, {EditorPage::ListServer, "WhichL=AllowedCommands#3"},
    {EditorPage::ListServer, "ReviewL=AllowedCommands#4"}, {EditorPage::ListServer, "ListServOriginator=Originator"},
    {EditorPage::Executable, "DescExecEdit=NameComment"}, {EditorPage::Executable, "AliasExecEdit=Alias"},
    {EditorPage::Executable, "ExecutableAVScanning=AntivirusScanning"}, {EditorPage::Executable, "CopyForwardEdit=ForwardTo"},
    {EditorPage::Executable, "ApplicationEdit=Application"}, {EditorPage::Executable, "ParameterEdit=Parameters"},
    {EditorPage::Executable, "ExecPass=ExecPassword"}, {EditorPage::Executable, "ExecExec=CallType"},
    {EditorPage::Executable, "ExecStd=CallType"}, {EditorPage::Executable, "ExecCdecl=CallType"},
    {EditorPage::Notification, "SMSDescEdit=NameComment"}, {EditorPage::Notification, "SMSAliasEdit=Alias"},
    {EditorPage::Notification, "NotifyAVScanning=AntivirusScanning"}, {EditorPage::Notification, "SMSForward=ForwardTo"},
    {EditorPage::Notification, "SMSFromEdit=From"}, {EditorPage::Notification, "SMSToEdit=NotifyTo"},
    {EditorPage::Notification, "SMSSizeEdit=MaxSize"}, {EditorPage::Notification, "SMSIntoSubject=IntoSubject"},
    {EditorPage::Notification, "SMSCountEdit=Count"}, {EditorPage::Notification, "SMSFromComboBox=Originator"},
    {EditorPage::Notification, "SMSTo=Insert#0"}, {EditorPage::Notification, "SMSFrom=Insert#1"},
    {EditorPage::Notification, "SMSSubject=Insert#2"}, {EditorPage::Notification, "SMSBody=Insert#3"},
    {EditorPage::Notification, "SMSDateTime=Insert#4"}, {EditorPage::Notification, "SMSAllRadio=FilterMode"},
    {EditorPage::Notification, "SMSNoneRadio=FilterMode"}, {EditorPage::Notification, "SMSFilterRadio=FilterMode"},
    {EditorPage::Notification, "SMSSendBox=Send"}, {EditorPage::Notification, "SubjectNEdit=Subject"},
    {EditorPage::Notification, "BodyNEdit=Body"}, {EditorPage::Notification, "TextFileNEdit=TextFile"},
    {EditorPage::StaticRoute, "SRDescEdit=NameComment"}, {EditorPage::StaticRoute, "SRAliasEdit=Alias"},
    {EditorPage::StaticRoute, "StaticRouteAVScanning=AntivirusScanning"}, {EditorPage::StaticRoute, "ExternalDomain=Forward"},
    {EditorPage::StaticRoute, "SRActiveBox=Action"}, {EditorPage::StaticRoute, "SRValueEdit=Value"},
    {EditorPage::StaticRoute, "SRSaveTo=ForwardTo"}, {EditorPage::StaticRoute, "DefaultFilterRadio=FilterMode"},
    {EditorPage::StaticRoute, "ExternalFilterRadio=FilterMode"}, {EditorPage::StaticRoute, "RouteAll=FilterMode"},
    {EditorPage::StaticRoute, "ExternalFilterEdit=ExternalFilter"}, {EditorPage::StaticRoute, "SRStdCall=CallType"},
    {EditorPage::StaticRoute, "SRCdecl=CallType"}, {EditorPage::StaticRoute, "SRExecutable=CallType"},
    {EditorPage::Catalog, "CatalogDescription=NameComment"}, {EditorPage::Catalog, "CatalogAlias=Alias"},
    {EditorPage::Catalog, "CatalogAVScan=AntivirusScanning"}, {EditorPage::Catalog, "CatalogPass=CatalogPassword"},
    {EditorPage::Catalog, "CatalogGet=AllowedCommands#0"}, {EditorPage::Catalog, "CatalogDir=AllowedCommands#1"},
    {EditorPage::Catalog, "CatalogCommand=AllowedCommands#2"}, {EditorPage::Catalog, "CatalogSendTo=SendTo"},
    {EditorPage::Catalog, "CatalogOriginator=Originator"},
};
// The remote account editor has a single page, so every wire here carries
// EditorPage::RemoteAccount.
const Wire kRemoteWiring[] = {
    {EditorPage::RemoteAccount, "RemoteNameEdit=Name"}, {EditorPage::RemoteAccount, "POP3Edit=Server"},
    {EditorPage::RemoteAccount, "UserNEdit=Username"}, {EditorPage::RemoteAccount, "PasswordEdit=Password"},
    {EditorPage::RemoteAccount, "APOPBox=APOP"}, {EditorPage::RemoteAccount, "RemoteSSL=DirectSSL"},
    {EditorPage::RemoteAccount, "LeaveBox=LeaveOnServer"}, {EditorPage::RemoteAccount, "RemoteForward=ForwardTo"},
    {EditorPage::RemoteAccount, "DomainPOP=DomainPOP"}, {EditorPage::RemoteAccount, "DoNames=NoRealNameMatching"},
    {EditorPage::RemoteAccount, "XEnvelopeTo=ParseHeaders"}, {EditorPage::RemoteAccount, "NoReceived=NoReceived"},
    {EditorPage::RemoteAccount, "StopParsingReceived=StopParsingReceived"}, {EditorPage::RemoteAccount, "ForwardExtra=ForwardExtraCopy"},
    {EditorPage::RemoteAccount, "IfEmailMatch=IfEmail"}, {EditorPage::RemoteAccount, "RemoteDeleteOlder=DeleteOlderDays"},
    {EditorPage::RemoteAccount, "RemoteDeleteCount=DeleteMoreThan"}, {EditorPage::RemoteAccount, "DedupeBox=Dedupe"},
    {EditorPage::RemoteAccount, "ConvertDomainNameBox=ConvertDomainNames"}, {EditorPage::RemoteAccount, "EmailAddressRouting=AddressRouting"},
};
// These wires are tagged with EditorPage::User, but nothing filters them by page. The domain test
// passes all of them to CheckWires with e.page left at 0.
const Wire kDomainWiring[] = {
    {EditorPage::User, "DescriptionEdit=Description"}, {EditorPage::User, "DiskQuotaEdit=DiskQuota"},
    {EditorPage::User, "DomainAVScanning=AntivirusScanning"}, {EditorPage::User, "AccountNumberEdit=AccountLimit"},
    {EditorPage::User, "DomainType=DomainType"}, {EditorPage::User, "DomainToEdit=DeliverTo"},
    {EditorPage::User, "DefaultAlias=DefaultAlias"}, {EditorPage::User, "AdminForwardEdit=AdminForward"},
    {EditorPage::User, "RejectRadio=ForwardUnknown"}, {EditorPage::User, "ForwardRadio=ForwardUnknown"},
    {EditorPage::User, "ForwardToEdit=ForwardUnknownTo"}, {EditorPage::User, "DomainAntiSpam=InstantAntiSpam"},
    {EditorPage::User, "DisableAllUsers=DisableLogin"}, {EditorPage::User, "DomainMailboxSize=UserMailboxSize"},
    {EditorPage::User, "DomainMBLimit=UserMBSendLimit"}, {EditorPage::User, "DomainNumberLimit=UserNumberSendLimit"},
    {EditorPage::User, "DomainMaxMsgLimit=UserMaxMessageSize"}, {EditorPage::User, "InfoToAdminBox=InfoToAdmin"},
};
// clang-format on

// One wire, unpacked.
struct Parsed {
    // The objectName searched for below the editor's root.
    std::string control;
    // The second control of a ";"-pair; empty unless the wire has "+".
    std::string partner;
    // The list item index; -1 when the wire has no "@", which is also how unlisted controls are
    // keyed in CheckWires.
    int row = -1;
    // The field name handed to the editor's field lookup.
    std::string field;
    // -1 when the wire has no "#". Otherwise it is a Flags item number or a bit mask, depending on
    // the field.
    int64_t sub = -1;
};
// Parse strips the suffixes in a fixed order: "#" from the right side, then "@" from the left,
// then "+" from what remains. For example, "ServicesAccessList@3=Restrictions#32" gives control
// ServicesAccessList, row 3, field Restrictions and sub 32.
// "SubListFileEdit+LeaveEdit=JoinLeaveFiles" gives control SubListFileEdit and partner LeaveEdit.
// Every wire in the tables contains "=".
Parsed Parse(std::string_view text) {
    Parsed p;
    const std::size_t eq = text.find('=');
    std::string left(text.substr(0, eq));
    std::string right(text.substr(eq + 1));
    if (const auto hash = right.find('#'); hash != std::string::npos) {
        // stoll rather than stoi, because masks such as 4294901760 do not fit in an int.
        p.sub = std::stoll(right.substr(hash + 1));
        right.resize(hash);
    }
    if (const auto at = left.find('@'); at != std::string::npos) {
        p.row = std::stoi(left.substr(at + 1));
        left.resize(at);
    }
    if (const auto plus = left.find('+'); plus != std::string::npos) {
        p.partner = left.substr(plus + 1);
        left.resize(plus);
    }
    p.control = left;
    p.field = right;
    return p;
}

// What a test drives: an editor's controls below `root`, the page, how a
// record goes in and out, and the field descriptions of its record.
template <class Record> struct Editor {
    // Every control and partner is found by name among this widget's descendants.
    QWidget* root = nullptr;
    // The page bit a binding must include for BindingOf to accept it, and for the final scan to
    // require it in the wiring.
    int page = 0;
    // Searched for each wire's binding, then scanned whole so that bound controls missing from the
    // wiring are reported.
    std::span<const RecordBinding> table;
    std::function<void(const Record&)> show;
    std::function<void(Record&)> store;
    std::function<std::optional<RecordField>(const Parsed&)> field; // the wire's field
    // The starting record that each wire copies. CheckWires first replaces it with what the editor
    // stores after showing it.
    Record base;
};

// findChild searches recursively by default, so controls nested at any depth are found. The result
// is nullptr when no descendant has the name.
QWidget* Find(QWidget* root, std::string_view name) {
    return root->findChild<QWidget*>(FromLatin1(name));
}

// The first binding with the wire's control and page wins. For a ListItemCheck binding, its value
// must also equal the wire's row, so "ServicesAccessList@2" matches only the binding for item 2.
// Other conversions ignore the row.
const RecordBinding* BindingOf(std::span<const RecordBinding> table, int page, const Parsed& w) {
    for (const RecordBinding& b : table) {
        if (b.control == w.control && (b.pages & PageBit(page)) != 0 &&
            (b.conversion != Conversion::ListItemCheck || b.value == w.row))
            return &b;
    }
    return nullptr;
}

// The bits a wire stands for within its field.
int64_t Masked(const Parsed& w, const RecordField& f) {
    // Zero means the whole field. That is the result for Bool-width fields and for wires without
    // "#". For example, ValidityWarningEdit#65535 selects the low 16 bits of ExpirationDays, and
    // ExpireInactiveEdit#4294901760 selects the high 16.
    return f.width == FieldWidth::Bool || w.sub < 0 ? 0 : w.sub;
}

// A list widget reports the check state of the wire's row. A button reports isChecked. Any other
// widget counts as unchecked, so a control of the wrong type fails the expectation.
bool ShownChecked(QWidget* w, const Parsed& wire) {
    if (auto* list = qobject_cast<QListWidget*>(w))
        return list->item(wire.row)->checkState() == Qt::Checked;
    auto* button = qobject_cast<QAbstractButton*>(w);
    return button && button->isChecked();
}
// Widgets that are neither lists nor buttons are left untouched; the following store then shows
// the value unchanged, and the check fails.
void SetShownChecked(QWidget* w, const Parsed& wire, bool on) {
    if (auto* list = qobject_cast<QListWidget*>(w))
        list->item(wire.row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setChecked(on);
}
// A control that is not a line edit yields a marker text, so the comparison fails with a readable
// value.
QString EditText(QWidget* w) {
    auto* edit = qobject_cast<QLineEdit*>(w);
    return edit ? edit->text() : QStringLiteral("<no edit>");
}
// Anything but a QLineEdit is left unchanged, so the expected stored text will not appear.
void SetEditText(QWidget* w, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(FromLatin1(text));
}

// Whether two records differ outside a field.
template <class Record>
std::optional<std::size_t> ChangedOutside(const Record& a, const Record& b, const RecordField& f) {
    // Walks every byte of the record except the field's own span [offset, offset + FieldBytes) and
    // returns the first index where the two records differ.
    for (std::size_t i = 0; i < Record::Size; ++i) {
        if ((i < f.offset || i >= f.offset + FieldBytes(f)) && a.Data()[i] != b.Data()[i])
            return i;
    }
    return std::nullopt;
}

// Puts a distinct value into the wire's field alone, shows the record and
// finds it in the control; then puts another value into the control alone,
// stores and finds it in that field, with every other byte as it was.
template <class Record>
void CheckWires(Editor<Record>& e, std::span<const Wire> wires, int serial) {
    // The base is what the editor stores for what it shows.
    e.show(e.base);
    // Storing right after showing makes the base equal to what the editor writes for it. Without
    // this step, bytes the editor rewrites on store would be reported as "changed too" for every
    // wire.
    e.store(e.base);
    // Keys of the form "control@row", such as "NameEdit@-1" or "ServicesAccessList@4", built the
    // same way as in the final scan.
    std::set<std::string> named;
    for (const Wire& wire : wires) {
        const Parsed w = Parse(wire.wiring);
        // Every failure below is labelled with the wire text.
        SCOPED_TRACE(wire.wiring);
        named.insert(w.control + "@" + std::to_string(w.row));
        const RecordBinding* b = BindingOf(e.table, e.page, w);
        // An ASSERT failure returns from CheckWires, so the remaining wires of this editor, and
        // the unnamed-control scan, are skipped.
        ASSERT_NE(b, nullptr) << "no binding shows this control";
        const std::optional<RecordField> f = e.field(w);
        ASSERT_TRUE(f.has_value()) << "no such field";
        QWidget* control = Find(e.root, w.control);
        ASSERT_NE(control, nullptr);
        // Passed to WithMaskedPart and MaskedPart for numbers, and chosen as the bit to set for
        // checks.
        const int64_t mask = Masked(w, *f);
        // The field's offset plus 1000 per serial. Offset 40 with serial 3 gives "3040", so each
        // field gets its own text, and different pages get different texts. Wires sharing a field
        // share a tag.
        const std::string tag = std::to_string(f->offset + 1000 * serial);

        // A fresh copy per wire, so a value put in for one wire never leaks into the next.
        Record in = e.base;
        MutableRecordView inView(in);
        // The value shown, and the value typed.
        switch (b->conversion) {
        case Conversion::Text:
        case Conversion::Directory:
        case Conversion::FirstPart: {
            // A directory field is stored with a trailing backslash, and the control is expected
            // to show it as stored.
            const std::string stored =
                b->conversion == Conversion::Directory ? "a" + tag + "\\" : "a" + tag;
            inView.SetText(*f, stored);
            e.show(in);
            EXPECT_EQ(EditText(control), FromLatin1(stored));
            SetEditText(control, "b" + tag);
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            // A directory comes back with its backslash. A FirstPart field comes back as the first
            // half of a ";"-pair with an empty second half, e.g. "b3040;". Plain text comes back
            // exactly as typed.
            const std::string expected = b->conversion == Conversion::Directory   ? "b" + tag + "\\"
                                         : b->conversion == Conversion::FirstPart ? "b" + tag + ";"
                                                                                  : "b" + tag;
            EXPECT_EQ(RecordView(out).Text(*f), expected);
            break;
        }
        case Conversion::Pair: {
            // Both halves are given distinct texts, so a swap between control and partner is
            // caught in either direction.
            inView.SetText(*f, "a" + tag + ";c" + tag);
            e.show(in);
            EXPECT_EQ(EditText(control), FromLatin1("a" + tag));
            EXPECT_EQ(EditText(Find(e.root, w.partner)), FromLatin1("c" + tag));
            SetEditText(control, "b" + tag);
            SetEditText(Find(e.root, w.partner), "d" + tag);
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            EXPECT_EQ(RecordView(out).Text(*f), "b" + tag + ";d" + tag);
            break;
        }
        case Conversion::Number:
        case Conversion::RangedNumber:
        case Conversion::Count: {
            // Always between 100 and 199 plus the serial, e.g. offset 1234 with serial 2 gives
            // 136, and 143 is typed back. The typed value always differs from the shown one.
            const int64_t shown = 100 + f->offset % 100 + serial;
            // The number goes into the mask's bits only, with the rest of the field zero. With
            // mask 0 it fills the whole field.
            inView.SetNumber(*f, WithMaskedPart(0, static_cast<uint32_t>(mask), shown));
            e.show(in);
            EXPECT_EQ(EditText(control), QString::number(shown));
            SetEditText(control, std::to_string(shown + 7));
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            // Only the wire's bits are compared, so the other half of a shared field such as
            // ExpirationDays may hold anything.
            EXPECT_EQ(MaskedPart(RecordView(out).Number(*f), static_cast<uint32_t>(mask)),
                      shown + 7);
            break;
        }
        case Conversion::Date: {
            // The month varies with the serial, so editors checked in turn use different dates.
            // The optional is dereferenced unchecked.
            const double day = *DateFromCalendar(2030, 1 + serial % 12, 15);
            inView.SetDate(*f, day);
            e.show(in);
            EXPECT_EQ(EditText(control), FromLatin1(DateText(day)));
            // Typing the next day makes the stored value differ from the shown one.
            SetEditText(control, DateText(day + 1));
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            EXPECT_EQ(RecordView(out).Date(*f), day + 1);
            break;
        }
        case Conversion::Check:
        case Conversion::Switch:
        case Conversion::ListItemCheck: {
            // The stored bit that checks the box, against a base that clears it.
            const bool inverted = b->inverted;
            // The bit that represents this box: the wire's mask, or 1 for a whole-field flag.
            // NotifyLeave#2, for example, uses bit 2.
            const int64_t on = mask != 0 ? mask : 1;
            // An inverted binding checks its box when the bit is clear, so 0 is stored to make it
            // appear checked.
            inView.SetNumber(*f, inverted ? 0 : on);
            e.show(in);
            EXPECT_TRUE(ShownChecked(control, w));
            SetShownChecked(control, w, false);
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            // Unchecking must clear the bit, or set it when inverted. Other bits of the same field
            // are not compared here.
            const int64_t bits = RecordView(out).Number(*f) & on;
            EXPECT_EQ(bits, inverted ? on : 0);
            break;
        }
        case Conversion::Index:
        case Conversion::IndexOrFirst: {
            auto* combo = qobject_cast<QComboBox*>(control);
            ASSERT_NE(combo, nullptr);
            // The last item, then the one before it, by their stored values.
            const int last = combo->count() - 1;
            // The binding's items map a combo index to its stored value; with no items, the index
            // itself is stored. The combo needs at least two items for the last and the one before
            // it to differ.
            const auto storedOf = [&](int item) {
                return b->items.empty() ? item : b->items[static_cast<std::size_t>(item)];
            };
            inView.SetNumber(*f, storedOf(last));
            e.show(in);
            EXPECT_EQ(combo->currentIndex(), last);
            combo->setCurrentIndex(last - 1);
            Record out = in;
            e.store(out);
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            EXPECT_EQ(RecordView(out).Number(*f), storedOf(last - 1));
            break;
        }
        case Conversion::Radio:
        case Conversion::RadioFallback: {
            // The value this radio stands for. Several radios share one field, e.g. SMSAllRadio,
            // SMSNoneRadio and SMSFilterRadio all on FilterMode.
            inView.SetNumber(*f, b->value);
            e.show(in);
            EXPECT_TRUE(ShownChecked(control, w));
            // From a record where another value is shown, checking this one stores it.
            Record other = e.base;
            // Any value other than this radio's: 1 when its value is 0, otherwise 0. This way the
            // radio must start unchecked.
            MutableRecordView(other).SetNumber(*f, b->value == 0 ? 1 : 0);
            e.show(other);
            EXPECT_FALSE(ShownChecked(control, w));
            SetShownChecked(control, w, true);
            Record out = other;
            e.store(out);
            // Compared with in rather than other, which is fair because the two differ only inside
            // the field.
            if (const auto at = ChangedOutside(in, out, *f))
                ADD_FAILURE() << "byte " << *at << " changed too";
            EXPECT_EQ(RecordView(out).Number(*f), b->value);
            break;
        }
        case Conversion::Carried:
            // A Carried binding has no control, so a wire that reaches one is wired to a field,
            // not a control.
            ADD_FAILURE() << "a carried field has no control";
            break;
        }
    }
    // Every bound control of the page is named above.
    for (const RecordBinding& b : e.table) {
        // Bindings off this page, without a control, or marked shownOnly are not expected in the
        // wiring.
        if ((b.pages & PageBit(e.page)) == 0 || b.control.empty() || b.shownOnly)
            continue;
        // List item bindings are keyed by their value as the row; every other binding uses -1,
        // matching Parse's default.
        const int row = b.conversion == Conversion::ListItemCheck ? static_cast<int>(b.value) : -1;
        EXPECT_TRUE(named.count(std::string(b.control) + "@" + std::to_string(row)))
            << b.control << " is bound but not in the known wiring";
    }
}

// A Flags field is narrowed to the single item numbered by the wire's sub through FlagField. Any
// other field type is used whole.
std::optional<RecordField> AccountWireField(AccountKind kind, const Parsed& w) {
    const AccountField* f = FindAccountField(kind, w.field);
    if (!f)
        return std::nullopt;
    if (f->type == AccountFieldType::Flags)
        return FlagField(*f, static_cast<uint32_t>(w.sub));
    return FieldOf(*f);
}

TEST(EditorBindings, EveryAccountControlShowsAndStoresItsOwnField) {
    // One panel serves every kind; each show call passes the kind's editorKind and listServerMode.
    UserPanel panel;
    for (const AccountEditorKind& k : AccountEditorKinds()) {
        // Entries without a record kind have nothing to check and are skipped.
        if (!k.kind)
            continue;
        SCOPED_TRACE(std::string(k.pageControl));
        Editor<TAccountRecord> e;
        e.root = &panel;
        // Each kind is checked on its own page, with the page number doubling as the serial for
        // tags and values.
        e.page = static_cast<int>(k.page);
        e.table = AccountEditorBindings();
        e.show = [&](const TAccountRecord& r) {
            panel.RecordToControls(r, k.editorKind, k.listServerMode);
        };
        e.store = [&](TAccountRecord& r) {
            panel.ControlsToRecord(r);
        };
        e.field = [&](const Parsed& w) {
            return AccountWireField(*k.kind, w);
        };
        // The base record carries the kind, so fields are looked up and shown for that kind.
        e.base.SetKindOf(*k.kind);
        std::vector<Wire> wires;
        for (const Wire& w : kAccountWiring) {
            if (w.page == k.page)
                wires.push_back(w);
        }
        // The spam filter switch is on every page of a record.
        wires.push_back({k.page, "UserAntiSpamFilter=AntiSpamFilter"});
        // The User page already lists this wire in kAccountWiring, so the copy just appended is
        // removed there to avoid checking it twice.
        if (k.page == EditorPage::User)
            wires.pop_back();
        CheckWires(e, wires, static_cast<int>(k.page));
    }
}

TEST(EditorBindings, EveryRemoteAccountControlShowsAndStoresItsOwnField) {
    // The remote account controls live on the same UserPanel and go through its remote record
    // methods.
    UserPanel panel;
    Editor<TRemoteAccountRecord> e;
    e.root = &panel;
    e.page = static_cast<int>(EditorPage::RemoteAccount);
    e.table = RemoteAccountEditorBindings();
    e.show = [&](const TRemoteAccountRecord& r) {
        panel.RemoteRecordToControls(r);
    };
    e.store = [&](TRemoteAccountRecord& r) {
        panel.ControlsToRemoteRecord(r);
    };
    e.field = [](const Parsed& w) -> std::optional<RecordField> {
        const AccountField* f = FindRemoteAccountField(w.field);
        return f ? std::optional(FieldOf(*f)) : std::nullopt;
    };
    // Serial 3 keeps the tags and numbers distinct from the other editors' checks.
    CheckWires(e, kRemoteWiring, 3);
}

TEST(EditorBindings, EveryDomainControlShowsAndStoresItsOwnField) {
    DomainPanel panel;
    // The domain panel is driven by a RecordBinder over the same table the test scans, rather than
    // by panel methods.
    RecordBinder binder(panel, DomainEditorBindings());
    Editor<TDomainConfig> e;
    // e.page is left at 0; BindingOf and the final scan use it as the page bit.
    e.root = &panel;
    e.table = DomainEditorBindings();
    e.show = [&](const TDomainConfig& r) {
        binder.ToControls(r);
    };
    e.store = [&](TDomainConfig& r) {
        binder.ToRecord(r);
    };
    e.field = [](const Parsed& w) -> std::optional<RecordField> {
        const DomainConfigField* f = FindDomainConfigField(w.field);
        return f ? std::optional(FieldOf(*f)) : std::nullopt;
    };
    // Serial 5 gives the domain editor its own tags, numbers and date month.
    CheckWires(e, kDomainWiring, 5);
}

} // namespace
} // namespace kestrova
