#pragma once
// TAccountRecord: one account of a domain, 2848 bytes, stored back to back in
// the domain's users.cfg. The first 516 bytes are the same for every kind; from
// there the layout depends on the kind byte (and for kind 1 on the
// ListServerFlag). Bytes that no field of the record's kind uses are carried
// along unchanged: the server programs read the same records.
//
// The kind-specific fields are reached through views, one per kind:
//     record.User().SetMailboxLimit(2048);
//     std::string owner = record.MailingList().Owner();
// A view is a pointer to the record with the accessors of that kind; the view
// of a const record has no setters. Every accessor uses the field description
// of AccountFields.h, so offsets are written once.

#include "store/accounts/AccountFields.h"
#include "support/ByteRecord.h"

#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrova {

using AccountBytes = ByteRecord<AccountRecordSize>;
static_assert(sizeof(AccountBytes) == AccountRecordSize);

// Stored values of the kind byte.
namespace AccountKindCode {
enum : uint8_t {
    User = 0,
    MailingList = 1,
    Executable = 2,
    Notification = 3,
    StaticRoute = 4,
    Catalog = 5
};
}

// Field access through a description, for records of any size. Numbers are
// read as stored; texts come back cut to the capacity when the length byte
// claims more (a damaged record).
template <std::size_t N> int64_t FieldNumber(const ByteRecord<N>& r, const AccountField& f) {
    switch (f.type) {
    case AccountFieldType::Byte:
    case AccountFieldType::Bool:
        return r.U8(f.offset);
    case AccountFieldType::Word:
        return r.U16(f.offset);
    case AccountFieldType::Int32:
        return r.I32(f.offset);
    case AccountFieldType::Dword:
        return static_cast<uint32_t>(r.I32(f.offset));
    default:
        return 0;
    }
}
// Keeps the low bytes of the value that fit the field.
template <std::size_t N> void SetFieldNumber(ByteRecord<N>& r, const AccountField& f, int64_t v) {
    const auto bits = static_cast<uint64_t>(v);
    switch (f.type) {
    case AccountFieldType::Byte:
    case AccountFieldType::Bool:
        r.SetU8(f.offset, static_cast<uint8_t>(bits));
        break;
    case AccountFieldType::Word:
        r.SetU16(f.offset, static_cast<uint16_t>(bits));
        break;
    case AccountFieldType::Int32:
    case AccountFieldType::Dword:
        r.SetI32(f.offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
        break;
    default:
        break;
    }
}
template <std::size_t N> double FieldDate(const ByteRecord<N>& r, const AccountField& f) {
    const uint64_t low = static_cast<uint32_t>(r.I32(f.offset));
    const uint64_t high = static_cast<uint32_t>(r.I32(f.offset + 4));
    return std::bit_cast<double>(low | (high << 32));
}
template <std::size_t N> void SetFieldDate(ByteRecord<N>& r, const AccountField& f, double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    r.SetI32(f.offset, static_cast<int32_t>(static_cast<uint32_t>(bits)));
    r.SetI32(f.offset + 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}
template <std::size_t N> std::string FieldText(const ByteRecord<N>& r, const AccountField& f) {
    return r.Text(f.offset, f.capacity);
}
// Cut to the capacity; the bytes after the new text keep what they held.
template <std::size_t N>
void SetFieldText(ByteRecord<N>& r, const AccountField& f, std::string_view text) {
    r.SetText(f.offset, f.capacity, text);
}
// Item `index` of a Flags field (false beyond its count).
template <std::size_t N>
bool FieldFlag(const ByteRecord<N>& r, const AccountField& f, std::size_t index) {
    return index < f.capacity && r.Bool(f.offset + index);
}
template <std::size_t N>
void SetFieldFlag(ByteRecord<N>& r, const AccountField& f, std::size_t index, bool on) {
    if (index < f.capacity)
        r.SetBool(f.offset + index, on);
}

// Text before and after the first ";" ("name;comment", "file;allow", ...).
// Without ";" the whole text is the first part and the second is empty.
std::string FirstPart(std::string_view text);
std::string SecondPart(std::string_view text);
// Whether the options of an IMAPDelivery text (its second ";"-field) hold "1".
bool DirectDeliveryIn(std::string_view imapDelivery);

// The accessors of one field inside a view. `FIELD` names a description of
// AccountFieldDef; setters exist only in views of a mutable record.
#define KESTROVA_TEXT(Name, FIELD)                                                                 \
    std::string Name() const {                                                                     \
        return FieldText(*this->r_, FIELD);                                                        \
    }                                                                                              \
    void Set##Name(std::string_view v) const requires M {                                          \
        SetFieldText(*this->r_, FIELD, v);                                                         \
    }
#define KESTROVA_BOOL(Name, FIELD)                                                                 \
    bool Name() const {                                                                            \
        return this->r_->Bool(FIELD.offset);                                                       \
    }                                                                                              \
    void Set##Name(bool v) const requires M {                                                      \
        this->r_->SetBool(FIELD.offset, v);                                                        \
    }
