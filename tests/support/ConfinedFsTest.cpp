// Operations confined below a base directory, case by case over real
// symbolic links: links that leave the base are refused, links are never
// entered by a delete, protected entries stay. Every case runs with the
// kernel's openat2 and with the component-wise walk that stands in for it.

#include "support/ConfinedFs.h"

#include "TestSupport.h"
#include "support/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::ScratchDir;

// base/ holds file.txt, sub/inner.txt and links; outside/ (beside base)
// holds secret.txt, which no case may read, change or remove.
struct Tree {
    std::string base, outside;
};

Tree MakeTree(const ScratchDir& scratch, const std::string& name) {
    Tree t{scratch.Path() + name + "/base", scratch.Path() + name + "/outside"};
    fs::create_directories(t.base + "/sub");
    fs::create_directories(t.outside);
    scratch.Write(name + "/base/file.txt", "in");
    scratch.Write(name + "/base/sub/inner.txt", "inner");
    scratch.Write(name + "/outside/secret.txt", "secret");
    fs::create_directory_symlink(t.outside, t.base + "/link_out");
    fs::create_directory_symlink("../outside", t.base + "/link_rel_out");
    fs::create_symlink(t.outside + "/secret.txt", t.base + "/file_link_out");
    fs::create_directory_symlink("sub", t.base + "/link_in");
    fs::create_directory_symlink(".", t.base + "/loop");
    fs::create_directory_symlink(t.outside, t.base + "/sub/escape");
    return t;
}

enum class Op { Read, Write, Delete, DeleteTree, FreeName };

struct Case {
    const char* what;
    Op op;
    const char* path;
    int beneath;  // the result with openat2
    int fallback; // with the walk, which refuses every link on the way
    std::function<void(const Tree&)> check = {};
};

void OutsideIntact(const Tree& t) {
    EXPECT_EQ(ReadAll(t.outside + "/secret.txt"), "secret");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.outside), fs::directory_iterator{}), 1);
}

const Case kCases[] = {
    {"a file", Op::Read, "file.txt", 0, 0},
    {"through an absolute link out", Op::Read, "link_out/secret.txt", EXDEV, EXDEV},
    {"through a relative link out", Op::Read, "link_rel_out/secret.txt", EXDEV, EXDEV},
    {"a file link out", Op::Read, "file_link_out", EXDEV, EXDEV},
    {"through a link that stays", Op::Read, "link_in/inner.txt", 0, EXDEV},
    {"a climbing path", Op::Read, "sub/../../outside/secret.txt", EXDEV, EXDEV},
    {"a missing file", Op::Read, "nothing/here.txt", ENOENT, ENOENT},
    {"the base itself", Op::Read, "", EISDIR, EISDIR},
    {"new directories", Op::Write, "new/dir/file.txt", 0, 0,
     [](const Tree& t) {
         EXPECT_EQ(ReadAll(t.base + "/new/dir/file.txt"), "data");
     }},
    {"into a link out", Op::Write, "link_out/new.txt", EXDEV, EXDEV},
    {"below a link out", Op::Write, "link_out/deeper/new.txt", EXDEV, EXDEV},
    {"over a file link out", Op::Write, "file_link_out", 0, 0,
     [](const Tree& t) {
         // The link is replaced by the file; its target is not written.
         EXPECT_FALSE(fs::is_symlink(t.base + "/file_link_out"));
         EXPECT_EQ(ReadAll(t.base + "/file_link_out"), "data");
     }},
    {"over a directory", Op::Write, "sub", EISDIR, EISDIR},
    {"a file through a link out", Op::Delete, "link_out/secret.txt", EXDEV, EXDEV},
    {"a file link out", Op::Delete, "file_link_out", 0, 0,
     [](const Tree& t) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.base + "/file_link_out")));
     }},
    {"a directory", Op::Delete, "sub", EISDIR, EISDIR},
    {"a directory link out", Op::DeleteTree, "link_out", 0, 0,
     [](const Tree& t) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.base + "/link_out")));
     }},
    {"a loop to the base", Op::DeleteTree, "loop/", 0, 0,
     [](const Tree& t) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.base + "/loop")));
         EXPECT_EQ(ReadAll(t.base + "/file.txt"), "in");
         EXPECT_EQ(ReadAll(t.base + "/sub/inner.txt"), "inner");
     }},
    {"a tree holding a link out", Op::DeleteTree, "sub", 0, 0,
     [](const Tree& t) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.base + "/sub")));
     }},
    {"a tree through a link out", Op::DeleteTree, "link_rel_out/", 0, 0},
    {"a file", Op::DeleteTree, "file.txt", ENOTDIR, ENOTDIR},
    {"the base itself", Op::DeleteTree, "", EISDIR, EISDIR},
    {"a protected directory", Op::DeleteTree, "sub/keep", EPERM, EPERM,
     [](const Tree& t) {
         EXPECT_TRUE(fs::is_directory(t.base + "/sub/keep"));
     }},
    {"a tree above a protected one", Op::DeleteTree, "sub", EPERM, EPERM,
     [](const Tree& t) {
         EXPECT_TRUE(fs::is_directory(t.base + "/sub/keep"));
     }},
    {"a protected name", Op::Write, "sub/keep.log", EPERM, EPERM},
    {"a protected name", Op::Delete, "sub/keep.log", EPERM, EPERM,
     [](const Tree& t) {
         EXPECT_EQ(ReadAll(t.base + "/sub/keep.log"), "log");
     }},
    {"a free name", Op::FreeName, "sub", 0, 0},
    {"a free name behind a link out", Op::FreeName, "link_out", EXDEV, EXDEV},
};

