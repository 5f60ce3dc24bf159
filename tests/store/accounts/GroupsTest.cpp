// groups.dat and the alias-matching rule: nested groups, groups that contain
// themselves, "{file}" members and where they may lead, wildcards, IP
// patterns, and the ";"-lists of the alias rule.

#include "store/accounts/Groups.h"

#include "TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// One row of a membership table: the address handed to IsMember, the group reference it is asked
// about, and the answer expected.
struct Membership {
    const char* tested;
    const char* group;
    bool member;
};

// Checks every row against the same AccountGroups object and streams both texts on a mismatch, so
// a failing row names itself.
void ExpectMemberships(AccountGroups& groups, const std::vector<Membership>& cases) {
    for (const Membership& c : cases)
        EXPECT_EQ(groups.IsMember(c.tested, c.group), c.member) << c.tested << " in " << c.group;
}

TEST(GroupsTest, MembersNestingAndComments) {
    ScratchDir dir;
    dir.Write("groups.dat", "# staff of the office\r\n"
                            "[Staff]\r\n"
                            "alice\r\n"
                            "bob   // the night shift\r\n"
                            "\r\n"
                            "[Admins]\r\n"
                            "root\r\n"
                            "/* retired */ carol\r\n"
                            "\r\n"
                            "[admins]\r\n"
                            "mallory\r\n"
                            "\r\n"
                            "[Everyone]\r\n"
                            "[staff]\r\n"
                            "[admins]\r\n"
                            "[missing]\r\n"
                            "\r\n"
                            "[commented]\r\n"
                            "# a comment line is an empty line: it ends the block\r\n"
                            "dave\r\n");
    AccountGroups groups(dir.Path());
    ExpectMemberships(groups, {
                                  {"alice", "[staff]", true},
                                  {"bob", "[STAFF]", true}, // names ignore case
                                  {"alic", "[staff]", false},
                                  {"alice", "[nobody]", false},
                                  {"root", "[admins]", true},
                                  {"carol", "[admins]", true},
                                  {"mallory", "[admins]", false}, // the first block is the group
                                  {"alice", "[everyone]", true},  // nested
                                  {"root", "[Everyone]", true},
                                  {"zed", "[everyone]", false},
                                  {"dave", "[commented]", false},
                                  {"[admins]", "[everyone]", false}, // a reference is no address
                              });
    // Names come back lower-cased, in file order and once each: the second [admins] block adds no
    // name. The line "dave" left behind after the comment ended [commented] starts a block of its
    // own and appears as a name.
    EXPECT_EQ(groups.GroupNames(), (std::vector<std::string>{"[staff]", "[admins]", "[everyone]",
                                                             "[commented]", "dave"}));
}

TEST(GroupsTest, GroupsThatContainThemselvesEnd) {
    // Every group here reaches itself: [self] directly, and [a], [b] and [c] through one another,
    // with "[C]" as another spelling of [c]. Each lookup must end, and each member must still be
    // found through the loop.
    AccountGroups groups = AccountGroups::FromText("", "[self]\n[self]\nme\n\n"
                                                       "[a]\n[b]\nfrom-a\n\n"
                                                       "[b]\n[c]\n[a]\nfrom-b\n\n"
                                                       "[c]\n[a]\n[b]\n[C]\nfrom-c\n");
    ExpectMemberships(groups, {
                                  {"me", "[self]", true},
                                  {"other", "[self]", false},
                                  {"from-c", "[a]", true},
                                  {"from-a", "[c]", true},
                                  {"from-b", "[b]", true},
                                  {"nobody", "[a]", false},
                                  {"nobody", "[b]", false},
                                  {"nobody", "[c]", false},
                              });
}