#define KESTROVA_NUMBER(Name, FIELD, Type)                                                         \
    Type Name() const {                                                                            \
        return static_cast<Type>(FieldNumber(*this->r_, FIELD));                                   \
    }                                                                                              \
    void Set##Name(Type v) const requires M {                                                      \
        SetFieldNumber(*this->r_, FIELD, static_cast<int64_t>(v));                                 \
    }
#define KESTROVA_FLAGS(Name, FIELD, Index)                                                         \
    bool Name(Index i) const {                                                                     \
        return FieldFlag(*this->r_, FIELD, static_cast<std::size_t>(i));                           \
    }                                                                                              \
    void Set##Name(Index i, bool v) const requires M {                                             \
        SetFieldFlag(*this->r_, FIELD, static_cast<std::size_t>(i), v);                            \
    }

template <bool M> class AccountViewBase {
public:
    using Pointer = std::conditional_t<M, AccountBytes*, const AccountBytes*>;
    explicit AccountViewBase(Pointer r) : r_(r) {}

protected:
    Pointer r_;
};

enum class UserType : uint8_t { Standard, SelfConfigurable, DomainAdministrator, Administrator };

// Bits of the User's Restrictions byte.
namespace UserRestriction {
enum : uint8_t {
    OnlyLocalDomains = 1 << 0,
    NoSMTP = 1 << 1,
    NoPOP3IMAP = 1 << 2,
    NoInstantMessaging = 1 << 3,
    NoWebMail = 1 << 4,
    NoInstantAntiSpam = 1 << 5,
};
}

