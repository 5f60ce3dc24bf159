// The console's manual backup and restore, locally and through a Control
// service: the archive, the messages, and the question before a large
// remote download.

#include "console/main/ConsoleBackup.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteSession.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova {
namespace {

class ConsoleBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        local_ = test::MakeDemoInstallation(scratch_, "local");
        ASSERT_FALSE(local_.empty());
        installation_ = std::make_unique<Installation>(local_);
        ASSERT_TRUE(LocalStore(*installation_).LoadSettingsRecord());
    }
    ConsoleBackupTarget Local() { return {installation_.get(), nullptr, &notifier_}; }

    test::ScratchDir scratch_;
    std::string local_;
    std::unique_ptr<Installation> installation_;
    ScriptedNotifier notifier_;
};

TEST_F(ConsoleBackupTest, LocalBackupAndRestoreRoundTrip) {
    const std::string archive = scratch_.Path() + "saved/dir/config.mcb";
    ASSERT_TRUE(ManualBackup(Local(), archive));
    EXPECT_EQ(notifier_.Count(BackupText::BackupSuccessful), 1u);
    const std::string settings = local_ + "config/settings.cfg";
    const std::string before = test::ReadAll(settings);
    ASSERT_TRUE(WriteFileReplacing(settings, "changed"));

    ASSERT_TRUE(RestoreConfiguration(Local(), archive));
    EXPECT_EQ(notifier_.Count(BackupText::RestoreSuccessful), 1u);
    EXPECT_EQ(test::ReadAll(settings), before);

    // A damaged archive is refused and changes nothing.
    const std::string damaged = scratch_.Write("damaged.mcb", "ILDS");
    ASSERT_TRUE(WriteFileReplacing(settings, "changed again"));
    EXPECT_FALSE(RestoreConfiguration(Local(), damaged));
    EXPECT_FALSE(RestoreConfiguration(Local(), scratch_.Path() + "missing.mcb"));
    EXPECT_EQ(notifier_.Count(BackupText::RestoreFailure), 2u);
    EXPECT_EQ(test::ReadAll(settings), "changed again");
}

// A link planted in the configuration is left out of the archive, and the
// administrator is told which.
TEST_F(ConsoleBackupTest, ALinkInTheConfigurationIsLeftOutAndNamed) {
    const std::string secret = scratch_.Write("outside/secret.key", "private");
    const std::string planted = local_ + "config/planted.key";
    ASSERT_EQ(::symlink(secret.c_str(), planted.c_str()), 0);
    const std::string archive = scratch_.Path() + "linked.mcb";
    ASSERT_TRUE(ManualBackup(Local(), archive));
    EXPECT_EQ(notifier_.Count(BackupText::BackupSuccessful), 1u);
    ASSERT_EQ(notifier_.Notices().size(), 2u);
    const auto& warning = notifier_.Notices().back();
    EXPECT_EQ(warning.kind, NoticeKind::Warning);
    EXPECT_NE(warning.text.find("planted.key"), std::string::npos) << warning.text;
}

TEST_F(ConsoleBackupTest, RemoteBackupAsksBeforeALargeDownloadAndRestoreReachesTheServer) {
    const std::string served = test::MakeDemoInstallation(scratch_, "served");
    ASSERT_FALSE(served.empty());
    // Incompressible bytes make the archive larger than 256 KiB.
    std::string noise(300000, '\0');
    uint32_t x = 88172645u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    ASSERT_TRUE(WriteFileReplacing(served + "config/noise.bin", noise));
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served));
    remote::RemoteSession session(*installation_);
    ASSERT_EQ(
        session.Connect("127.0.0.1", daemon.Port(), test::kDemoAdmin, test::kDemoAdminPassword),
        remote::RemoteSession::Outcome::Connected);
    // With the link the transfers show their progress.
    const ConsoleBackupTarget target{installation_.get(), &session.FileCommands(), &notifier_,
                                     &session.Link()};

    const std::string archive = scratch_.Path() + "remote.mcb";
    notifier_.QueueAnswer(Answer::No);
    EXPECT_FALSE(ManualBackup(target, archive));
    ASSERT_EQ(notifier_.Notices().size(), 1u); // the question, and no message after it
    EXPECT_TRUE(notifier_.Notices()[0].question);
    EXPECT_EQ(
        notifier_.Notices()[0].text.rfind("The size of the remote backup to download is 29", 0),
        0u);
    EXPECT_FALSE(PathExists(archive));

    notifier_.Clear();
    notifier_.QueueAnswer(Answer::Yes);
    ASSERT_TRUE(ManualBackup(target, archive));
    EXPECT_EQ(notifier_.Count(BackupText::BackupSuccessful), 1u);

    ASSERT_TRUE(WriteFileReplacing(served + "config/noise.bin", "replaced"));
    ASSERT_TRUE(RestoreConfiguration(target, archive));
    EXPECT_EQ(test::ReadAll(served + "config/noise.bin"), noise);

    // The progress display is gone with its transfer: the next exchange on
    // the link reports to nobody (under the sanitizers a callback left
    // behind would be caught here).
    const auto fetched =
        session.FileCommands().GetRemoteFile(installation_->Paths().ConfigDir + "noise.bin", true);
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched.value(), noise);
}

} // namespace
} // namespace kestrova