TEST(GroupsTest, DeepNestingDoesNotExhaustTheStack) {
    std::string text;
    // Builds a chain [g0] to [g50000], each group naming only the next one. The answer must come
    // out right at that depth.
    const int depth = 50000;
    for (int i = 0; i < depth; ++i)
        text += "[g" + std::to_string(i) + "]\n[g" + std::to_string(i + 1) + "]\n\n";
    // The last group also names [g0], so the chain closes into a loop. The false answer for "top"
    // is reached only after every group has been visited without the lookup running forever.
    text += "[g" + std::to_string(depth) + "]\nbottom\n[g0]\n";
    AccountGroups groups = AccountGroups::FromText("", text);
    EXPECT_TRUE(groups.IsMember("bottom", "[g0]"));
    EXPECT_FALSE(groups.IsMember("top", "[g0]"));
}

TEST(GroupsTest, FileMembers) {
    ScratchDir dir;
    // dir.Path() ends in a slash. Member files are named relative to this config directory.
    const std::string config = dir.Path() + "config/";
    // sales.txt has padded, comment and blank lines, and it names more.txt. more.txt names
    // sales.txt and itself, which makes loops that must end. It also lists [other], which brings
    // olga into [sales].
    dir.Write("config/lists/sales.txt", "anna\r\n# comment\r\n\r\n  ben  \r\n{lists/more.txt}\r\n");
    dir.Write("config/lists/more.txt", "carl\n{lists/sales.txt}\n{lists/more.txt}\n[other]\n");
    // [sales] spells its file with a backslash and names a missing file, which adds nobody.
    // [outside] tries a parent path, absolute paths, a drive path and a link. None of these may
    // bring in the outside file's "leaked".
    dir.Write("config/groups.dat",
              "[sales]\n{lists\\sales.txt}\n{ lists/none.txt }\n\n"
              "[other]\nolga\n\n"
              "[outside]\n{..\\secret.txt}\n{" +
                  dir.Path() + "secret.txt}\n{/etc/hostname}\n{C:\\boot.ini}\n{link.txt}\n");
    dir.Write("secret.txt", "leaked\n");
    // The link sits inside the config directory but points at secret.txt outside it.
    fs::create_symlink(dir.Path() + "secret.txt", config + "link.txt");

    AccountGroups groups(config);
    ExpectMemberships(groups, {
                                  {"anna", "[sales]", true},
                                  {"ben", "[sales]", true},  // lines trimmed
                                  {"carl", "[sales]", true}, // a file naming a file
                                  {"olga", "[sales]", true}, // a file naming a group
                                  {"# comment", "[sales]", false},
                                  {"dora", "[sales]", false}, // files that name each other end
                                  {"leaked", "[outside]", false},
                              });
    // Files are read once per object: a later change is seen after Reload.
    dir.Write("config/lists/sales.txt", "erik\n");
    EXPECT_FALSE(groups.IsMember("erik", "[sales]"));
    // Reload reads groups.dat and its member files again, so the new sales.txt takes the place of
    // the old one. Its old members, anna among them, are gone.
    groups.Reload();
    EXPECT_TRUE(groups.IsMember("erik", "[sales]"));
    EXPECT_FALSE(groups.IsMember("anna", "[sales]"));
}

TEST(GroupsTest, AddressMembersAndWildcards) {
    // The member kinds are: an address in angle brackets, "@domain", a star at the end, the front
    // or the middle, two stars, an empty "<>", and IP patterns with a star or a prefix length.
    AccountGroups groups = AccountGroups::FromText("", "[g]\n"
                                                       "<John.Doe@Example.com>\n"
                                                       "@example.org\n"
                                                       "sales-*\n"
                                                       "*@partner.net\n"
                                                       "ab*ba\n"
                                                       "x*y*z\n"
                                                       "<>\n"
                                                       "192.168.1.*\n"
                                                       "10.0.0.0/8\n");
    ExpectMemberships(groups, {
                                  {"John.Doe@Example.com", "[g]", true}, // byte for byte
                                  {"john.doe@example.com", "[g]", false},
                                  {"someone@example.org", "[g]", true}, // domain member
                                  {"example.org", "[g]", true},
                                  {"someone@sub.example.org", "[g]", false},
                                  {"sales-east", "[g]", true},
                                  {"sales-", "[g]", true},
                                  {"me@sales-east", "[g]", true}, // member without "@": domain part
                                  {"anyone@partner.net", "[g]", true},
                                  {"anyone@PARTNER.NET", "[g]", true}, // the end ignores case
                                  {"anyone@partner.net.evil", "[g]", false},
                                  {"abba", "[g]", true},
                                  {"abxba", "[g]", true},
                                  {"aba", "[g]", false},  // prefix and suffix must not overlap
                                  {"x*y*z", "[g]", true}, // two stars: compared as text
                                  {"xayaz", "[g]", false},
                                  {"", "[g]", false}, // "<>" is an empty member: matches nothing
                                  {"192.168.1.77", "[g]", true},
                                  {"192.168.2.77", "[g]", false},
                                  {"10.200.3.4", "[g]", true},
                                  {"11.0.0.1", "[g]", false},
                              });
}