template <bool M> class UserAccountView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(Username, AccountFieldDef::User::Username)
    KESTROVA_NUMBER(State, AccountFieldDef::User::State, uint8_t)
    KESTROVA_BOOL(ExpiresEnabled, AccountFieldDef::User::ExpiresEnabled)
    double ExpiresOn() const { return FieldDate(*r_, AccountFieldDef::User::ExpiresOn); }
    void SetExpiresOn(double days) const requires M {
        SetFieldDate(*r_, AccountFieldDef::User::ExpiresOn, days);
    }
    KESTROVA_BOOL(AddXEnvelopeTo, AccountFieldDef::User::AddXEnvelopeTo)
    KESTROVA_BOOL(SelfConfigurable, AccountFieldDef::User::SelfConfigurable)
    KESTROVA_BOOL(NotifyBeforeExpiration, AccountFieldDef::User::NotifyBeforeExpiration)
    KESTROVA_NUMBER(ExpirationDays, AccountFieldDef::User::ExpirationDays, uint32_t)
    // The two halves of ExpirationDays.
    uint16_t NoticeDays() const { return static_cast<uint16_t>(ExpirationDays()); }
    uint16_t InactivityDays() const { return static_cast<uint16_t>(ExpirationDays() >> 16); }
    void SetNoticeDays(uint16_t days) const requires M {
        SetExpirationDays((ExpirationDays() & 0xFFFF0000u) | days);
    }
    void SetInactivityDays(uint16_t days) const requires M {
        SetExpirationDays((ExpirationDays() & 0xFFFFu) | (static_cast<uint32_t>(days) << 16));
    }
    KESTROVA_BOOL(UseNTPassword, AccountFieldDef::User::UseNTPassword)
    KESTROVA_NUMBER(MailboxType, AccountFieldDef::User::MailboxType, uint8_t)
    KESTROVA_TEXT(IMAPDelivery, AccountFieldDef::User::IMAPDelivery)
    // Whether the option characters of IMAPDelivery (its second ";"-field) hold "1".
    bool DirectDeliveryAllowed() const { return DirectDeliveryIn(IMAPDelivery()); }
    KESTROVA_NUMBER(MaxMessageSize, AccountFieldDef::User::MaxMessageSize, int32_t)
    KESTROVA_BOOL(SpamAdministrator, AccountFieldDef::User::SpamAdministrator)
    KESTROVA_BOOL(NoMailingList, AccountFieldDef::User::NoMailingList)
    KESTROVA_NUMBER(SpamFolderMode, AccountFieldDef::User::SpamFolderMode, uint8_t)
    KESTROVA_BOOL(AnyPassword, AccountFieldDef::User::AnyPassword)
    KESTROVA_BOOL(ETRNAccount, AccountFieldDef::User::ETRNAccount)
    KESTROVA_BOOL(DeleteWhenExpired, AccountFieldDef::User::DeleteWhenExpired)
    KESTROVA_BOOL(NullAccount, AccountFieldDef::User::NullAccount)
    KESTROVA_TEXT(Password, AccountFieldDef::User::Password)
    KESTROVA_TEXT(NTAccount, AccountFieldDef::User::NTAccount)
    std::string NTDomain() const { return FirstPart(NTAccount()); }
    std::string NTUser() const { return SecondPart(NTAccount()); }
    KESTROVA_BOOL(DomainAdministrator, AccountFieldDef::User::DomainAdministrator)
    KESTROVA_NUMBER(NumberSendLimit, AccountFieldDef::User::NumberSendLimit, uint16_t)
    KESTROVA_NUMBER(MBSendLimit, AccountFieldDef::User::MBSendLimit, uint16_t)
    KESTROVA_TEXT(MailboxPath, AccountFieldDef::User::MailboxPath)
    KESTROVA_BOOL(Administrator, AccountFieldDef::User::Administrator)
    KESTROVA_BOOL(LimitMailbox, AccountFieldDef::User::LimitMailbox)
    KESTROVA_NUMBER(MailboxLimit, AccountFieldDef::User::MailboxLimit, int32_t)
    KESTROVA_BOOL(ReplyOnlyIfToMe, AccountFieldDef::User::ReplyOnlyIfToMe)
    KESTROVA_NUMBER(RespondMode, AccountFieldDef::User::RespondMode, uint8_t)
    KESTROVA_NUMBER(Restrictions, AccountFieldDef::User::Restrictions, uint8_t)
    bool HasRestriction(uint8_t bit) const { return (Restrictions() & bit) != 0; }
    KESTROVA_NUMBER(RemoteAddressMode, AccountFieldDef::User::RemoteAddressMode, uint8_t)
    KESTROVA_TEXT(ForwardTo, AccountFieldDef::User::ForwardTo)
    KESTROVA_TEXT(ResponderFile, AccountFieldDef::User::ResponderFile)
    KESTROVA_TEXT(ReplyFrom, AccountFieldDef::User::ReplyFrom)
    KESTROVA_TEXT(IncomingCopy, AccountFieldDef::User::IncomingCopy)
    KESTROVA_TEXT(OutgoingCopy, AccountFieldDef::User::OutgoingCopy)
    KESTROVA_TEXT(ExpirationNotificationFile, AccountFieldDef::User::ExpirationNotificationFile)
    KESTROVA_BOOL(DeleteOlder, AccountFieldDef::User::DeleteOlder)
    KESTROVA_NUMBER(DeleteOlderDays, AccountFieldDef::User::DeleteOlderDays, int32_t)
    KESTROVA_BOOL(ForwardOlder, AccountFieldDef::User::ForwardOlder)
    KESTROVA_NUMBER(ForwardOlderDays, AccountFieldDef::User::ForwardOlderDays, int32_t)
    KESTROVA_TEXT(ForwardOlderTo, AccountFieldDef::User::ForwardOlderTo)
    KESTROVA_TEXT(RemoteAddress, AccountFieldDef::User::RemoteAddress)

    // The user type held in three Booleans. When a record has more than one
    // set, they are read in the order the tree checks them: Domain
    // Administrator, Administrator, Self Configurable.
    UserType Type() const {
        if (DomainAdministrator())
            return UserType::DomainAdministrator;
        if (Administrator())
            return UserType::Administrator;
        if (SelfConfigurable())
            return UserType::SelfConfigurable;
        return UserType::Standard;
    }
    // Sets exactly the Boolean of the type (none for Standard).
    void SetType(UserType type) const requires M {
        SetSelfConfigurable(type == UserType::SelfConfigurable);
        SetDomainAdministrator(type == UserType::DomainAdministrator);
        SetAdministrator(type == UserType::Administrator);
    }
};

