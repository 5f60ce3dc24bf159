/*
 * Tests how an installation finds its directories. It covers the comment rule for configuration
 * lines and the splitter for either line ending. It covers how path.cfg lines move the
 * configuration directory and set the web temp directory and server prefix, the TEMP/TMPDIR
 * fallback for the temporary directory, and the filling-in of empty or unterminated settings
 * directories. Each Installation is built on a scratch directory, so a test that wants a path.cfg
 * must write it before constructing the Installation.
 */
#include "TestSupport.h"
#include "store/install/Installation.h"
#include "store/settings/CommentRule.h"
#include "support/PathForm.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ScratchDir;
namespace F = SettingsOffset;

TEST(CommentRule, CutsCommentsAndKeepsDoubledMarkers) {
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"C:\\Mail\\config\\   # moved config", "C:\\Mail\\config\\"},
        {"# only a comment", ""},
        {"value #", "value"},
        {"a##b", "a#b"},
        {"a##b # comment", "a#b"},
        {"x // note", "x"},
        {"a///b", "a/b"},
        {"a /* block */ b", "a  b"},
        {"/* all */", ""},
        {"a /* open only", "a /* open only"},
        {"  spaced  ", "spaced"},
        {"", ""},
        {"#", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ApplyCommentRule(c.line), c.expected) << '"' << c.line << '"';
}

TEST(CommentRule, SplitsLinesOfEitherEnding) {
    // CRLF and LF both end a line, and a final line ending adds no empty element, so the second
    // case yields three lines rather than four.
    EXPECT_EQ(SplitTextLines("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SplitTextLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitTextLines("").empty());
}

class ResolvePathsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // The stored form already ends in a backslash, which is why the expectations append "config\\"
    // and the other names directly.
    std::string ProgramDir() const { return ToStoredPath(dir.Path()); }
};

TEST_F(ResolvePathsTest, WithoutPathCfgEverythingIsBelowTheProgramDirectory) {
    Installation inst(dir.Path());
    const InstallPaths& p = inst.Paths();
    EXPECT_EQ(p.ProgramDir, ProgramDir());
    EXPECT_EQ(p.InstallRoot, ProgramDir());
    EXPECT_EQ(p.ConfigDir, ProgramDir() + "config\\");
    EXPECT_EQ(p.ServerPrefix, "");
    EXPECT_EQ(inst.Settings().Text(F::TemporaryDirectory, 255), ProgramDir() + "temp\\");
    EXPECT_EQ(inst.Settings().Text(F::MailDirectory, 255), ProgramDir() + "mail\\");
    EXPECT_EQ(inst.Settings().Text(F::LogsDirectory, 255), ProgramDir() + "logs\\");
}

// Lines are taken by position. The first line is only a comment, reduces to empty, and so leaves
// the configuration directory at its default. The third gives the web temp directory, the fourth
// is trimmed and cut at "#" to give the server prefix, and the fifth is never read.
TEST_F(ResolvePathsTest, PathCfgLinesCountEvenWhenEmpty) {
    dir.Write("path.cfg", "// the configuration stays where it is\r\n"
                          "\r\n"
                          "D:\\web\\temp\\\r\n"
                          "  NODE1   # prefix of this server\r\n"
                          "ignored\r\n");
    Installation inst(dir.Path());
    EXPECT_EQ(inst.Paths().ConfigDir, ProgramDir() + "config\\");
    EXPECT_EQ(inst.Paths().WebTempDir, "D:\\web\\temp\\");
    EXPECT_EQ(inst.Paths().ServerPrefix, "NODE1");
    EXPECT_EQ(inst.Paths().MessageFilePrefix, "NODE1");
}

TEST_F(ResolvePathsTest, PathCfgMovesTheConfigurationDirectory) {
    // Forward slashes in the line come back as backslashes, and the trailing comment and spaces
    // are dropped.
    dir.Write("path.cfg", dir.Path() + "elsewhere/conf/    # moved\n");
    Installation inst(dir.Path());
    EXPECT_EQ(inst.Paths().ConfigDir, ToStoredPath(dir.Path()) + "elsewhere\\conf\\");
}

// Line one is 300 characters, line two holds NUL and 0xFF bytes, line three is empty and line four
// is 100000 characters, so none of them replaces a default.
TEST_F(ResolvePathsTest, GarbageAndOverlongLinesLeaveTheDefaults) {
    std::string garbage(300, 'x');
    garbage += "\n";
    garbage += std::string("\0\xff\x01\n", 4);
    garbage += "\n" + std::string(100000, 'y');
    dir.Write("path.cfg", garbage);
    Installation inst(dir.Path());
    EXPECT_EQ(inst.Paths().ConfigDir, ProgramDir() + "config\\");
    EXPECT_EQ(inst.Paths().ServerPrefix, "") << "an overlong fourth line is ignored";
}

TEST(TempDirTest, FollowsTempThenTmpdirThenTheProgramDirectory) {
    InstallPaths paths;
    paths.ProgramDir = "/opt\\kestrova\\";
    // The values are copied into strings at once, because setenv and unsetenv may invalidate the
    // pointers getenv returned.
    const char* oldTemp = std::getenv("TEMP");
    const char* oldTmpdir = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    const std::string savedTmpdir = oldTmpdir ? oldTmpdir : "";
    ::unsetenv("TEMP");
    ::unsetenv("TMPDIR");
    // With neither variable set, the program directory is used. After that, TMPDIR is used and
    // converted to stored form with a trailing backslash, and then TEMP takes precedence over
    // TMPDIR.
    EXPECT_EQ(TempDir(paths), "/opt\\kestrova\\");
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempDir(paths), "/var\\tmp\\");
    ::setenv("TEMP", "/scratch/", 1);
    EXPECT_EQ(TempDir(paths), "/scratch\\");
    // The old values are restored even when an EXPECT above failed, since EXPECT does not stop the
    // test, so later tests see the environment as it was.
    oldTemp ? ::setenv("TEMP", savedTemp.c_str(), 1) : ::unsetenv("TEMP");
    oldTmpdir ? ::setenv("TMPDIR", savedTmpdir.c_str(), 1) : ::unsetenv("TMPDIR");
}