TEST(ConfinedFs, SymbolicLinksNeverLeadOutOfTheBase) {
    ScratchDir scratch;
    int row = 0;
    for (const bool fallback : {false, true}) {
        ConfinedFs::UseFallbackForTesting(fallback);
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(fallback ? "walk: " : "openat2: ") + c.what + " (" + c.path +
                         ")");
            const Tree t = MakeTree(scratch, "t" + std::to_string(row++));
            ConfinedFs files(t.base);
            ASSERT_TRUE(files.IsOpen());
            if (std::string(c.what).starts_with("a protected") ||
                std::string(c.what).starts_with("a tree above")) {
                fs::create_directories(t.base + "/sub/keep");
                ASSERT_TRUE(WriteFileReplacing(t.base + "/sub/keep.log", "log"));
                files.ProtectWithParents(t.base + "/sub/keep");
                struct stat st {};
                ASSERT_EQ(::stat((t.base + "/sub").c_str(), &st), 0);
                files.ProtectName({st.st_dev, st.st_ino}, "keep.log");
            }
            int result = -1;
            std::string bytes;
            int32_t number = -1;
            switch (c.op) {
            case Op::Read:
                result = files.ReadFile(c.path, 1024, bytes);
                if (result == 0) {
                    EXPECT_TRUE(bytes == "in" || bytes == "inner") << bytes;
                }
                break;
            case Op::Write:
                result = files.WriteFileReplacing(c.path, "data");
                break;
            case Op::Delete:
                result = files.DeleteFile(c.path);
                break;
            case Op::DeleteTree:
                result = files.DeleteTree(c.path);
                break;
            case Op::FreeName:
                ASSERT_TRUE(WriteFileReplacing(t.base + "/sub/00000.x", "x"));
                result = files.FirstFreeName(
                    c.path, 0, 99999, [](int32_t n) { return "0000" + std::to_string(n) + ".x"; },
                    number);
                if (result == 0) {
                    EXPECT_EQ(number, 1);
                }
                break;
            }
            EXPECT_EQ(result, fallback ? c.fallback : c.beneath) << std::strerror(result);
            OutsideIntact(t);
            EXPECT_EQ(ReadAll(t.base + "/file.txt"), "in");
            if (c.check)
                c.check(t);
        }
    }
    ConfinedFs::UseFallbackForTesting(false);
}

// A tree this program lays out itself (a restore's staging tree) follows no
// link at all, not even one that stays below the base; a link named as the
// file to write is replaced, never written through.
TEST(ConfinedFs, NoLinksRefusesEveryLinkOnTheWay) {
    ScratchDir scratch;
    int row = 0;
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "walk" : "openat2");
        ConfinedFs::UseFallbackForTesting(fallback);
        const Tree t = MakeTree(scratch, "n" + std::to_string(row++));
        ConfinedFs files(t.base, ConfinedFs::Reach::NoLinks);
        std::string bytes;
        EXPECT_EQ(files.ReadFile("sub/inner.txt", 100, bytes), 0);
        EXPECT_EQ(files.ReadFile("link_in/inner.txt", 100, bytes), EXDEV);
        EXPECT_EQ(files.WriteFileReplacing("link_in/new.txt", "x"), EXDEV);
        EXPECT_EQ(files.WriteFileReplacing("link_in/deeper/new.txt", "x"), EXDEV);
        EXPECT_EQ(files.WriteFileReplacing("link_out/new.txt", "x"), EXDEV);
        EXPECT_FALSE(fs::exists(t.base + "/sub/new.txt"));
        EXPECT_FALSE(fs::exists(t.base + "/sub/deeper"));
        EXPECT_EQ(files.WriteFileReplacing("file_link_out", "x"), 0);
        EXPECT_FALSE(fs::is_symlink(t.base + "/file_link_out"));
        EXPECT_EQ(ReadAll(t.base + "/file_link_out"), "x");
        EXPECT_EQ(files.WriteFileReplacing("sub/made/new.txt", "y"), 0);
        EXPECT_EQ(ReadAll(t.base + "/sub/made/new.txt"), "y");
        OutsideIntact(t);
    }
    ConfinedFs::UseFallbackForTesting(false);
}