// Reply-To: and From: handling of a mailing list, as the editor shows it.
enum class ListHeaderChoice : uint8_t { Unchanged, Sender, Value };
struct ListHeaderHandling {
    ListHeaderChoice replyTo = ListHeaderChoice::Unchanged;
    std::string replyToValue;
    ListHeaderChoice from = ListHeaderChoice::Unchanged;
    std::string fromValue;
    friend bool operator==(const ListHeaderHandling&, const ListHeaderHandling&) = default;
};

// The member source of a mailing list, unpacked from Members.
struct ListMembers {
    std::string listFile;  // list-file source: the member list file
    std::string odbc[3];   // ODBC source: the first three fields of the connection text
    std::string query;     // ODBC source: the SQL query
    std::string allowFile; // the Allow Subscribers file
};

// The mailing-list packings, used by MailingListView.
ListHeaderHandling ReadListHeaders(const AccountBytes& record);
ListHeaderHandling WriteListHeaders(AccountBytes& record, const ListHeaderHandling& wanted);
ListMembers ReadListMembers(const AccountBytes& record);
void WriteListMembers(AccountBytes& record, const ListMembers& members);

template <bool M> class MailingListView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(Owner, AccountFieldDef::MailingList::Owner)
    KESTROVA_BOOL(CopyToOwner, AccountFieldDef::MailingList::CopyToOwner)
    KESTROVA_BOOL(Digest, AccountFieldDef::MailingList::Digest)
    KESTROVA_TEXT(Members, AccountFieldDef::MailingList::Members)
    KESTROVA_NUMBER(ListServerFlag, AccountFieldDef::MailingList::ListServerFlag, uint8_t)
    KESTROVA_BOOL(SendToSender, AccountFieldDef::MailingList::SendToSender)
    KESTROVA_TEXT(JoinLeaveFiles, AccountFieldDef::MailingList::JoinLeaveFiles)
    std::string JoinFile() const { return FirstPart(JoinLeaveFiles()); }
    std::string LeaveFile() const { return SecondPart(JoinLeaveFiles()); }
    void SetJoinLeaveFiles(std::string_view join, std::string_view leave) const requires M {
        SetJoinLeaveFiles(std::string(join) + ";" + std::string(leave));
    }
    KESTROVA_NUMBER(Source, AccountFieldDef::MailingList::Source, uint8_t)
    KESTROVA_TEXT(HeaderFile, AccountFieldDef::MailingList::HeaderFile)
    KESTROVA_TEXT(FooterFile, AccountFieldDef::MailingList::FooterFile)
    KESTROVA_BOOL(Moderated, AccountFieldDef::MailingList::Moderated)
    KESTROVA_TEXT(ModeratorPassword, AccountFieldDef::MailingList::ModeratorPassword)
    KESTROVA_BOOL(DenyEXPN, AccountFieldDef::MailingList::DenyEXPN)
    KESTROVA_BOOL(LimitMailSize, AccountFieldDef::MailingList::LimitMailSize)
    KESTROVA_NUMBER(MaxMailSize, AccountFieldDef::MailingList::MaxMailSize, int32_t)
    KESTROVA_BOOL(HeaderValueSet, AccountFieldDef::MailingList::HeaderValueSet)
    KESTROVA_TEXT(HeaderValue, AccountFieldDef::MailingList::HeaderValue)
    KESTROVA_BOOL(MembersOnly, AccountFieldDef::MailingList::MembersOnly)
    KESTROVA_BOOL(HeaderSenderSet, AccountFieldDef::MailingList::HeaderSenderSet)
    KESTROVA_NUMBER(HeaderSelector, AccountFieldDef::MailingList::HeaderSelector, uint8_t)
    KESTROVA_TEXT(AddToSubject, AccountFieldDef::MailingList::AddToSubject)
    KESTROVA_BOOL(ProcessVariables, AccountFieldDef::MailingList::ProcessVariables)
    KESTROVA_NUMBER(Originator, AccountFieldDef::MailingList::Originator, uint8_t)
    KESTROVA_BOOL(RecipientToTo, AccountFieldDef::MailingList::RecipientToTo)
    KESTROVA_BOOL(ServerModerated, AccountFieldDef::MailingList::ServerModerated)
    KESTROVA_NUMBER(NotifyOwner, AccountFieldDef::MailingList::NotifyOwner, uint8_t)
    bool NotifyOnJoin() const { return (NotifyOwner() & 1) != 0; }
    bool NotifyOnLeave() const { return (NotifyOwner() & 2) != 0; }
    KESTROVA_BOOL(RemoveDead, AccountFieldDef::MailingList::RemoveDead)
    KESTROVA_NUMBER(MaxPerMinute, AccountFieldDef::MailingList::MaxPerMinute, int32_t)
    KESTROVA_BOOL(Personalized, AccountFieldDef::MailingList::Personalized)

    // The Reply-To:/From: handling packed into HeaderSenderSet, HeaderValueSet
    // and HeaderSelector with HeaderValue. A selector other than 0 reads as 1.
    ListHeaderHandling HeaderHandling() const { return ReadListHeaders(*this->r_); }
    // Packs the handling. Only one header can be set to the sender and only one
    // to a value: when both ask for the sender, or both for a value, the From:
    // choice wins. Returns what the record now holds, so a caller can tell the
    // administrator what was dropped. A selector or value that no choice needs
    // keeps what it was.
    ListHeaderHandling SetHeaderHandling(const ListHeaderHandling& wanted) const requires M {
        return WriteListHeaders(*this->r_, wanted);
    }

    // Members unpacked by the source: for Source 5 (ODBC) "dsn,user,password,
    // query;allow" (the query may hold ","; the allow file follows the last
    // ";"), otherwise "listfile;allow".
    ListMembers MembersOf() const { return ReadListMembers(*this->r_); }
    void SetMembersOf(const ListMembers& members) const requires M {
        WriteListMembers(*this->r_, members);
    }
};

