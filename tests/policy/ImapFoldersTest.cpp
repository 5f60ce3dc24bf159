// Shared IMAP folders and their access lists: the rights arithmetic, the
// acl.dat edits on literal lines, the refusal of separator characters, and
// the resolution of a shared name to a directory of a real installation.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/imap/FolderAcl.h"
#include "policy/imap/SharedFolders.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace kestrova::policy;

TEST(FolderAcl, RightsArithmetic) {
    EXPECT_EQ(AclRightsText(AclRightsMask("AlR")), "lra");
    EXPECT_EQ(AclRightsMask("lrswipcda"), 0x1FF);
    EXPECT_EQ(AclRightsText(0x1FF), "lrswipcda");
    EXPECT_EQ(AclRightsText(AclRightsMask("xyz")), "");
    EXPECT_TRUE(CheckAclRights("LR"));
    EXPECT_FALSE(CheckAclRights("lrx"));
    EXPECT_EQ(NormaliseAclUser(" jo ", "example.test"), "jo@example.test");
    EXPECT_EQ(NormaliseAclUser("ANYONE", "example.test"), "ANYONE");
    EXPECT_EQ(NormaliseAclUser("jo@other.test", "example.test"), "jo@other.test");
    // Without a primary domain a bare name cannot be completed: refused, not
    // stored as "jo@".
    EXPECT_FALSE(CheckAclUser("jo", ""));
    EXPECT_TRUE(CheckAclUser("anyone", ""));
    EXPECT_TRUE(CheckAclUser("jo@x.test", ""));
    EXPECT_TRUE(CheckAclUser("jo", "example.test"));
}

TEST(FolderAcl, EditsChangeOneEntryOfOneLine) {
    struct Case {
        std::string before, name, user;
        bool remove;
        std::string rights, after;
    };
    const std::vector<Case> cases = {
        // A new user line; the name keeps its case, the rights are lower case.
        {"", "Projects", "anyone", false, "LR", "anyone,Projects=lr\r\n"},
        // Without "@" the primary domain is appended.
        {"", "Team", "jo", false, "r", "jo@example.test,Team=r\r\n"},
        // Replacing an entry moves it to the end of its line.
        {"jo@example.test,Team=r,Docs=l\r\n", "team", "jo", false, "lrw",
         "jo@example.test,Docs=l,team=lrw\r\n"},
        // Removing one of two keeps the other with one ",".
        {"jo@example.test,Team=r,Docs=l\r\n", "Team", "jo", true, "", "jo@example.test,Docs=l\r\n"},
        // Removing the last entry drops the line; others stay in place.
        {"a@x,P=l\r\njo@example.test,Team=r\r\nb@x,P=r\r\n", "Team", "JO@example.test", true, "",
         "a@x,P=l\r\nb@x,P=r\r\n"},
        // A ";"-separated file is rewritten with "," at the first change.
        {"jo@example.test;Team=r;Docs=l\r\n", "Docs", "jo", false, "l",
         "jo@example.test,Team=r,Docs=l\r\n"},
        // "/" in the name is read as "\".
        {"", "a/b", "anyone", false, "l", "anyone,a\\b=l\r\n"},
        // Removing what is not there changes nothing.
        {"anyone,P=l\r\n", "Q", "jo", true, "", "anyone,P=l\r\n"},
        // A folder named twice in a line loses both entries: a second one left
        // behind would be read before the new rights (found by the fuzz target).
        {"jo@example.test,Team=r,Docs=l,team=w\r\n", "Team", "jo", false, "lr",
         "jo@example.test,Docs=l,Team=lr\r\n"},
        // Blanks around the user's name do not hide the line from an edit, as
        // they do not from a reader.
        {"jo@example.test   ,Team=r\r\n", "Team", "jo", true, "", ""},
        // The user's second line loses the folder too.
        {"jo@example.test,Team=r\r\nx@y,Team=l\r\njo@example.test,Docs=l,Team=w\r\n", "Team", "jo",
         false, "lr", "jo@example.test,Team=lr\r\nx@y,Team=l\r\njo@example.test,Docs=l\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " / " + c.name);
        EXPECT_EQ(EditFolderAclText(c.before, c.name, c.user, c.remove, c.rights, "example.test"),
                  c.after);
    }
    const auto rows = AclRowsFor("anyone,Projects=lr\r\njo@x;Team=r;projects=a\r\n", "PROJECTS");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (AclRow{"anyone", "lr"}));
    EXPECT_EQ(rows[1], (AclRow{"jo@x", "a"}));
}

