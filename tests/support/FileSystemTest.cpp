/*
 * Checks the path helpers that turn host paths into the stored form, where every slash but a
 * leading one becomes a backslash, and back again. It also checks the file helpers built on them:
 * creating and deleting directory trees, reading sizes and packed DOS stamps, reading only regular
 * files without blocking, and replacing files whole with a mode from ReplacementFileMode. Each
 * test works in its own ScratchDir, builds the files or special objects it needs, and checks both
 * the returned value and what is left on disk.
 */
#include "support/FileSystem.h"

#include "TestSupport.h"
#include "support/PathForm.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrova {
namespace {

using test::ReadAll;
using test::ScratchDir;

// Each case is checked in both directions, so on these inputs the two conversions undo each other;
// an empty path stays empty and a lone root slash is left as it is.
TEST(PathForm, ConvertsBetweenHostAndStoredForms) {
    struct Case {
        const char* host;
        const char* stored;
    } cases[] = {
        {"/srv/kestrova/config/", "/srv\\kestrova\\config\\"},
        {"config/settings.cfg", "config\\settings.cfg"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToStoredPath(c.host), c.stored) << c.host;
        EXPECT_EQ(ToHostPath(c.stored), c.host) << c.stored;
    }
    // A path of the suite's own machines keeps its drive when brought here.
    EXPECT_EQ(ToHostPath("C:\\Kestrova\\mail\\"), "C:/Kestrova/mail/");
}

// A drive letter, a leading double backslash and a leading forward slash count as absolute, but a
// single leading backslash does not.
TEST(PathForm, AbsolutePathsAndBackslashes) {
    EXPECT_TRUE(IsAbsoluteStoredPath("C:\\mail\\"));
    EXPECT_TRUE(IsAbsoluteStoredPath("\\\\server\\share\\"));
    EXPECT_TRUE(IsAbsoluteStoredPath("/srv\\mail\\"));
    EXPECT_FALSE(IsAbsoluteStoredPath("mail\\"));
    EXPECT_FALSE(IsAbsoluteStoredPath("\\mail\\"));

    EXPECT_EQ(IncludeBackslash("C:\\mail"), "C:\\mail\\");
    EXPECT_EQ(IncludeBackslash("C:\\mail\\"), "C:\\mail\\");
    EXPECT_EQ(IncludeBackslash("C:\\mail\\", false), "C:\\mail");
    // With the third argument true, the forward slashes after the root are turned into backslashes
    // as well.
    EXPECT_EQ(IncludeBackslash("/srv/mail", true, true), "/srv\\mail\\");
    EXPECT_EQ(ResolveStoredPath("/srv\\k\\config\\", "lists\\a.dat"),
              "/srv\\k\\config\\lists\\a.dat");
    // An absolute path given as the second argument replaces the base instead of being appended to
    // it.
    EXPECT_EQ(ResolveStoredPath("/srv\\k\\config\\", "D:\\a.dat"), "D:\\a.dat");
}

// ForceDirectories is given the stored form here and a host path further down, while
// DirectoryExists, PathExists and DeleteTree take host paths.
TEST(FileSystem, ForceDirectoriesAndDeleteTree) {
    ScratchDir dir;
    const std::string nested = ToStoredPath(dir.Path()) + "a\\b\\c\\";
    EXPECT_TRUE(ForceDirectories(nested));
    EXPECT_TRUE(DirectoryExists(dir.Path() + "a/b/c"));
    EXPECT_TRUE(ForceDirectories(nested)); // already there
    EXPECT_FALSE(ForceDirectories("ab"));  // too short to be created
    dir.Write("a/b/file.txt", "x");
    dir.Write("a/b/c/deeper.txt", "y");
    EXPECT_TRUE(DeleteTree(dir.Path() + "a"));
    EXPECT_FALSE(PathExists(dir.Path() + "a"));
    // Deleting a tree that is no longer there reports failure.
    EXPECT_FALSE(DeleteTree(dir.Path() + "a"));
}

TEST(FileSystem, StampsAndSizes) {
    ScratchDir dir;
    const std::string file = dir.Write("f.bin", std::string(1234, 'x'));
    EXPECT_EQ(FileSizeOf(file), 1234);
    EXPECT_NE(FileStamp(file), 0);
    // For a missing file both the stamp and the size read as 0, so a stamp of 0 also means there
    // is no file.
    EXPECT_EQ(FileStamp(dir.Path() + "missing"), 0);
    EXPECT_EQ(FileSizeOf(dir.Path() + "missing"), 0);

    // A stamp is a packed DOS date and time: a file dated 2024-03-05 14:30:10
    // local time reads as that date and time.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean 2024 and March.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 30;
    t.tm_sec = 10;
    // A value of -1 lets mktime decide whether daylight saving applies, so the local time set here
    // reads back unchanged.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const uint32_t stamp = static_cast<uint32_t>(FileStamp(file));
    // In the high word, the years since 1980 start at bit 9 (44 << 9), the month at bit 5, and the
    // day fills the low five bits.
    EXPECT_EQ(stamp >> 16, ((2024u - 1980u) << 9) | (3u << 5) | 5u);
    // In the low word, the hour starts at bit 11 and the minute at bit 5, and the seconds are
    // halved into the low bits, so 10 seconds are stored as 5.
    EXPECT_EQ(stamp & 0xFFFF, (14u << 11) | (30u << 5) | 5u);
}

TEST(FileSystem, ReadFileBytesRefusesWhatIsNotAFile) {
    ScratchDir dir;
    dir.Write("f.bin", "abcdef");
    // The second argument caps how many bytes are read: 4 gives the prefix, and 100 gives all six
    // bytes of the file.
    EXPECT_EQ(ReadFileBytes(dir.Path() + "f.bin", 4), "abcd");
    EXPECT_EQ(ReadFileBytes(dir.Path() + "f.bin", 100), "abcdef");
    EXPECT_FALSE(ReadFileBytes(dir.Path() + "missing", 10));
    EXPECT_FALSE(ReadFileBytes(dir.Path(), 10));
}

// Whatever sits at the path, a read never waits: a named pipe without a
// writer, a socket or a device is refused at once and never read.
TEST(FileSystem, ReadsNeverWaitOnWhatIsNotARegularFile) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir.Path() + "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.Path() + "sock";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_symlink("/dev/zero", dir.Path() + "device");
    std::filesystem::create_symlink(dir.Path() + "pipe", dir.Path() + "link-to-pipe");
    dir.Write("file", "bytes");
    std::filesystem::create_symlink(dir.Path() + "file", dir.Path() + "link-to-file");
    struct Case {
        const char* name;
        int error;
        const char* message;
    };
    // Pipes, whether named directly or through a link, and a device reached through a link give
    // EINVAL. The socket gives ENXIO and the directory itself (the empty name) gives EISDIR, while
    // a link to a regular file reads like the file.
    for (const Case& c :
         {Case{"pipe", EINVAL, " is not a regular file"},
          Case{"link-to-pipe", EINVAL, " is not a regular file"},
          Case{"device", EINVAL, " is not a regular file"}, Case{"sock", ENXIO, "cannot read "},
          Case{"", EISDIR, " is not a regular file"}, Case{"missing", ENOENT, "cannot read "},
          Case{"file", 0, ""}, Case{"link-to-file", 0, ""}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + c.name;
        // The buffer is seeded so the test proves that ReadRegularFile empties it when the read
        // fails.
        std::string bytes = "stale";
        EXPECT_EQ(ReadRegularFile(path, 100, bytes), c.error);
        EXPECT_EQ(bytes, c.error == 0 ? "bytes" : "");
        EXPECT_EQ(ReadFileBytes(path, 100).has_value(), c.error == 0);
        const int fd = OpenRegularFile(path);
        // OpenRegularFile returns a descriptor, or the error number negated.
        EXPECT_EQ(fd < 0 ? -fd : 0, c.error);
        if (fd >= 0) {
            // A descriptor that is handed back has O_NONBLOCK clear.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        } else {
            // The message names the problem: "cannot read" for the socket and the missing file,
            // "is not a regular file" for the others.
            EXPECT_NE(FileReadProblem(path, -fd).find(c.message), std::string::npos)
                << FileReadProblem(path, -fd);
        }
    }
    ::close(sock);
}

// Sets the process's umask for the scope of a test.
class ScopedUmask {
public:
    // umask returns the previous mask, which is kept so the destructor can put it back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    // lstat reports a link's own mode; 0xFFFF means there is nothing at the path, since a value
    // masked with 07777 can never reach it.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

TEST(FileSystem, NewFilesAndDirectoriesAreTheOwnersWhateverTheUmask) {
    ScratchDir dir;
    // With the mask at 0, any mode narrower than 0666 or 0777 must come from the code rather than
    // from the mask.
    const ScopedUmask open(0);
    ASSERT_TRUE(WriteFileReplacing(dir.Path() + "fresh.cfg", "x"));
    EXPECT_EQ(ModeOf(dir.Path() + "fresh.cfg"), 0600u);
    ASSERT_TRUE(ForceDirectories(dir.Path() + "a/b/c/"));
    for (const char* made : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(ModeOf(dir.Path() + made), 0700u) << made;
    // A directory that is there keeps its mode.
    ASSERT_EQ(::chmod((dir.Path() + "a").c_str(), 0750), 0);
    ASSERT_TRUE(ForceDirectories(dir.Path() + "a/d"));
    EXPECT_EQ(ModeOf(dir.Path() + "a"), 0750u);
}

TEST(FileSystem, AReplacementNeverWidensAModeNorKeepsExecuteBits) {
    struct Case {
        const char* name;
        mode_t old;
        unsigned kept;
    };
    // Execute, setuid and setgid bits are dropped (02775 becomes 0664), and the three named files
    // become 0600 whatever their old mode.
    const Case cases[] = {
        {"data.cfg", 0644, 0644},      // what the server reads stays readable
        {"data.cfg", 0400, 0400},      // narrower stays narrower
        {"program", 04755, 0644},      // never setuid, never executable
        {"script.sh", 02775, 0664},    // nor setgid
        {"users.cfg", 0644, 0600},     // passwords: the owner's alone
        {"Settings.CFG", 0660, 0600},  // whatever the letter case
        {"remote.cfg", 0400, 0400},
        {"odbc.ini", 0666, 0600},
    };
    ScratchDir dir;
    const ScopedUmask open(0);
    for (const Case& c : cases) {
        const std::string file = dir.Write(c.name, "old");
        ASSERT_EQ(::chmod(file.c_str(), c.old), 0);
        ASSERT_TRUE(WriteFileReplacing(file, "new")) << c.name;
        EXPECT_EQ(ModeOf(file), c.kept) << c.name << " was " << std::oct << c.old;
        // Given the same old mode, the direct computation agrees with the mode the write produced.
        EXPECT_EQ(ReplacementFileMode(file, true, c.old), c.kept) << c.name;
        ::unlink(file.c_str());
    }
    // With false as the second argument and 0777 as the old mode, users.cfg still gets 0600.
    EXPECT_EQ(ReplacementFileMode("x/users.cfg", false, 0777), 0600u);
}

TEST(FileSystem, WriteFileReplacingIsAllOrNothing) {
    ScratchDir dir;
    const std::string file = dir.Write("data.cfg", "old contents");
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(WriteFileReplacing(file, "new"));
    EXPECT_EQ(ReadAll(file), "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "permissions of the old file are kept";

    // A target that cannot be replaced (a directory) leaves everything as it was.
    std::filesystem::create_directory(dir.Path() + "blocked");
    // A directory at the target makes the write fail, and the directory survives.
    EXPECT_FALSE(WriteFileReplacing(dir.Path() + "blocked", "x"));
    EXPECT_TRUE(DirectoryExists(dir.Path() + "blocked"));
    EXPECT_FALSE(WriteFileReplacing(dir.Path() + "no/such/dir/file", "x"));
    // After both failed writes, no entry whose name contains ".tmp" is left in the directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos)
            << "temporary file left behind: " << entry.path();
}

} // namespace
} // namespace kestrova