enum class ListServerCommand : uint8_t { Join, Leave, Lists, Which, Review };

template <bool M> class ListServerView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(Owner, AccountFieldDef::ListServer::Owner)
    KESTROVA_BOOL(ConfirmedSubscription, AccountFieldDef::ListServer::ConfirmedSubscription)
    KESTROVA_TEXT(ListFile, AccountFieldDef::ListServer::ListFile)
    KESTROVA_NUMBER(ListServerFlag, AccountFieldDef::ListServer::ListServerFlag, uint8_t)
    KESTROVA_BOOL(Moderated, AccountFieldDef::ListServer::Moderated)
    KESTROVA_TEXT(Password, AccountFieldDef::ListServer::Password)
    KESTROVA_TEXT(HelpFile, AccountFieldDef::ListServer::HelpFile)
    KESTROVA_FLAGS(AllowedCommand, AccountFieldDef::ListServer::AllowedCommands, ListServerCommand)
    KESTROVA_BOOL(CommandInSubject, AccountFieldDef::ListServer::CommandInSubject)
    KESTROVA_NUMBER(Originator, AccountFieldDef::ListServer::Originator, uint8_t)
};

template <bool M> class ExecutableView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(Application, AccountFieldDef::Executable::Application)
    KESTROVA_TEXT(Parameters, AccountFieldDef::Executable::Parameters)
    KESTROVA_TEXT(ForwardTo, AccountFieldDef::Executable::ForwardTo)
    KESTROVA_NUMBER(CallType, AccountFieldDef::Executable::CallType, uint8_t)
    KESTROVA_TEXT(ExecPassword, AccountFieldDef::Executable::ExecPassword)
};