TEST(FolderAcl, SeparatorsAreRefusedByName) {
    for (const char* bad : {"a,b", "a;b", "a=b"}) {
        const Status s = CheckAclField("The name", bad);
        ASSERT_FALSE(s);
        EXPECT_NE(s.message().find(std::string("\"") + std::string(bad).substr(1, 1) + "\""),
                  std::string::npos)
            << s.message();
    }
    EXPECT_TRUE(CheckAclField("The name", "Projects 2024"));

    std::string line;
    EXPECT_FALSE(WriteSharedFolder({"jo", "", "", "d"}, line));
    EXPECT_FALSE(WriteSharedFolder({"", "Shared", "team", ""}, line));
    const Status comma = WriteSharedFolder({"jo", "Shared", "te,am", ""}, line);
    ASSERT_FALSE(comma);
    EXPECT_NE(comma.message().find("\",\""), std::string::npos);
    ASSERT_TRUE(WriteSharedFolder({"jo", "Shared\\Team", "team", "example.test"}, line));
    EXPECT_EQ(line, "jo\\Shared\\Team;team;example.test");
    EXPECT_EQ(ReadSharedFolder(line), (SharedFolder{"jo", "Shared\\Team", "team", "example.test"}));
}

TEST(SharedFolders, ANameResolvesBelowTheOwnersMailbox) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "demo");
    ASSERT_FALSE(dir.empty());
    Installation installation(dir);
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    const std::string primary = installation.Domains().GetDomainName(0);
    // The demo's first user of the primary domain.
    AccountListing listing;
    ASSERT_TRUE(store.OpenAccounts(primary, listing));
    std::string owner;
    while (owner.empty() && listing.Next())
        if (listing.Record().Kind() == AccountKindCode::User)
            owner = GetField(listing.Record().Alias(), 0, ';');
    listing.Close();
    ASSERT_FALSE(owner.empty());
    const auto mailbox = OwnerMailboxDirectory(installation, store, owner);
    ASSERT_TRUE(mailbox) << mailbox.message();

    const std::string shared = owner + "\\Shared/Team;team;\r\n# a comment\r\nnobody;ghost;\r\n";
    EXPECT_EQ(ResolveSharedFolder(installation, store, shared, "team\\docs"),
              *mailbox + "Shared\\Team\\docs\\");
    EXPECT_EQ(ResolveSharedFolder(installation, store, shared, "ghost"), "");
    EXPECT_EQ(ResolveSharedFolder(installation, store, shared, "unknown"), "");
    EXPECT_EQ(ResolveSharedFolder(installation, store, shared, "team\\..\\..\\x"), "");

    // Without a subfolder the directory is made; the list shows it and its
    // subfolders, but not a symbolic link or a hidden folder.
    const std::string team = ResolveSharedFolder(installation, store, shared, "team");
    ASSERT_TRUE(std::filesystem::is_directory(ToHostPath(team)));
    std::filesystem::create_directories(ToHostPath(team) + "Plans/2025");
    std::filesystem::create_directories(ToHostPath(team) + ".hidden");
    std::filesystem::create_directory_symlink(scratch.Path(), ToHostPath(team) + "escape");
    EXPECT_EQ(ListSharedFolders(installation, store, shared),
              "team;team\\Plans;team\\Plans\\2025;");
}

} // namespace
} // namespace kestrova::test