TEST(ConfinedFs, AnywhereFollowsLinksButDeletesNeverGoThroughThem) {
    ScratchDir scratch;
    const Tree t = MakeTree(scratch, "any");
    ConfinedFs files("/", ConfinedFs::Reach::Anywhere);
    const std::string base = fs::path(t.base).relative_path().string();
    std::string bytes;
    EXPECT_EQ(files.ReadFile(base + "/link_out/secret.txt", 100, bytes), 0);
    EXPECT_EQ(bytes, "secret");
    EXPECT_EQ(files.DeleteTree(base + "/loop"), 0);
    EXPECT_EQ(files.DeleteTree(base + "/sub"), 0);
    EXPECT_EQ(ReadAll(t.base + "/file.txt"), "in");
    OutsideIntact(t);

    // The file-system helper: a link to a directory is not a tree.
    fs::create_directory_symlink(t.outside, t.base + "/again");
    EXPECT_FALSE(DeleteTree(t.base + "/again"));
    fs::create_directories(t.base + "/tree/deeper");
    fs::create_directory_symlink(t.outside, t.base + "/tree/deeper/out");
    EXPECT_TRUE(DeleteTree(t.base + "/tree/"));
    EXPECT_FALSE(fs::exists(t.base + "/tree"));
    OutsideIntact(t);
}

// With programs protected, code below the base (a file with an execute bit,
// a link to one, a library or program by its name) is neither written,
// replaced, renamed nor removed, and every file written gets the fixed mode
// whatever the file it replaces had.
TEST(ConfinedFs, ProtectedProgramsStayAndWrittenFilesGetTheFixedMode) {
    ScratchDir scratch;
    const std::string base = scratch.Path() + "programs";
    fs::create_directories(base + "/bin");
    const auto make = [&](const std::string& name, mode_t mode) {
        const std::string path = scratch.Write("programs/" + name, "code " + name);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    make("bin/smtp", 0755);
    make("setuid", 04755);
    make("owner-only-x", 0700);
    make("libx.so", 0644);
    make("libx.so.1.2", 0644);
    make("OLD.DLL", 0644);
    make("Tool.Exe", 0600);
    make("data.dat", 06644); // setuid and setgid, but no execute bit
    make("notes.txt", 0644);
    fs::create_symlink("bin/smtp", base + "/smtp-link");
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "component walk" : "openat2");
        ConfinedFs::UseFallbackForTesting(fallback);
        ConfinedFs files(base);
        files.ProtectPrograms();
        files.SetWriteMode(06700); // asked for: only the read and write bits are given
        for (const char* name : {"bin/smtp", "setuid", "owner-only-x", "libx.so", "libx.so.1.2",
                                 "OLD.DLL", "Tool.Exe", "smtp-link", "new.so", "NEW.dll",
                                 "fresh.exe", "libnew.so.3"}) {
            SCOPED_TRACE(name);
            const std::string before = ReadAll(base + "/" + name);
            EXPECT_EQ(files.WriteFileReplacing(name, "planted"), EPERM);
            // (A name that is not there has nothing to delete.)
            EXPECT_EQ(files.DeleteFile(name), before.empty() ? ENOENT : EPERM);
            EXPECT_EQ(files.Rename(name, std::string(name) + ".moved"), EPERM);
            EXPECT_EQ(ReadAll(base + "/" + name), before);
        }
        // Nothing is renamed onto a program's name either.
        EXPECT_EQ(files.Rename("notes.txt", "libz.so"), EPERM);
        // A tree delete leaves the programs in it.
        EXPECT_NE(files.DeleteTree("bin"), 0);
        EXPECT_EQ(ReadAll(base + "/bin/smtp"), "code bin/smtp");
        // Data files are written, 0600 whatever they were.
        for (const char* name : {"data.dat", "notes.txt", "sub/new.txt"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(files.WriteFileReplacing(name, "data"), 0);
            struct stat st {};
            ASSERT_EQ(::stat((base + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(ReadAll(base + "/" + name), "data");
        }
        EXPECT_EQ(::chmod((base + "/data.dat").c_str(), 06644), 0);
    }
    ConfinedFs::UseFallbackForTesting(false);
    // The names taken for code, and some that are not.
    for (const char* name : {"a.so", "A.SO", "b.so.1", "b.so.10.2", "c.exe", "d.DLL"})
        EXPECT_TRUE(IsCodeFileName(name)) << name;
    for (const char* name : {"so", "a.sox", "a.so.x", "notes.so.txt", "a.exe.txt", "dll"})
        EXPECT_FALSE(IsCodeFileName(name)) << name;
}

// Without a fixed mode a replaced file keeps its mode, as the local writers
// of the installation expect.
TEST(ConfinedFs, WithoutAFixedModeTheOldModeStays) {
    ScratchDir scratch;
    const std::string path = scratch.Write("keep/file.txt", "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ConfinedFs files(scratch.Path() + "keep");
    ASSERT_EQ(files.WriteFileReplacing("file.txt", "new"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

} // namespace
} // namespace kestrova