enum class NotificationInsert : uint8_t { To, From, Subject, Body, DateTime };

template <bool M> class NotificationView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(NotifyTo, AccountFieldDef::Notification::NotifyTo)
    KESTROVA_BOOL(IntoSubject, AccountFieldDef::Notification::IntoSubject)
    KESTROVA_NUMBER(MaxSize, AccountFieldDef::Notification::MaxSize, int32_t)
    KESTROVA_FLAGS(Insert, AccountFieldDef::Notification::Insert, NotificationInsert)
    KESTROVA_NUMBER(FilterMode, AccountFieldDef::Notification::FilterMode, uint8_t)
    KESTROVA_BOOL(Send, AccountFieldDef::Notification::Send)
    KESTROVA_TEXT(ForwardTo, AccountFieldDef::Notification::ForwardTo)
    KESTROVA_NUMBER(Originator, AccountFieldDef::Notification::Originator, uint8_t)
    // The stored byte; Count() reads a stored 0 as 1, as the server does.
    KESTROVA_NUMBER(StoredCount, AccountFieldDef::Notification::Count, uint8_t)
    uint8_t Count() const { return StoredCount() == 0 ? 1 : StoredCount(); }
    KESTROVA_TEXT(FilterFile, AccountFieldDef::Notification::FilterFile)
    KESTROVA_TEXT(Subject, AccountFieldDef::Notification::Subject)
    KESTROVA_TEXT(Body, AccountFieldDef::Notification::Body)
    KESTROVA_TEXT(TextFile, AccountFieldDef::Notification::TextFile)
    KESTROVA_TEXT(From, AccountFieldDef::Notification::From)
};

// Static Route actions by their stored codes; the list shown to the user has
// "Deliver To This Domain" before "Delete".
namespace StaticRouteAction {
enum : uint8_t {
    ForwardToAddress = 0,
    ForwardToDomain = 1,
    ForwardToHost = 2,
    Delete = 3,
    DeliverToThisDomain = 4
};
}

template <bool M> class StaticRouteView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_NUMBER(Action, AccountFieldDef::StaticRoute::Action, uint8_t)
    KESTROVA_TEXT(Value, AccountFieldDef::StaticRoute::Value)
    KESTROVA_TEXT(FilterFile, AccountFieldDef::StaticRoute::FilterFile)
    KESTROVA_NUMBER(FilterMode, AccountFieldDef::StaticRoute::FilterMode, uint8_t)
    KESTROVA_TEXT(ExternalFilter, AccountFieldDef::StaticRoute::ExternalFilter)
    KESTROVA_BOOL(Forward, AccountFieldDef::StaticRoute::Forward)
    KESTROVA_TEXT(ForwardTo, AccountFieldDef::StaticRoute::ForwardTo)
    KESTROVA_NUMBER(CallType, AccountFieldDef::StaticRoute::CallType, uint8_t)
};

enum class CatalogCommand : uint8_t { Get, Dir, CommandInSubject };

template <bool M> class CatalogView : public AccountViewBase<M> {
    using AccountViewBase<M>::r_;

public:
    using AccountViewBase<M>::AccountViewBase;

    KESTROVA_TEXT(Catalog, AccountFieldDef::Catalog::Catalog)
    KESTROVA_NUMBER(Originator, AccountFieldDef::Catalog::Originator, uint8_t)
    KESTROVA_FLAGS(AllowedCommand, AccountFieldDef::Catalog::AllowedCommands, CatalogCommand)
    KESTROVA_TEXT(CatalogPassword, AccountFieldDef::Catalog::CatalogPassword)
    KESTROVA_BOOL(SendTo, AccountFieldDef::Catalog::SendTo)
};

