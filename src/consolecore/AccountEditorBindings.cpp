/*
 * Declares at compile time how each account editor control maps to a record field. Each
 * RecordBinding holds the bit set of editor pages it applies to, the control's object name, the
 * field and a conversion, plus an optional mask, inversion, radio or row value, item list, partner
 * control and shown-only flag. Small constexpr builders fill those members, and two arrays collect
 * the bindings of local records and of remote accounts. The accessors hand the arrays out as
 * spans; the arrays have static storage, so the spans stay valid for the whole run.
 */
#include "consolecore/AccountEditorBindings.h"

#include "consolecore/AccountEditorKinds.h"
#include "store/accounts/AccountRecord.h"

#include <array>

namespace kestrova {

namespace {

using C = Conversion;
namespace Common = AccountFieldDef::Common;
namespace U = AccountFieldDef::User;
namespace ML = AccountFieldDef::MailingList;
namespace LS = AccountFieldDef::ListServer;
namespace EX = AccountFieldDef::Executable;
namespace NO = AccountFieldDef::Notification;
namespace SR = AccountFieldDef::StaticRoute;
namespace CA = AccountFieldDef::Catalog;
namespace RA = AccountFieldDef::Remote;

// Turns an editor page into its bit in a binding's page set, through PageBit on the page's number.
constexpr uint32_t On(EditorPage page) {
    return PageBit(static_cast<int>(page));
}
// Short names for the page bits the tables below combine.
constexpr uint32_t User = On(EditorPage::User);
constexpr uint32_t List = On(EditorPage::MailingList);
constexpr uint32_t Server = On(EditorPage::ListServer);
constexpr uint32_t Exec = On(EditorPage::Executable);
constexpr uint32_t Remote = On(EditorPage::RemoteAccount);
constexpr uint32_t Route = On(EditorPage::StaticRoute);
constexpr uint32_t Notify = On(EditorPage::Notification);
constexpr uint32_t Catalog = On(EditorPage::Catalog);
// Every page bit except the remote account's: the page set of fields shared by all local record
// pages, such as the anti-spam switch.
constexpr uint32_t Records = ~Remote;

// Mailbox types in the order of AccountType.
constexpr std::array<uint8_t, 3> kMailboxTypeItems{0, 2, 1};
// Mailing list member sources in the order of SendAllMail.
constexpr std::array<uint8_t, 6> kSourceItems{0, 5, 1, 2, 3, 4};
// Static route actions in the order of SRActiveBox ("Deliver To This Domain"
// before "Delete").
constexpr std::array<uint8_t, 5> kActionItems{0, 1, 2, 4, 3};

// The base builder: every other builder starts from it and changes a member or two. The conversion
// defaults to plain text.
constexpr RecordBinding B(uint32_t pages, std::string_view control, const AccountField& field,
                          Conversion conversion = C::Text) {
    RecordBinding b;
    b.pages = pages;
    b.control = control;
    b.field = FieldOf(field);
    b.conversion = conversion;
    return b;
}
// Check boxes, numbers and index lists differ from a plain binding only in their conversion.
constexpr RecordBinding Check(uint32_t pages, std::string_view control, const AccountField& field) {
    return B(pages, control, field, C::Check);
}
constexpr RecordBinding Number(uint32_t pages, std::string_view control,
                               const AccountField& field) {
    return B(pages, control, field, C::Number);
}
// Item `index` of a Flags field in a check box.
constexpr RecordBinding Flag(uint32_t pages, std::string_view control, const AccountField& flags,
                             uint32_t index) {
    RecordBinding b = B(pages, control, flags, C::Check);
    // The field becomes FlagField's result for that item index, so each check box stands for one
    // item: the list server commands use indices 0 to 4, the notification inserts 0 to 4 and the
    // catalog commands 0 to 2.
    b.field = FlagField(flags, index);
    return b;
}
// The `mask` bits of a number.
constexpr RecordBinding Bits(RecordBinding b, uint32_t mask, bool inverted = false) {
    // Lets several bindings share one numeric field, each with its own mask: ValidityWarningEdit
    // and ExpireInactiveEdit take the low and high 16 bits of ExpirationDays, and NotifyJoin and
    // NotifyLeave take masks 1 and 2 of NotifyOwner.
    b.mask = mask;
    b.inverted = inverted;
    return b;
}
constexpr RecordBinding Radio(uint32_t pages, std::string_view control, const AccountField& field,
                              int64_t value, Conversion conversion = C::Radio) {
    // `value` holds the number a radio button stands for; the buttons of one group share the field
    // and differ only in it, as ExecExec, ExecStd and ExecCdecl do with 0, 1 and 2. The conversion
    // can be swapped: MailboxPathRadio takes RadioFallback for 0, while RemoteAddressRadio keeps
    // Radio for 1.
    RecordBinding b = B(pages, control, field, conversion);
    b.value = value;
    return b;
}
constexpr RecordBinding Items(RecordBinding b, std::span<const uint8_t> items) {
    // Only a span is stored, so the array behind it must outlive the binding; the item arrays used
    // here are constexpr at namespace scope. Only the AccountType, SendAllMail and SRActiveBox
    // index bindings carry one.
    b.items = items;
    return b;
}
constexpr RecordBinding Index(uint32_t pages, std::string_view control, const AccountField& field) {
    return B(pages, control, field, C::Index);
}
constexpr RecordBinding ServiceItem(int row, uint8_t bit) {
    // Every row binds the same list control and Restrictions field; only the row and the
    // restriction bit differ, and each row is inverted.
    RecordBinding b =
        Bits(B(User, "ServicesAccessList", U::Restrictions, C::ListItemCheck), bit, true);
    // The member that holds a radio's number holds the list row here.
    b.value = row;
    return b;
}
constexpr RecordBinding Carried(uint32_t pages, const AccountField& field) {
    // No control name, only pages, field and the Carried conversion: used for fields such as
    // IMAPDelivery and the filter files that no control of the editor edits.
    return B(pages, {}, field, C::Carried);
}
constexpr RecordBinding ShownOnly(RecordBinding b) {
    // Used for ConfirmEdit, which binds the Password field a second time next to PassEdit.
    b.shownOnly = true;
    return b;
}
constexpr RecordBinding Pair(uint32_t pages, std::string_view first, std::string_view second,
                             const AccountField& field) {
    RecordBinding b = B(pages, first, field, C::Pair);
    // One field shown in two controls, the first as the binding's control and the second as its
    // partner; SubListFileEdit and LeaveEdit share JoinLeaveFiles this way.
    b.partner = second;
    return b;
}

// clang-format off
constexpr std::array kAccountBindings{
    // Every page but the remote account's
    B(Records, "UserAntiSpamFilter", Common::AntiSpamFilter, C::Switch),
    B(User, "NameEdit", Common::NameComment, C::FirstPart),
    B(User, "AliasEdit", Common::Alias),
    Check(User, "UserAVScanning", Common::AntivirusScanning),
    B(List, "MailDescEdit", Common::NameComment, C::FirstPart),
    B(List, "AliasMailEdit", Common::Alias),
    Check(List, "MailListAVScanning", Common::AntivirusScanning),
    B(Server, "ListServDesc", Common::NameComment, C::FirstPart),
    B(Server, "ListServAliasEdit", Common::Alias),
    Check(Server, "ListServAVScanning", Common::AntivirusScanning),
    B(Exec, "DescExecEdit", Common::NameComment, C::FirstPart),
    B(Exec, "AliasExecEdit", Common::Alias),
    Check(Exec, "ExecutableAVScanning", Common::AntivirusScanning),
    B(Route, "SRDescEdit", Common::NameComment, C::FirstPart),
    B(Route, "SRAliasEdit", Common::Alias),
    Check(Route, "StaticRouteAVScanning", Common::AntivirusScanning),
    B(Notify, "SMSDescEdit", Common::NameComment, C::FirstPart),
    B(Notify, "SMSAliasEdit", Common::Alias),
    Check(Notify, "NotifyAVScanning", Common::AntivirusScanning),
    B(Catalog, "CatalogDescription", Common::NameComment, C::FirstPart),
    B(Catalog, "CatalogAlias", Common::Alias),
    Check(Catalog, "CatalogAVScan", Common::AntivirusScanning),

    // User
    B(User, "MailboxEdit", U::Username),
    B(User, "PassEdit", U::Password),
    ShownOnly(B(User, "ConfirmEdit", U::Password)),
    B(User, "MailBoxPathEdit", U::MailboxPath, C::Directory),
    Radio(User, "MailboxPathRadio", U::RemoteAddressMode, 0, C::RadioFallback),
    Radio(User, "RemoteAddressRadio", U::RemoteAddressMode, 1),
    B(User, "RemoteAddressEdit", U::RemoteAddress),
    B(User, "ForwardToEditA", U::ForwardTo),
    Check(User, "SpamAdmin", U::SpamAdministrator),
    Index(User, "SpamFolderMode", U::SpamFolderMode),
    Items(Index(User, "AccountType", U::MailboxType), kMailboxTypeItems),
    Carried(User, U::IMAPDelivery),
    B(User, "IncommingMailEdit", U::IncomingCopy),
    B(User, "OutgoingMailEdit", U::OutgoingCopy),
    Check(User, "LimitMailBox", U::LimitMailbox),
    Number(User, "LimitSizeEdit", U::MailboxLimit),
    Check(User, "DeleteMailOlderBox", U::DeleteOlder),
    Number(User, "DeleteMailEdit", U::DeleteOlderDays),
    Check(User, "ForwardMailBox", U::ForwardOlder),
    Number(User, "ForwardMailEdit", U::ForwardOlderDays),
    B(User, "ForwardOlderEdit", U::ForwardOlderTo),
    Bits(Check(User, "OnlyLocalDomainsBox", U::Restrictions), UserRestriction::OnlyLocalDomains),
    // The list shows the services the user may use: a set bit clears its item.
    ServiceItem(0, UserRestriction::NoSMTP),
    ServiceItem(1, UserRestriction::NoPOP3IMAP),
    ServiceItem(2, UserRestriction::NoInstantMessaging),
    ServiceItem(3, UserRestriction::NoInstantAntiSpam),
    ServiceItem(4, UserRestriction::NoWebMail),
    Index(User, "RespondBox", U::RespondMode),
    Index(User, "AccountDisabled", U::State),
    Check(User, "AccountValid", U::ExpiresEnabled),
    B(User, "ValidTill", U::ExpiresOn, C::Date),
    Check(User, "NULLBox", U::NullAccount),
    Check(User, "NoMailListBox", U::NoMailingList),
    Check(User, "DeleteExpire", U::DeleteWhenExpired),
    Check(User, "ETRNBox", U::ETRNAccount),
    Check(User, "XEnvelopeToBox", U::AddXEnvelopeTo),
    Number(User, "MBSendLimit", U::MBSendLimit),
    Number(User, "NumberSendLimit", U::NumberSendLimit),
    Number(User, "MaxMessageSize", U::MaxMessageSize),
    Check(User, "NTPassword", U::UseNTPassword),
    B(User, "NTPasswordEdit", U::NTAccount),
    Check(User, "ValidityWarning", U::NotifyBeforeExpiration),
    Bits(Number(User, "ValidityWarningEdit", U::ExpirationDays), 0x0000FFFFu),
    Bits(Number(User, "ExpireInactiveEdit", U::ExpirationDays), 0xFFFF0000u),
    B(User, "ValidityFileEdit", U::ExpirationNotificationFile),
    Check(User, "AnyPassBox", U::AnyPassword),
    B(User, "RespondWithEdit", U::ResponderFile),
    B(User, "ReplyFromEdit", U::ReplyFrom),
    Check(User, "ReplyOnlyBox", U::ReplyOnlyIfToMe),

    // Mailing List
    B(List, "OwnerEdit", ML::Owner),
    Check(List, "CopyToOwner", ML::CopyToOwner),
    Check(List, "SetListOwner", ML::Digest),
    Check(List, "SendToSender", ML::SendToSender),
    Pair(List, "SubListFileEdit", "LeaveEdit", ML::JoinLeaveFiles),
    Items(Index(List, "SendAllMail", ML::Source), kSourceItems),
    B(List, "AddToSubject", ML::AddToSubject),
    B(List, "HeaderEdit", ML::HeaderFile),
    B(List, "FooterEdit", ML::FooterFile),
    Check(List, "ModeratedMailingListBox", ML::Moderated),
    Check(List, "ServerModeratedBox", ML::ServerModerated),
    B(List, "ModeratedPasswordEdit", ML::ModeratorPassword),
    Check(List, "DenyEXPNList", ML::DenyEXPN),
    Check(List, "MaxMailListSize", ML::LimitMailSize),
    Number(List, "MaxMailListSizeEdit", ML::MaxMailSize),
    Check(List, "MembersOnly", ML::MembersOnly),
    Index(List, "MailListSender", ML::Originator),
    Check(List, "SeparateTo", ML::RecipientToTo),
    Check(List, "ProcessVariables", ML::ProcessVariables),
    Check(List, "RemoveDead", ML::RemoveDead),
    Number(List, "MaxBatchLimit", ML::MaxPerMinute),
    Bits(Check(List, "NotifyJoin", ML::NotifyOwner), 1),
    Bits(Check(List, "NotifyLeave", ML::NotifyOwner), 2),
    Check(List, "FieldsODBC", ML::Personalized),

    // List Server
    B(Server, "ListServOwner", LS::Owner),
    B(Server, "ListServerListFile", LS::ListFile),
    Check(Server, "ListServConfirmed", LS::ConfirmedSubscription),
    Check(Server, "ModeratedListServer", LS::Moderated),
    B(Server, "ListServPassword", LS::Password),
    B(Server, "ListServHelpEdit", LS::HelpFile),
    Check(Server, "SubjectBox", LS::CommandInSubject),
    Flag(Server, "JoinL", LS::AllowedCommands, 0),
    Flag(Server, "LeaveL", LS::AllowedCommands, 1),
    Flag(Server, "ListsL", LS::AllowedCommands, 2),
    Flag(Server, "WhichL", LS::AllowedCommands, 3),
    Flag(Server, "ReviewL", LS::AllowedCommands, 4),
    Index(Server, "ListServOriginator", LS::Originator),

    // Executable
    B(Exec, "CopyForwardEdit", EX::ForwardTo),
    B(Exec, "ApplicationEdit", EX::Application),
    B(Exec, "ParameterEdit", EX::Parameters),
    B(Exec, "ExecPass", EX::ExecPassword),
    Radio(Exec, "ExecExec", EX::CallType, 0),
    Radio(Exec, "ExecStd", EX::CallType, 1),
    Radio(Exec, "ExecCdecl", EX::CallType, 2),

    // Notification
    B(Notify, "SMSForward", NO::ForwardTo),
    B(Notify, "SMSFromEdit", NO::From),
    B(Notify, "SMSToEdit", NO::NotifyTo),
    Number(Notify, "SMSSizeEdit", NO::MaxSize),
    Check(Notify, "SMSIntoSubject", NO::IntoSubject),
    B(Notify, "SMSCountEdit", NO::Count, C::Count),
    Index(Notify, "SMSFromComboBox", NO::Originator),
    Flag(Notify, "SMSTo", NO::Insert, 0),
    Flag(Notify, "SMSFrom", NO::Insert, 1),
    Flag(Notify, "SMSSubject", NO::Insert, 2),
    Flag(Notify, "SMSBody", NO::Insert, 3),
    Flag(Notify, "SMSDateTime", NO::Insert, 4),
    Radio(Notify, "SMSAllRadio", NO::FilterMode, 0),
    Radio(Notify, "SMSNoneRadio", NO::FilterMode, 1),
    Radio(Notify, "SMSFilterRadio", NO::FilterMode, 2),
    Check(Notify, "SMSSendBox", NO::Send),
    Carried(Notify, NO::FilterFile),
    B(Notify, "SubjectNEdit", NO::Subject),
    B(Notify, "BodyNEdit", NO::Body),
    B(Notify, "TextFileNEdit", NO::TextFile),

    // Static Route
    Check(Route, "ExternalDomain", SR::Forward),
    Items(Index(Route, "SRActiveBox", SR::Action), kActionItems),
    B(Route, "SRValueEdit", SR::Value),
    B(Route, "SRSaveTo", SR::ForwardTo),
    Radio(Route, "DefaultFilterRadio", SR::FilterMode, 0),
    Radio(Route, "ExternalFilterRadio", SR::FilterMode, 1),
    Radio(Route, "RouteAll", SR::FilterMode, 2),
    B(Route, "ExternalFilterEdit", SR::ExternalFilter),
    Radio(Route, "SRStdCall", SR::CallType, 0),
    Radio(Route, "SRCdecl", SR::CallType, 1),
    Radio(Route, "SRExecutable", SR::CallType, 2),
    Carried(Route, SR::FilterFile),

    // Catalog
    B(Catalog, "CatalogPass", CA::CatalogPassword),
    Flag(Catalog, "CatalogGet", CA::AllowedCommands, 0),
    Flag(Catalog, "CatalogDir", CA::AllowedCommands, 1),
    Flag(Catalog, "CatalogCommand", CA::AllowedCommands, 2),
    Check(Catalog, "CatalogSendTo", CA::SendTo),
    Index(Catalog, "CatalogOriginator", CA::Originator),
    Carried(Catalog, CA::Catalog),
};

// Remote accounts have a table of their own, every row on the Remote page only; the array size is
// deduced from the initializer, so adding a row needs no count change.
constexpr std::array kRemoteBindings{
    B(Remote, "RemoteNameEdit", RA::Name),
    B(Remote, "POP3Edit", RA::Server),
    B(Remote, "UserNEdit", RA::Username),
    B(Remote, "PasswordEdit", RA::Password),
    Check(Remote, "APOPBox", RA::APOP),
    Check(Remote, "RemoteSSL", RA::DirectSSL),
    Check(Remote, "LeaveBox", RA::LeaveOnServer),
    B(Remote, "RemoteForward", RA::ForwardTo),
    Check(Remote, "DomainPOP", RA::DomainPOP),
    // "Real Name Address Matching" is stored as its inverse.
    Bits(Check(Remote, "DoNames", RA::NoRealNameMatching), 0, true),
    Check(Remote, "XEnvelopeTo", RA::ParseHeaders),
    Check(Remote, "NoReceived", RA::NoReceived),
    Check(Remote, "StopParsingReceived", RA::StopParsingReceived),
    B(Remote, "ForwardExtra", RA::ForwardExtraCopy),
    B(Remote, "IfEmailMatch", RA::IfEmail),
    Number(Remote, "RemoteDeleteOlder", RA::DeleteOlderDays),
    Number(Remote, "RemoteDeleteCount", RA::DeleteMoreThan),
    Check(Remote, "DedupeBox", RA::Dedupe),
    Check(Remote, "ConvertDomainNameBox", RA::ConvertDomainNames),
    Check(Remote, "EmailAddressRouting", RA::AddressRouting),
};
// clang-format on

} // namespace

// The local-record table spans every page but the remote account's; each row's page bits decide
// which editor page it belongs to.
std::span<const RecordBinding> AccountEditorBindings() {
    return kAccountBindings;
}

// A separate span over the remote table alone, with none of the local-record rows.
std::span<const RecordBinding> RemoteAccountEditorBindings() {
    return kRemoteBindings;
}

} // namespace kestrova
