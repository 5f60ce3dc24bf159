// The schedule files, the task list and the watchdog's files on disk: read
// and written through the installation's files locally and through a
// kestrova-controld process, with the sizes the server rejects and a write
// that fails.

#include "policy/schedule/ScheduleFiles.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/TaskSchedule.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/DirectoryLock.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Builds a block with one new item; if Add refuses it, EXPECT_TRUE records the failure but the
// block is still returned. The tests take its bytes as 284 long, since the short cases below cut
// it to 283.
TScheduleBlock OneItemBlock() {
    TScheduleBlock block;
    EXPECT_TRUE(block.Add(TScheduleItem::NewItem()));
    return block;
}

class ScheduleFiles : public ::testing::Test {
protected:
    // Each test gets its own demo installation named "inst" in a fresh scratch directory; a failed
    // ASSERT here ends SetUp, and gtest then skips the test body.
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "inst");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        LocalStore store(*installation_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        // config_ is joined to bare file names by plain string concatenation, so the tests depend
        // on it ending in a separator.
        config_ = ToHostPath(installation_->Paths().ConfigDir);
    }
    const InstallPaths& Paths() const { return installation_->Paths(); }

    test::ScratchDir scratch_;
    std::string dir_;
    std::string config_;
    std::unique_ptr<Installation> installation_;
    // Every local read, write and lock in these tests goes through files_.
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
};

TEST_F(ScheduleFiles, SizesOtherThanOneBlockOpenEmptyAndOkWritesOneBlock) {
    const std::string block = OneItemBlock().ToBytes();
    struct Case {
        ScheduleFile file;
        std::string onDisk;
        bool readsAsBlock;
    };
    // Each case writes raw bytes as the file, reads it and writes it back. On schedule.cfg only
    // exactly one block reads as that block: one byte short or one byte over reads as the empty
    // block. On etrnsch.cfg the 568-byte two-block file still reads as its first block.
    const Case cases[] = {
        {ScheduleFile::Global, block, true},
        {ScheduleFile::Global, block.substr(0, 283), false},
        {ScheduleFile::Global, block + "x", false},
        {ScheduleFile::Etrn, block, true},
        {ScheduleFile::Etrn, block.substr(0, 283), false},
        // etrnsch.cfg is a file of records: the first one is the block.
        {ScheduleFile::Etrn, block + block, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ScheduleFileName(c.file)) + " of " +
                     std::to_string(c.onDisk.size()));
        const std::string path = config_ + std::string(ScheduleFileName(c.file));
        // scratch_ takes paths relative to its root, so the config directory has to lie inside the
        // scratch directory.
        scratch_.Write(fs::relative(path, scratch_.Path()).string(), c.onDisk);
        auto read = ReadScheduleFile(files_, Paths(), c.file);
        ASSERT_TRUE(read.ok()) << read.message();
        // An empty block serializes as 284 zero bytes; the bad sizes open as that block rather
        // than failing.
        EXPECT_EQ(read->ToBytes(), c.readsAsBlock ? block : std::string(284, '\0'));
        ASSERT_TRUE(WriteScheduleFile(files_, Paths(), c.file, *read).ok());
        // The write leaves exactly one block, so the 568-byte etrnsch.cfg shrinks to 284 bytes.
        EXPECT_EQ(test::ReadAll(path).size(), 284u);
    }
    // A missing schedule.cfg is not an error: it reads as a block with no items.
    fs::remove(config_ + "schedule.cfg");
    auto missing = ReadScheduleFile(files_, Paths(), ScheduleFile::Global);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->ItemCount(), 0);
}

TEST_F(ScheduleFiles, AFailedWriteIsReportedAndLeavesTheOldFile) {
    // A directory in the place of the file: it cannot be replaced.
    fs::create_directories(config_ + "schedule.cfg/inside");
    // The directory in its way cannot be replaced, so the write has to fail, the status must name
    // the file, and the directory with its contents must survive.
    const Status written = WriteScheduleFile(files_, Paths(), ScheduleFile::Global, OneItemBlock());
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.message().find("schedule.cfg"), std::string::npos) << written.message();
    EXPECT_TRUE(fs::is_directory(config_ + "schedule.cfg/inside"));
}