TEST(CompleteSettingsPathsTest, FillsEmptyDirectoriesAndAddsBackslashes) {
    InstallPaths paths;
    paths.ProgramDir = "C:\\Kestrova\\";
    paths.ConfigDir = "C:\\Kestrova\\config\\";
    paths.ServerPrefix = " S1 ";
    TServerSettings s;
    s.SetText(F::TemporaryDirectory, 255, "");
    s.SetText(F::MailDirectory, 255, "D:\\mailstore");
    s.SetText(F::LogsDirectory, 255, "E:\\logs\\");
    s.SetText(F::ArchiveDirectory, 240, "");
    s.SetText(F::ServiceIDEdit, 2, "A ");
    CompleteSettingsPaths(paths, s);
    // InstallRoot is the configuration directory plus "..\\". Empty temp and archive fields are
    // filled below ProgramDir, and "D:\\mailstore" gains its backslash. The prefix joins the
    // trimmed server prefix and service ID: " S1 " and "A " give "S1A".
    EXPECT_EQ(paths.InstallRoot, "C:\\Kestrova\\config\\..\\");
    EXPECT_EQ(s.Text(F::TemporaryDirectory, 255), "C:\\Kestrova\\temp\\");
    EXPECT_EQ(s.Text(F::MailDirectory, 255), "D:\\mailstore\\");
    EXPECT_EQ(s.Text(F::LogsDirectory, 255), "E:\\logs\\");
    EXPECT_EQ(s.Text(F::ArchiveDirectory, 240), "C:\\Kestrova\\archive\\");
    EXPECT_EQ(paths.MessageFilePrefix, "S1A");

    // An archive directory at its full length stays cut to its field rather
    // than overrunning into the next one.
    s.SetText(F::ArchiveDirectory, 240, std::string(240, 'a'));
    // A 240-character archive text has no room for the added backslash, so it must stay at 240
    // characters.
    CompleteSettingsPaths(paths, s);
    EXPECT_EQ(s.Text(F::ArchiveDirectory, 240).size(), 240u);
    EXPECT_EQ(s.U8(F::ArchiveDirectory + 241), 0) << "byte after the field untouched";
}

} // namespace
} // namespace kestrova
