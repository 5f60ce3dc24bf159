// Writes onto a full disk (a small tmpfs, filled to a few bytes): a backup
// that does not fit fails and leaves no cut archive, and a change the change
// history cannot record fails its command (the change itself stays).

#include "TestSupport.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// A tmpfs of `size` bytes mounted on `dir` (made when missing), unmounted
// again at the end.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, std::size_t size) : dir_(dir) {
        fs::create_directories(dir_);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0,
                           ("size=" + std::to_string(size) + ",mode=0700").c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            (void)::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    // Fills the disk until at most `left` bytes are free.
    bool FillLeaving(std::size_t left) {
        struct statvfs st {};
        if (::statvfs(dir_.c_str(), &st) != 0)
            return false;
        const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        if (free <= left)
            return true;
        const int fd = ::open((dir_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const bool ok =
            ::fallocate(fd, 0, 0, static_cast<off_t>((free - left) / st.f_frsize * st.f_frsize)) ==
            0;
        ::close(fd);
        return ok;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(FullDiskCli, ABackupThatDoesNotFitFailsAndLeavesNoArchive) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    // Enough mail-free configuration that the archive takes more than 4 kB.
    std::string bulk;
    for (int i = 0; i < 4000; ++i)
        bulk += std::to_string(i * 7919 % 100003) + (i % 13 == 0 ? "\n" : ",");
    scratch.Write("demo/config/bulk.txt", bulk);
    const std::string disk = scratch.Path() + "disk";
    SmallDisk small(disk, 64 * 1024);
    ASSERT_TRUE(small.Mounted());
    ASSERT_TRUE(small.FillLeaving(4096));
    const RunResult made =
        RunAdmin(scratch, {"--install", install, "backup", "create", disk + "/cfg.mcb"});
    EXPECT_EQ(made.exitCode, 1) << made.out;
    EXPECT_FALSE(fs::exists(disk + "/cfg.mcb"));
    for (const auto& entry : fs::directory_iterator(disk))
        EXPECT_EQ(entry.path().filename(), ".filler") << "left behind: " << entry.path();
}

TEST(FullDiskCli, AChangeTheHistoryCannotRecordFailsItsCommand) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "settings", "set", "SMTPPortEdit=2600"})
                  .exitCode,
              0);
    // The journal moves onto a small disk that is then filled.
    const std::string history = install + "config/history";
    const std::string saved = scratch.Path() + "history-copy";
    fs::copy(history, saved, fs::copy_options::recursive);
    fs::remove_all(history);
    SmallDisk small(history, 256 * 1024);
    ASSERT_TRUE(small.Mounted());
    fs::copy(saved, history, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(small.FillLeaving(0));
    // An import of many accounts: its entry needs more than the slack of the
    // journal's last page.
    std::string rows = "Kind,Alias,Password\n";
    for (int i = 0; i < 300; ++i)
        rows += "user,bulk" + std::to_string(i) + ",pw-bulk-" + std::to_string(i) + "\n";
    const std::string csv = scratch.Write("bulk.csv", rows);
    const RunResult imported =
        RunAdmin(scratch, {"--install", install, "account", "import", "kestrova-demo.test", csv});
    EXPECT_EQ(imported.exitCode, 1);
    EXPECT_NE(imported.err.find("the change history could not record it"), std::string::npos)
        << imported.err;
}

} // namespace
} // namespace kestrova
