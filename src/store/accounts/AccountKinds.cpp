/*
 * Holds the account kinds as one constant table, indexed by AccountKind, giving each kind its
 * stored kind byte, name, own-file field and new-account defaults. Lookups go either by
 * AccountKind, indexing the table directly, or by stored kind byte plus ListServerFlag, scanning
 * it in order. ApplyAccountKindDefaults sets the kind first and then writes each default through
 * SetFieldNumber. A compile-time check keeps the table order matched to the enum, which the direct
 * indexing relies on.
 */
#include "store/accounts/AccountKinds.h"

#include "store/accounts/AccountRecord.h"

#include <array>

namespace kestrova {

namespace {

namespace D = AccountFieldDef;

// Item `index` of a Flags field as the Bool it is stored in.
constexpr AccountField FlagItem(const AccountField& flags, uint32_t index) {
    // Item `index` is taken as the byte at offset + index, a Bool limited to 0..1. For example,
    // AllowedCommands item 3 is the byte three past that field's start.
    AccountField f = flags;
    f.offset += index;
    f.type = AccountFieldType::Bool;
    f.capacity = 0;
    f.minimum = 0;
    f.maximum = 1;
    return f;
}

constexpr std::array<AccountDefault, 2> kMailingListDefaults{{
    {D::MailingList::SendToSender, 1},
    {D::MailingList::RecipientToTo, 1},
}};
// ListServerFlag is set to 1 so that FindAccountKind(code, flag) later maps the record back to
// List Server rather than Mailing List.
constexpr std::array<AccountDefault, 7> kListServerDefaults{{
    {D::ListServer::ListServerFlag, 1},
    {D::ListServer::CommandInSubject, 1},
    {FlagItem(D::ListServer::AllowedCommands, 0), 1},
    {FlagItem(D::ListServer::AllowedCommands, 1), 1},
    {FlagItem(D::ListServer::AllowedCommands, 2), 1},
    {FlagItem(D::ListServer::AllowedCommands, 3), 1},
    {FlagItem(D::ListServer::AllowedCommands, 4), 1},
}};
constexpr std::array<AccountDefault, 4> kNotificationDefaults{{
    {D::Notification::MaxSize, 128},
    {FlagItem(D::Notification::Insert, 2), 1}, // Subject
    {FlagItem(D::Notification::Insert, 3), 1}, // Body
    {D::Notification::Send, 1},
}};
constexpr std::array<AccountDefault, 1> kStaticRouteDefaults{{
    {D::StaticRoute::FilterMode, 2}, // All
}};
constexpr std::array<AccountDefault, 4> kCatalogDefaults{{
    {FlagItem(D::Catalog::AllowedCommands, 0), 1},
    {FlagItem(D::Catalog::AllowedCommands, 1), 1},
    {FlagItem(D::Catalog::AllowedCommands, 2), 1},
    {D::Catalog::SendTo, 1},
}};

// clang-format off
constexpr std::array<AccountKindInfo, 7> kKinds{{
    {AccountKind::User,         "User",         AccountKindCode::User,         -1, nullptr,                          {}},
    {AccountKind::MailingList,  "Mailing List", AccountKindCode::MailingList,   0, nullptr,                          kMailingListDefaults},
    {AccountKind::ListServer,   "List Server",  AccountKindCode::MailingList,   1, nullptr,                          kListServerDefaults},
    {AccountKind::Executable,   "Executable",   AccountKindCode::Executable,   -1, nullptr,                          {}},
    {AccountKind::Notification, "Notification", AccountKindCode::Notification, -1, &D::Notification::FilterFile,     kNotificationDefaults},
    {AccountKind::StaticRoute,  "Static Route", AccountKindCode::StaticRoute,  -1, &D::StaticRoute::FilterFile,      kStaticRouteDefaults},
    {AccountKind::Catalog,      "Catalog",      AccountKindCode::Catalog,      -1, &D::Catalog::Catalog,             kCatalogDefaults},
}};
// clang-format on

constexpr bool InKindOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        // Each entry must sit at the index equal to its enum value, because FindAccountKind(kind)
        // indexes directly.
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    }
    // Unknown's value must equal the table size, so looking it up falls past the end and gives
    // null.
    return kKinds.size() == static_cast<std::size_t>(AccountKind::Unknown);
}
static_assert(InKindOrder(), "the kind table follows AccountKind");

} // namespace

std::span<const AccountKindInfo> AccountKindTable() {
    return kKinds;
}

const AccountKindInfo* FindAccountKind(AccountKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kKinds.size() ? &kKinds[index] : nullptr;
}

const AccountKindInfo* FindAccountKind(uint8_t code, uint8_t listServerFlag) {
    for (const AccountKindInfo& info : kKinds) {
        if (info.code != code)
            continue;
        // An entry with -1 matches on the code alone. With kind byte MailingList and flag 5, the
        // Mailing List entry (0) is skipped and List Server (1) is returned.
        if (info.listServerFlag < 0 || (info.listServerFlag != 0) == (listServerFlag != 0))
            return &info;
    }
    return nullptr;
}

void ApplyAccountKindDefaults(TAccountRecord& record, AccountKind kind) {
    record.SetKindOf(kind);
    const AccountKindInfo* info = FindAccountKind(kind);
    // For Unknown, the kind is still set by SetKindOf, but no defaults are written.
    if (!info)
        return;
    for (const AccountDefault& d : info->defaults)
        SetFieldNumber(record, d.field, d.value);
}

std::string_view AccountKindName(AccountKind kind) {
    const AccountKindInfo* info = FindAccountKind(kind);
    return info ? info->name : "Unknown";
}

} // namespace kestrova
