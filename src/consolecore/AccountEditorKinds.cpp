/*
 * Holds the account editor's page table in EditorPage order, plus lookups that find a row by
 * editor kind and list-server mode or by record kind. When nothing matches, the lookups fall back
 * to the first (User) row. A second small table maps user types to tree images.
 */
#include "consolecore/AccountEditorKinds.h"

#include <array>

namespace kestrova {

namespace {

using P = EditorPage;
using K = AccountKind;

// clang-format off
constexpr std::array<AccountEditorKind, EditorPageCount> kKinds{{
    {P::User,          "UserPageControl",      EditorKind::User,          false, K::User,         Category::Users,          TreeImage::User},
    {P::MailingList,   "MailingListControl",   EditorKind::MailingList,   false, K::MailingList,  Category::MailingLists,   TreeImage::MailingList},
    {P::ListServer,    "ListServerControl",    EditorKind::MailingList,   true,  K::ListServer,   Category::MailingLists,   TreeImage::ListServer},
    {P::Executable,    "ExecutableControl",    EditorKind::Executable,    false, K::Executable,   Category::Executables,    TreeImage::Executable},
    {P::RemoteAccount, "RemoteAccountControl", EditorKind::RemoteAccount, false, std::nullopt,    Category::RemoteAccounts, TreeImage::RemoteAccount},
    {P::StaticRoute,   "StaticRouteControl",   EditorKind::StaticRoute,   false, K::StaticRoute,  Category::StaticRoutes,   TreeImage::StaticRoute},
    {P::Notification,  "SMSControl",           EditorKind::Notification,  false, K::Notification, Category::Notifications,  TreeImage::Notification},
    {P::Catalog,       "CatalogControl",       EditorKind::Catalog,       false, K::Catalog,      Category::Catalogs,       TreeImage::Catalog},
}};
// clang-format on

// Tree images of the user types, in UserType order.
constexpr std::array<int, 4> kUserTypeImages{TreeImage::User, TreeImage::SelfConfigurable,
                                             TreeImage::DomainAdministrator,
                                             TreeImage::Administrator};

// Checks that every row's page equals its index, so the table can be indexed by EditorPage. The
// static_assert below fails the build if a row is moved.
constexpr bool InPageOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].page) != i)
            return false;
    }
    return true;
}
static_assert(InPageOrder(), "the editor kind table follows EditorPage");

} // namespace

// The span views the static table itself, so it stays valid for the whole program and nothing is
// copied.
std::span<const AccountEditorKind> AccountEditorKinds() {
    return kKinds;
}

// The first pass needs both fields to match: MailingList with listServerMode true gives the
// ListServer row, and with false gives the MailingList row.
const AccountEditorKind& AccountEditorKindOf(int editorKind, bool listServerMode) {
    for (const AccountEditorKind& k : kKinds) {
        if (k.editorKind == editorKind && k.listServerMode == listServerMode)
            return k;
    }
    // A list server mode only means something to the mailing list editor.
    for (const AccountEditorKind& k : kKinds) {
        // The second pass ignores the mode, so Executable with listServerMode true still finds the
        // Executable row.
        if (k.editorKind == editorKind)
            return k;
    }
    // An editor kind that appears in no row opens the User page.
    return kKinds.front();
}

// The RemoteAccount row has no kind, so it never matches here. AccountKind::Unknown is in no row
// and falls through to the User row.
const AccountEditorKind& AccountEditorKindOf(AccountKind kind) {
    for (const AccountEditorKind& k : kKinds) {
        if (k.kind == kind)
            return k;
    }
    return kKinds.front();
}

// The index is the enum's value: value 2 gives DomainAdministrator. Any value past the four
// entries gets the plain User image.
int UserTypeImage(UserType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < kUserTypeImages.size() ? kUserTypeImages[index] : TreeImage::User;
}

} // namespace kestrova
