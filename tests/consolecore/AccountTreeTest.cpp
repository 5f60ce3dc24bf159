// The rules of the Accounts tree that need no window: labels, images,
// categories, paging, the database search condition and which mailbox
// directory a delete may remove.

#include "consolecore/AccountTree.h"

#include "store/accounts/AccountKinds.h"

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

// Shut-out and expired users are marked; other kinds and working users are
// not. Dates are days since 1899-12-30 (2026-12-14 is 46370).
TEST(AccountTreeRules, StateMarksOfUsers) {
    constexpr double today = 46370; // 2026-12-14
    struct Case {
        uint8_t kind;
        uint8_t state;
        bool expires;
        double on;
        const char* disabled;
        const char* expired;
    };
    const Case cases[] = {
        {AccountKindCode::User, 0, false, 0, "", ""},
        {AccountKindCode::User, 1, false, 0, "Disabled (Login)", ""},
        {AccountKindCode::User, 2, false, 0, "Disabled (Login, Receive)", ""},
        {AccountKindCode::User, 3, false, 0, "Disabled (Tarpitting)", ""},
        {AccountKindCode::User, 9, false, 0, "Disabled (state 9)", ""},
        // The day it expires on still works; the day after does not.
        {AccountKindCode::User, 0, true, 46370, "", ""},
        {AccountKindCode::User, 0, true, 46369, "", "Expired on 2026-12-13"},
        {AccountKindCode::User, 0, true, 36925, "", "Expired on 2001-02-03"},
        {AccountKindCode::User, 0, true, 36585, "", "Expired on 2000-02-29"},
        // A date without the switch, or no date, marks nothing.
        {AccountKindCode::User, 0, false, 36925, "", ""},
        {AccountKindCode::User, 0, true, 0, "", ""},
        {AccountKindCode::User, 1, true, 36925, "Disabled (Login)", "Expired on 2001-02-03"},
        {AccountKindCode::MailingList, 1, true, 36925, "", ""},
    };
    for (const Case& c : cases) {
        TAccountRecord r;
        r.SetKind(c.kind);
        if (c.kind == AccountKindCode::User) {
            r.User().SetState(c.state);
            r.User().SetExpiresEnabled(c.expires);
            r.User().SetExpiresOn(c.on);
        }
        const AccountStateMarks marks = AccountMarks(r, today);
        SCOPED_TRACE(std::to_string(c.state) + " " + std::to_string(c.on));
        EXPECT_EQ(marks.disabled, c.disabled);
        EXPECT_EQ(marks.expired, c.expired);
        EXPECT_EQ(marks.Any(), *c.disabled != 0 || *c.expired != 0);
    }
}

} // namespace
} // namespace kestrova
