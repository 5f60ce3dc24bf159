// The rules of the Accounts tree that need no window: labels, images,
// categories, paging, the database search condition and which mailbox
// directory a delete may remove.

#include "consolecore/AccountTree.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace kestrova {
namespace {

TEST(AccountTreeRules, LabelsPagesConditionsAndMailboxPaths) {
    // The description part of a domain label stops at 58 characters.
    EXPECT_EQ(DomainLabel("a.test", "Sales", true), "(Sales) a.test");
    EXPECT_EQ(DomainLabel("a.test", "Sales", false), "a.test");
    EXPECT_EQ(DomainLabel("a.test", std::string(56, 'd'), true),
              "(" + std::string(56, 'd') + ") a.test");
    EXPECT_EQ(DomainLabel("a.test", std::string(60, 'd'), true),
              "(" + std::string(57, 'd') + " a.test");
    // Pages never exceed their size, whatever the start.
    struct Page {
        int32_t total, start, size, shown;
    };
    for (const Page& p :
         {Page{1500, 0, 1000, 1000}, Page{1500, 1400, 1000, 100}, Page{1500, 1500, 1000, 1000},
          Page{100000, 99999999, 1000, 1000}, Page{0, 0, 1000, 0}, Page{10, 0, 1000, 10}}) {
        SCOPED_TRACE(std::to_string(p.total) + "/" + std::to_string(p.start));
        EXPECT_EQ(AccountsToShow(p.total, p.start, p.size), p.shown);
    }
    // The database condition: lower case, quotes doubled.
    EXPECT_EQ(DatabaseUserCondition("O'Brien"),
              "(U_Name LIKE '%o''brien%' OR U_Alias LIKE '%o''brien%')");
    // Only a path that still has a backslash after trimming names a mailbox.
    struct Mailbox {
        const char* path;
        std::optional<std::string> deleted;
    };
    for (const Mailbox& m : {Mailbox{"folder", std::nullopt}, Mailbox{"\\folder\\", std::nullopt},
                             Mailbox{" dom\\user\\ ", "dom\\user"},
                             Mailbox{"\\dom\\user", "dom\\user"}, Mailbox{"", std::nullopt}}) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(MailboxPathToDelete(m.path), m.deleted);
    }
    // Images of the account kinds and user types.
    TAccountRecord r;
    r.SetKind(AccountKindCode::User);
    EXPECT_EQ(AccountImage(r), TreeImage::User);
    r.User().SetType(UserType::Administrator);
    EXPECT_EQ(AccountImage(r), TreeImage::Administrator);
    r.User().SetType(UserType::DomainAdministrator);
    EXPECT_EQ(AccountImage(r), TreeImage::DomainAdministrator);
    r.SetKind(AccountKindCode::MailingList);
    r.MailingList().SetListServerFlag(1);
    EXPECT_EQ(AccountImage(r), TreeImage::ListServer);
    EXPECT_EQ(CategoryOfKind(AccountKindCode::Notification), Category::Notifications);
    EXPECT_EQ(CategoryEditorKind(Category::StaticRoutes), EditorKind::StaticRoute);
    r.SetAlias("first;second");
    EXPECT_EQ(AccountLabel(r, "d.test"), "first@d.test");
}

} // namespace
} // namespace kestrova