class TAccountRecord : public AccountBytes {
public:
    // Common fields.
    uint8_t Kind() const { return U8(AccountFieldDef::Common::Kind.offset); }
    void SetKind(uint8_t kind) { SetU8(AccountFieldDef::Common::Kind.offset, kind); }
    uint16_t AntiSpamFilter() const { return U16(AccountFieldDef::Common::AntiSpamFilter.offset); }
    void SetAntiSpamFilter(uint16_t v) {
        SetU16(AccountFieldDef::Common::AntiSpamFilter.offset, v);
    }
    std::string NameComment() const {
        return FieldText(*this, AccountFieldDef::Common::NameComment);
    }
    void SetNameComment(std::string_view v) {
        SetFieldText(*this, AccountFieldDef::Common::NameComment, v);
    }
    bool AntivirusScanning() const {
        return Bool(AccountFieldDef::Common::AntivirusScanning.offset);
    }
    void SetAntivirusScanning(bool v) {
        SetBool(AccountFieldDef::Common::AntivirusScanning.offset, v);
    }
    std::string Alias() const { return FieldText(*this, AccountFieldDef::Common::Alias); }
    void SetAlias(std::string_view v) { SetFieldText(*this, AccountFieldDef::Common::Alias, v); }

    // What the record holds: the kind byte, and for kind 1 the ListServerFlag
    // (any value other than 0 is a List Server).
    AccountKind KindOf() const;
    // Sets the kind byte, and for Mailing List and List Server the flag too.
    // Unknown leaves the record as it is.
    void SetKindOf(AccountKind kind);

    // The switch of the account's own spam filter: switching it on writes 1
    // unless a non-zero value is already stored, which is kept.
    bool AntiSpamFilterOn() const { return AntiSpamFilter() != 0; }
    void SetAntiSpamFilterOn(bool on);

    // NameComment split at its first ";" into the display name (User) or
    // description, and the comment.
    std::string DisplayName() const { return FirstPart(NameComment()); }
    std::string Comment() const { return SecondPart(NameComment()); }
    // Stores name + ";" + comment, cut to the field's 254 characters.
    void SetNameComment(std::string_view name, std::string_view comment);

    // The items of Alias, trimmed, without empty items.
    std::vector<std::string> Aliases() const;
    // Alias up to its first ";", trimmed: the name the tree shows.
    std::string FirstAlias() const;

    UserAccountView<true> User() { return UserAccountView<true>(this); }
    UserAccountView<false> User() const { return UserAccountView<false>(this); }
    MailingListView<true> MailingList() { return MailingListView<true>(this); }
    MailingListView<false> MailingList() const { return MailingListView<false>(this); }
    ListServerView<true> ListServer() { return ListServerView<true>(this); }
    ListServerView<false> ListServer() const { return ListServerView<false>(this); }
    ExecutableView<true> Executable() { return ExecutableView<true>(this); }
    ExecutableView<false> Executable() const { return ExecutableView<false>(this); }
    NotificationView<true> Notification() { return NotificationView<true>(this); }
    NotificationView<false> Notification() const { return NotificationView<false>(this); }
    StaticRouteView<true> StaticRoute() { return StaticRouteView<true>(this); }
    StaticRouteView<false> StaticRoute() const { return StaticRouteView<false>(this); }
    CatalogView<true> Catalog() { return CatalogView<true>(this); }
    CatalogView<false> Catalog() const { return CatalogView<false>(this); }

    // The file that belongs to the account and goes when it is removed (a
    // Notification's or Static Route's FilterFile, a Catalog's Catalog file),
    // as stored; empty for the other kinds or when none is set.
    std::string OwnFile() const;
};
static_assert(sizeof(TAccountRecord) == AccountRecordSize);

#undef KESTROVA_TEXT
#undef KESTROVA_BOOL
#undef KESTROVA_NUMBER
#undef KESTROVA_FLAGS

// Condition files of Notifications (".sms") and Static Routes (".sr"), and the
// catalog files of Catalogs (".clg"): the domain name, "\", a five-digit
// zero-padded number and the extension, relative to the configuration
// directory. Nothing when the number is outside 0 to 99999.
constexpr std::string_view NotificationConditionExtension = ".sms";
constexpr std::string_view StaticRouteConditionExtension = ".sr";
constexpr std::string_view CatalogFileExtension = ".clg";
[[nodiscard]] std::optional<std::string> AccountFileName(std::string_view domain, int number,
                                                         std::string_view extension);

// Days since 1899-12-30 for a calendar date; nothing for an impossible date.
[[nodiscard]] std::optional<double> DateFromCalendar(int year, int month, int day);

} // namespace kestrova