TEST(GroupsTest, MissingOrOversizedGroupsFile) {
    ScratchDir dir;
    // A missing groups.dat is not an error: Load succeeds and no group has members.
    AccountGroups none(dir.Path());
    EXPECT_TRUE(none.Load().ok());
    EXPECT_FALSE(none.IsMember("a", "[g]"));

    const std::string path = dir.File("groups.dat");
    {
        std::string text = "[g]\na\n";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // truncate grows the file with zero bytes to one byte over the limit. Its first bytes
        // still hold a valid [g] block, and that block must not be used because the file is too
        // large.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(MaxGroupsFileBytes + 1)), 0);
    }
    AccountGroups huge(dir.Path());
    EXPECT_FALSE(huge.Load().ok());
    EXPECT_FALSE(huge.IsMember("a", "[g]"));
}

// A named pipe (or another file that is not a regular one) placed at
// groups.dat, at a member file or at a domain's users.cfg by anyone who can
// write in the configuration directory never blocks a reader: the groups are
// ignored with a message, and a separate kestrova-admin process finishes its
// command (no process ever opens the pipe's other end).
TEST(GroupsTest, APipeAtAnInstallationFileNeverBlocksItsReader) {
    ScratchDir scratch;
    // A FIFO at groups.dat with no writer: Load must return, fail and name the file instead of
    // waiting in open.
    ASSERT_EQ(::mkfifo(scratch.File("groups.dat").c_str(), 0600), 0);
    AccountGroups piped(scratch.Path());
    const Status loaded = piped.Load();
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("groups.dat is not a regular file; its groups are ignored"),
              std::string::npos)
        << loaded.message();
    ASSERT_EQ(::mkfifo(scratch.File("members.txt").c_str(), 0600), 0);
    // A member file that is a FIFO: the lookup must come back with no members instead of waiting.
    AccountGroups fromText = AccountGroups::FromText(scratch.Path(), "[g]\n{members.txt}\n");
    EXPECT_FALSE(fromText.IsMember("anyone", "[g]"));

    const std::string install = scratch.Path() + "demo/";
    // Builds a demo installation with the admin tool. The admin lambda then points each later
    // command at it with --install.
    ASSERT_EQ(test::RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    const auto admin = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--install", install});
        return test::RunAdmin(scratch, args);
    };
    // An alias that names a group makes every alias check read groups.dat.
    ASSERT_EQ(admin({"account", "set", "mary@kestrova-demo.test", "Alias=mary;[staff]"}).exitCode,
              0);
    ASSERT_EQ(::mkfifo((install + "config/groups.dat").c_str(), 0600), 0);
    // Adding an account checks aliases, so it reads groups.dat, which is now a FIFO. The command
    // must still finish and succeed.
    const test::RunResult added =
        admin({"account", "add", "kestrova-demo.test", "user", "Alias=newbie", "Password=n3w"});
    EXPECT_EQ(added.exitCode, 0) << added.err;

    ASSERT_EQ(admin({"domain", "add", "piped.example"}).exitCode, 0);
    const std::string users = install + "config/piped.example/users.cfg";
    // The domain's directory is created in case "domain add" left none. Any users.cfg is then
    // removed, with errors ignored, so that mkfifo can put the pipe at that path.
    fs::create_directories(fs::path(users).parent_path());
    std::error_code ignored;
    fs::remove(users, ignored);
    ASSERT_EQ(::mkfifo(users.c_str(), 0600), 0);
    // Listing the domain must fail rather than hang, and its error output must name the users.cfg
    // path.
    const test::RunResult listed = admin({"account", "list", "piped.example"});
    EXPECT_NE(listed.exitCode, 0);
    EXPECT_NE(listed.err.find(users + " is not a regular file"), std::string::npos) << listed.err;
}

