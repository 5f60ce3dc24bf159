/*
 * Lists, for each account kind and for the remote account, which AccountFieldDef descriptions make
 * up its record. It checks at compile time that each list lies inside its record in ascending,
 * non-overlapping order. AccountFieldTable picks a kind's list by the AccountKind value, and the
 * Find functions search a list linearly by exact name, so callers reach offsets and types only
 * through these descriptions. AccountFieldTypeName gives the lowercase name of each field type.
 */
#include "store/accounts/AccountFields.h"

#include <algorithm>
#include <array>

namespace kestrova {

namespace {

namespace C = AccountFieldDef::Common;
namespace U = AccountFieldDef::User;
namespace L = AccountFieldDef::MailingList;
namespace S = AccountFieldDef::ListServer;
namespace E = AccountFieldDef::Executable;
namespace N = AccountFieldDef::Notification;
namespace R = AccountFieldDef::StaticRoute;
namespace K = AccountFieldDef::Catalog;
namespace A = AccountFieldDef::Remote;

// clang-format off
constexpr std::array kCommon{C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias};

// Entries must stay in ascending offset order or the WellFormed checks below fail to compile; the
// User fields start at 516, where Alias (260 plus 256 bytes) ends.
constexpr std::array kUser{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    U::Username, U::State, U::ExpiresEnabled, U::ExpiresOn, U::AddXEnvelopeTo, U::SelfConfigurable,
    U::NotifyBeforeExpiration, U::ExpirationDays, U::UseNTPassword, U::MailboxType, U::IMAPDelivery,
    U::MaxMessageSize, U::SpamAdministrator, U::NoMailingList, U::SpamFolderMode, U::AnyPassword,
    U::ETRNAccount, U::DeleteWhenExpired, U::NullAccount, U::Password, U::NTAccount,
    U::DomainAdministrator, U::NumberSendLimit, U::MBSendLimit, U::MailboxPath, U::Administrator,
    U::LimitMailbox, U::MailboxLimit, U::ReplyOnlyIfToMe, U::RespondMode, U::Restrictions,
    U::RemoteAddressMode, U::ForwardTo, U::ResponderFile, U::ReplyFrom, U::IncomingCopy,
    U::OutgoingCopy, U::ExpirationNotificationFile, U::DeleteOlder, U::DeleteOlderDays,
    U::ForwardOlder, U::ForwardOlderDays, U::ForwardOlderTo, U::RemoteAddress,
};

// Mailing List and List Server records share kind byte 1, so both tables place ListServerFlag at
// 1030. The tables are separate because other bytes mean different things: byte 773 is Digest here
// and ConfirmedSubscription in a List Server.
constexpr std::array kMailingList{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    L::Owner, L::CopyToOwner, L::Digest, L::Members, L::ListServerFlag, L::SendToSender,
    L::JoinLeaveFiles, L::Source, L::HeaderFile, L::FooterFile, L::Moderated, L::ModeratorPassword,
    L::DenyEXPN, L::LimitMailSize, L::MaxMailSize, L::HeaderValueSet, L::HeaderValue,
    L::MembersOnly, L::HeaderSenderSet, L::HeaderSelector, L::AddToSubject, L::ProcessVariables,
    L::Originator, L::RecipientToTo, L::ServerModerated, L::NotifyOwner, L::RemoveDead,
    L::MaxPerMinute, L::Personalized,
};

constexpr std::array kListServer{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    S::Owner, S::ConfirmedSubscription, S::ListFile, S::ListServerFlag, S::Moderated, S::Password,
    S::HelpFile, S::AllowedCommands, S::CommandInSubject, S::Originator,
};

constexpr std::array kExecutable{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    E::Application, E::Parameters, E::ForwardTo, E::CallType, E::ExecPassword,
};

constexpr std::array kNotification{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    N::NotifyTo, N::IntoSubject, N::MaxSize, N::Insert, N::FilterMode, N::Send, N::ForwardTo,
    N::Originator, N::Count, N::FilterFile, N::Subject, N::Body, N::TextFile, N::From,
};

constexpr std::array kStaticRoute{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    R::Action, R::Value, R::FilterFile, R::FilterMode, R::ExternalFilter, R::Forward, R::ForwardTo,
    R::CallType,
};

constexpr std::array kCatalog{
    C::Kind, C::AntiSpamFilter, C::NameComment, C::AntivirusScanning, C::Alias,
    K::Catalog, K::Originator, K::AllowedCommands, K::CatalogPassword, K::SendTo,
};

// The remote record has no common part: it starts with Name at offset 0 and ends with DomainIndex
// in its last four bytes.
constexpr std::array kRemote{
    A::Name, A::ForwardTo, A::Schedule, A::Server, A::Username, A::DomainPOP, A::ForwardExtraCopy,
    A::IfEmail, A::NoReceived, A::ParseHeaders, A::NoRealNameMatching, A::Password, A::Domain,
    A::DirectSSL, A::StopParsingReceived, A::ConvertDomainNames, A::AddressRouting, A::Dedupe,
    A::DeleteOlderDays, A::DeleteMoreThan, A::APOP, A::LeaveOnServer, A::FileBase, A::Folder,
    A::DomainIndex,
};
// clang-format on

// Every table lies inside its record, in ascending offsets, without overlaps.
template <std::size_t N>
constexpr bool WellFormed(const std::array<AccountField, N>& table, std::size_t recordSize) {
    // end is the first byte after the previous field, so a table out of order or with overlapping
    // fields fails; Username at 516 passes because Alias ended exactly at 516.
    uint32_t end = 0;
    for (const AccountField& f : table) {
        if (f.offset < end || f.Width() == 0 || f.offset + f.Width() > recordSize)
            return false;
        end = f.offset + f.Width();
    }
    return true;
}
// A failed check stops compilation, so an edited offset that breaks a table cannot build; kCommon
// is not checked alone, but its fields open every kind table checked here.
static_assert(WellFormed(kUser, AccountRecordSize));
static_assert(WellFormed(kMailingList, AccountRecordSize));
static_assert(WellFormed(kListServer, AccountRecordSize));
static_assert(WellFormed(kExecutable, AccountRecordSize));
static_assert(WellFormed(kNotification, AccountRecordSize));
static_assert(WellFormed(kStaticRoute, AccountRecordSize));
static_assert(WellFormed(kCatalog, AccountRecordSize));
static_assert(WellFormed(kRemote, RemoteAccountRecordSize));
// Pins the end of the User layout: RemoteAddress, 2592 plus 128 bytes, ends at 2720, leaving the
// last 128 bytes of the 2848-byte record outside every User field.
static_assert(U::RemoteAddress.offset + U::RemoteAddress.Width() == 2720);
static_assert(A::DomainIndex.offset + A::DomainIndex.Width() == RemoteAccountRecordSize);

const AccountField* FindIn(std::span<const AccountField> table, std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [name](const AccountField& f) { return f.name == name; });
    // The first entry with that exact, case-sensitive name wins; the pointer refers into a static
    // table and stays valid for the program's life.
    return it == table.end() ? nullptr : &*it;
}

} // namespace

