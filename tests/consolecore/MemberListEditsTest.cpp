// The member list editor's model: which lines are members, what may be added,
// and the save that applies the edits to the list file as it is then, keeping
// every byte it was not asked to change. Expected files are written out by
// hand.

#include "consolecore/MemberListEdits.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Members = std::vector<std::string>;

// Lowercases ASCII letters only, so bytes such as the Latin-1 é in the removal case pass through
// unchanged when addresses are compared.
std::string Lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

TEST(MemberListEdits, MembersAreTheLinesThatAreNeitherBlankNorComments) {
    MemberListEdits edits;
    // CRLF and LF lines may mix. Blank lines and lines starting with "#" or "//" are skipped.
    // Members are trimmed but keep their display name and ";" parts.
    edits.Load("# staff\r\n  ann@a.test \r\n\r\n// old\r\nBob <bob@a.test>;Bob;Sales\nzoe@b.test");
    EXPECT_EQ(edits.Members(), (Members{"ann@a.test", "Bob <bob@a.test>;Bob;Sales", "zoe@b.test"}));
    EXPECT_EQ(edits.Count(), 3u);
    EXPECT_TRUE(edits.Contains("BOB@a.test"));
    EXPECT_FALSE(edits.Contains("staff"));
    EXPECT_FALSE(edits.HasEdits());
    // The address is the text inside angle brackets when there are any. Otherwise it is the
    // trimmed text before the first ';'.
    EXPECT_EQ(MemberAddress("Bob <bob@a.test>;Bob;Sales"), "bob@a.test");
    EXPECT_EQ(MemberAddress(" carl@a.test;Carl"), "carl@a.test");
}

TEST(MemberListEdits, OnlyAddressesThatAreNotMembersYetAreAdded) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // Refused: an existing member in any case, empty or blank text, a missing local part or
    // domain, a doubled '@', whitespace or line breaks inside, and text in comment form.
    const Case cases[] = {
        {"new@a.test", true},
        {"  spaced@a.test  ", true},
        {"Nina <nina@a.test>;Nina", true},
        {"ANN@A.TEST", false}, // a member already, whatever its case
        {"", false},
        {"   ", false},
        {"no-at-sign", false},
        {"@a.test", false},
        {"x@", false},
        {"two@@a.test", false},
        {"with space@a.test", false},
        {"# x@a.test", false},
        {"// x@a.test", false},
        {"tab\t@a.test", false},
        {"line\nbreak@a.test", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemberListEdits edits;
        // Every case starts from a fresh editor holding one member. Count is therefore 1 after a
        // refusal and 2 after an acceptance.
        edits.Load("ann@a.test\r\n");
        const Status added = edits.Add(c.text);
        EXPECT_EQ(added.ok(), c.accepted) << added.message();
        EXPECT_EQ(edits.Count(), c.accepted ? 2u : 1u);
        EXPECT_EQ(edits.HasEdits(), c.accepted);
        if (!c.accepted) {
            // A refusal must always carry a message for the user.
            EXPECT_FALSE(added.message().empty());
        }
    }
}