TEST(GroupsTest, GroupReferences) {
    // The cases shown: a reference is the whole text in brackets, and it holds a name that begins
    // right after "[" with a letter. An empty name, a leading digit or space, or a missing bracket
    // makes it no reference.
    EXPECT_TRUE(IsGroupReference("[staff]"));
    EXPECT_TRUE(IsGroupReference("[S]"));
    EXPECT_FALSE(IsGroupReference("[1st]"));
    EXPECT_FALSE(IsGroupReference("[]"));
    EXPECT_FALSE(IsGroupReference("[ staff]"));
    EXPECT_FALSE(IsGroupReference("staff]"));
    EXPECT_FALSE(IsGroupReference("[staff"));
}

TEST(AliasMatchingTest, ListsCaseAndEmptyTexts) {
    struct Case {
        const char* address;
        const char* aliases;
        bool match;
    };
    // Items are separated by ";" and trimmed, and they are compared case-blind as whole items, so
    // "jsmit" does not match "jsmith". Empty items and all-space texts never match. The loop tests
    // each row in both argument orders.
    const std::vector<Case> cases = {
        {"john", "John", true},
        {"  john ", "JOHN", true},
        {"jo", "john", false},
        {"john", "john;jsmith", true},
        {"JSMITH", "john; jsmith", true},
        {"jsmit", "john;jsmith", false}, // not a prefix
        {"john;x", "y;JOHN", true},
        {"x;y", "a;b;", false},
        {"", "john", false},
        {"john", "", false},
        {"  ", "  ", false},
        {"a;;b", "c;;d", false}, // empty items match nothing
        {";", ";", false},
        {"\xC9lise", "\xE9lise", true}, // Latin-1 letters ignore case too
    };
    for (const Case& c : cases) {
        // A null groups pointer means no group lookups: bracketed items are compared only as text.
        EXPECT_EQ(AliasMatches(c.address, c.aliases, nullptr), c.match)
            << "\"" << c.address << "\" vs \"" << c.aliases << "\"";
        EXPECT_EQ(AliasMatches(c.aliases, c.address, nullptr), c.match) << "swapped";
    }
}

TEST(AliasMatchingTest, GroupItemsOfTheAccount) {
    // [Staff] is defined with a capital letter, yet "[staff]" and "[STAFF]" reach it. [1st] is a
    // block in the file, but its name is no valid reference, so carl is never found through it.
    AccountGroups groups = AccountGroups::FromText("", "[Staff]\nalice\nbob\n\n[1st]\ncarl\n");
    EXPECT_TRUE(AliasMatches("Alice", "[staff]", &groups)); // the address arrives lower-cased
    EXPECT_TRUE(AliasMatches("x;BOB", "info;[STAFF]", &groups));
    EXPECT_FALSE(AliasMatches("alice", "[staff]", nullptr));  // groups not asked for
    EXPECT_FALSE(AliasMatches("carl", "[1st]", &groups));     // not a group reference
    EXPECT_FALSE(AliasMatches("[staff]", "alice", &groups));  // only the account's items expand
    EXPECT_TRUE(AliasMatches("[staff]", "[Staff]", &groups)); // equal items
}

} // namespace
} // namespace kestrova
