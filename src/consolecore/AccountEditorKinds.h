#pragma once
// The account kinds as the console knows them, written once as data: for
// each page of the account editor the editor kind that opens it, the account
// kind whose record it shows, the object name of its page control, the tree
// category its accounts are listed under and their tree image. The editor, the
// tree and the tests walk this table instead of switching over the kind.

#include "consolecore/AccountTree.h"
#include "store/accounts/AccountFields.h"

#include <optional>
#include <span>
#include <string_view>

namespace kestrova {

// The pages of the account editor, in the order of its stack.
enum class EditorPage : int {
    User,
    MailingList,
    ListServer,
    Executable,
    RemoteAccount,
    StaticRoute,
    Notification,
    Catalog,
    Count
};
constexpr int EditorPageCount = static_cast<int>(EditorPage::Count);

struct AccountEditorKind {
    EditorPage page = EditorPage::User;
    std::string_view pageControl; // object name of the page control
    int editorKind = EditorKind::User;
    bool listServerMode = false;
    // The record kind the page shows; none for remote accounts, which have a
    // record of their own.
    std::optional<AccountKind> kind;
    int category = Category::Users;
    int treeImage = TreeImage::User;
};

// Every page, in EditorPage order.
std::span<const AccountEditorKind> AccountEditorKinds();
// The page an editor kind opens (List Server with `listServerMode` for
// mailing lists); an unknown editor kind opens the User page.
const AccountEditorKind& AccountEditorKindOf(int editorKind, bool listServerMode);
// The page of a record kind; the User page for Unknown.
const AccountEditorKind& AccountEditorKindOf(AccountKind kind);

// The tree image of a user of that type.
int UserTypeImage(UserType type);

} // namespace kestrova