TEST_F(ScheduleFiles, AWriteNeverGoesThroughASymbolicLink) {
    const std::string outside = scratch_.Write("outside/precious.dat", "keep me");
    for (const char* name : {"schedule.cfg", "taskschedule.dat"}) {
        SCOPED_TRACE(name);
        const std::string path = config_ + name;
        // create_symlink reports an error when the path already exists, so the demo file is
        // removed first.
        fs::remove(path);
        fs::create_symlink(outside, path);
        // Both writers are checked: the link itself is replaced by a regular file with content,
        // and the file it pointed to still reads "keep me".
        const Status written =
            std::string_view(name) == "schedule.cfg"
                ? WriteScheduleFile(files_, Paths(), ScheduleFile::Global, OneItemBlock())
                : WriteTaskSchedule(files_, Paths(), ScheduleListText("x|y,,0,"));
        ASSERT_TRUE(written.ok()) << written.message();
        EXPECT_EQ(test::ReadAll(outside), "keep me");
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_FALSE(test::ReadAll(path).empty());
    }
}

TEST_F(ScheduleFiles, TheLockIsTakenForLocalEdits) {
    DirectoryLock lock;
    // A local edit takes the directory lock and leaves its lock file in the config directory.
    ASSERT_TRUE(LockForEdit(files_, Paths(), lock).ok());
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(fs::exists(config_ + std::string(DirectoryLockFileName)));
}

// The same files written on one machine and read on the other, through a
// Control service on loopback.
TEST_F(ScheduleFiles, FilesTravelBothWaysThroughTheControlService) {
    // A second installation, "served", is the one the daemon serves; the login delay is 0 so the
    // test never waits on it.
    const std::string served = test::MakeDemoInstallation(scratch_, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    remote::RemoteFiles remoteFiles(*installation_, link);
    // The remote calls below are given the local installation's Paths(), yet the test expects them
    // to land in the served installation, read back through servedPaths.
    remote::RemoteConfigFiles remote(remoteFiles);
    Installation servedInstallation(served);
    LocalStore servedStore(servedInstallation);
    ASSERT_TRUE(servedStore.LoadSettingsRecord());
    const InstallPaths& servedPaths = servedInstallation.Paths();

    const TScheduleBlock block = OneItemBlock();
    // Written through the service and read straight from the served files, the bytes must match.
    ASSERT_TRUE(WriteScheduleFile(remote, Paths(), ScheduleFile::Etrn, block).ok());
    auto onServer = ReadScheduleFile(files_, servedPaths, ScheduleFile::Etrn);
    ASSERT_TRUE(onServer.ok());
    EXPECT_EQ(onServer->ToBytes(), block.ToBytes());

    ScheduleListText tasks;
    TaskLine task;
    task.program = "/usr/bin/true";
    task.schedule = block;
    tasks.Append(task.Format());
    // The other way: written locally into the served installation, then read through the service
    // as the same text.
    ASSERT_TRUE(WriteTaskSchedule(files_, servedPaths, tasks).ok());
    auto readRemotely = ReadTaskSchedule(remote, Paths());
    ASSERT_TRUE(readRemotely.ok()) << readRemotely.message();
    EXPECT_EQ(readRemotely->Text(), tasks.Text());

    // The watchdog spans two files: remoteservers.cfg gets the block's bytes and remoteservers.dat
    // one line per server.
    TRemoteServerBlock watchdog;
    watchdog.SetActive(true);
    watchdog.SetSchedule(block);
    ScheduleListText servers;
    WatchedServer w;
    w.server = "a b:c/d";
    servers.Append(w.Format());
    ASSERT_TRUE(WriteRemoteServerWatchdog(remote, Paths(), watchdog, servers).ok());
    EXPECT_EQ(test::ReadAll(ToHostPath(servedPaths.ConfigFile("remoteservers.cfg"))),
              watchdog.ToBytes());
    // The server name is stored encoded: "a b:c/d" becomes "a%20b%3Ac/d", with space and colon
    // escaped and the slash kept, followed by ":80", four empty fields and CRLF.
    EXPECT_EQ(test::ReadAll(ToHostPath(servedPaths.ConfigFile("remoteservers.dat"))),
              "a%20b%3Ac/d:80,,,,\r\n");
    auto blockBack = ReadRemoteServerBlock(remote, Paths());
    ASSERT_TRUE(blockBack.ok());
    EXPECT_EQ(blockBack->ToBytes(), watchdog.ToBytes());
    link.CloseLink();
}

} // namespace
} // namespace kestrova