std::span<const AccountField> AccountFieldTable(AccountKind kind) {
    // In AccountKind order; Unknown has the common fields only.
    static constexpr std::array<std::span<const AccountField>, 8> kTables{
        kUser,         kMailingList, kListServer, kExecutable,
        kNotification, kStaticRoute, kCatalog,    kCommon};
    const auto index = static_cast<std::size_t>(kind);
    // kTables must follow the AccountKind enumerator order; Unknown and any value past it get the
    // common fields only.
    return index < kTables.size() ? kTables[index] : kTables.back();
}

std::span<const AccountField> RemoteAccountFieldTable() {
    return kRemote;
}

const AccountField* FindAccountField(AccountKind kind, std::string_view name) {
    return FindIn(AccountFieldTable(kind), name);
}

const AccountField* FindRemoteAccountField(std::string_view name) {
    return FindIn(kRemote, name);
}

std::string_view AccountFieldTypeName(AccountFieldType type) {
    switch (type) {
    case AccountFieldType::Byte:
        return "byte";
    case AccountFieldType::Bool:
        return "bool";
    case AccountFieldType::Word:
        return "word";
    case AccountFieldType::Int32:
        return "int32";
    case AccountFieldType::Dword:
        return "dword";
    case AccountFieldType::Date:
        return "date";
    case AccountFieldType::Text:
        return "text";
    case AccountFieldType::Flags:
        return "flags";
    case AccountFieldType::Block:
        return "block";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

} // namespace kestrova