TEST(MemberListEdits, TheSaveChangesOnlyTheLinesOfTheEdits) {
    struct Case {
        const char* name;
        const char* read;    // the file when the editor read it
        const char* current; // the file at the save
        std::vector<std::string> add;
        std::vector<std::string> remove; // addresses, removed after the additions
        const char* written;
    };
    // The edits are applied to the file as it is at the save, not as it was read. A new line takes
    // the file's existing line end; an empty file, or one whose only line lacks an end, gets CRLF.
    // A removal deletes just its line. A join made since the read stays. An addition already
    // present is not doubled. An addition then removed writes nothing.
    const Case cases[] = {
        {"an addition to an empty file", "", "", {"a@x.test"}, {}, "a@x.test\r\n"},
        {"an addition keeps the file's LF ends", "a@x.test\nb@x.test\n",
         "a@x.test\nb@x.test\n", {"c@x.test"}, {}, "a@x.test\nb@x.test\nc@x.test\n"},
        {"a last line without its end gets one", "a@x.test", "a@x.test", {"c@x.test"}, {},
         "a@x.test\r\nc@x.test\r\n"},
        {"a removal takes its line and nothing else",
         "# list\r\n  a@x.test ;A\r\n\r\nb@x.test\r\n\xE9t\xE9@x.test\r\n",
         "# list\r\n  a@x.test ;A\r\n\r\nb@x.test\r\n\xE9t\xE9@x.test\r\n", {}, {"B@X.TEST"},
         "# list\r\n  a@x.test ;A\r\n\r\n\xE9t\xE9@x.test\r\n"},
        {"a removal of the last line without an end", "a@x.test\r\nb@x.test", "a@x.test\r\nb@x.test",
         {}, {"b@x.test"}, "a@x.test\r\n"},
        {"the server's join since the read stays", "a@x.test\r\n", "a@x.test\r\njoined@x.test\r\n",
         {"c@x.test"}, {"a@x.test"}, "joined@x.test\r\nc@x.test\r\n"},
        {"an addition the server made meanwhile is not doubled", "a@x.test\r\n",
         "a@x.test\r\nc@x.test\r\n", {"C@x.test"}, {}, "a@x.test\r\nc@x.test\r\n"},
        {"a member the server removed meanwhile stays removed", "a@x.test\r\nb@x.test\r\n",
         "a@x.test\r\n", {}, {"b@x.test"}, "a@x.test\r\n"},
        {"added then removed writes nothing", "a@x.test\r\n", "a@x.test\r\n", {"c@x.test"},
         {"c@x.test"}, "a@x.test\r\n"},
        {"a comment naming the address is no member", "# b@x.test\r\nb@x.test\r\n",
         "# b@x.test\r\nb@x.test\r\n", {}, {"b@x.test"}, "# b@x.test\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemberListEdits edits;
        edits.Load(c.read);
        for (const std::string& a : c.add)
            ASSERT_TRUE(edits.Add(a).ok()) << a;
        for (const std::string& r : c.remove) {
            // The shown member of that address, whatever its case.
            std::size_t index = edits.Count();
            for (std::size_t i = 0; i < edits.Count(); ++i) {
                if (Lower(MemberAddress(edits.Members()[i])) == Lower(r))
                    index = i;
            }
            ASSERT_TRUE(edits.Remove(index)) << r;
            EXPECT_FALSE(edits.Contains(r));
        }
        // ApplyTo receives the current file, so the cases that differ from the read test merging
        // with changes made meanwhile.
        EXPECT_EQ(edits.ApplyTo(c.current), std::string(c.written));
    }
}

TEST(MemberListEdits, ImportAddsEveryNewAddressAndSaysWhatItRefused) {
    MemberListEdits edits;
    edits.Load("ann@a.test\r\n");
    const auto report = edits.Import("# exported\nbob@a.test\n\nANN@a.test\nnot an address\n"
                                     "carl@a.test\r\nbob@a.test\nlast@a.test");
    EXPECT_EQ(report.added, 3u);
    EXPECT_EQ(report.alreadyMembers, 2u);
    ASSERT_EQ(report.refused.size(), 1u);
    EXPECT_EQ(report.refused[0].rfind("line 5: ", 0), 0u) << report.refused[0];
    EXPECT_EQ(edits.Members(), (Members{"ann@a.test", "bob@a.test", "carl@a.test", "last@a.test"}));
    // The three additions take CRLF, following the current file's line end.
    EXPECT_EQ(edits.ApplyTo("ann@a.test\r\n"),
              "ann@a.test\r\nbob@a.test\r\ncarl@a.test\r\nlast@a.test\r\n");
}

} // namespace
} // namespace kestrova
