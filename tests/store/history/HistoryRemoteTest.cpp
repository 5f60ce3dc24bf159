// The change history behind a remote administrator: changes made through a
// real kestrova-controld are journalled under the administrator's log-in
// name and address, and no file command of the link reaches the journal.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "store/history/ChangeJournal.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::remote;

// Runs a daemon on one demo installation and drives it from a second, console installation over a
// logged-in link, while the server's journal is read directly.
class HistoryRemote : public testing::Test {
protected:
    // The daemon must run before the link connects, and the file commands are built on the link
    // only after log-in succeeds.
    void SetUp() override {
        serverDir_ = MakeDemoInstallation(scratch_, "server");
        clientDir_ = MakeDemoInstallation(scratch_, "console");
        ASSERT_FALSE(serverDir_.empty());
        ASSERT_FALSE(clientDir_.empty());
        serverConfig_ = serverDir_ + "config/";
        client_ = std::make_unique<Installation>(clientDir_);
        LocalStore store(*client_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        // These are console-side paths, and the tests expect the file commands to act on the
        // matching file under the server's configuration directory.
        clientConfig_ = ToHostPath(DirectoriesOf(*client_).configDir);
        clientProgram_ = ToHostPath(DirectoriesOf(*client_).programDir);
        ASSERT_TRUE(daemon_.Start(serverDir_));
        ASSERT_TRUE(ConnectAndLogIn(link_, daemon_.Port()));
        files_ = std::make_unique<RemoteFiles>(*client_, link_);
    }

    // Opens the server's journal anew on each call, so it sees what the daemon wrote since.
    JournalEntry Last() {
        ChangeJournal journal(serverConfig_);
        const auto id = journal.LastId();
        EXPECT_TRUE(id && *id > 0);
        const auto entry = journal.Find(*id);
        // Both the lookup and the entry inside it are checked, and a default entry comes back so
        // later checks fail instead of dereferencing nothing.
        EXPECT_TRUE(entry && entry->has_value());
        return entry && entry->has_value() ? **entry : JournalEntry();
    }

    ScratchDir scratch_;
    std::string serverDir_, clientDir_, serverConfig_, clientConfig_, clientProgram_;
    std::unique_ptr<Installation> client_;
    ControldProcess daemon_;
    TCommUnit link_;
    std::unique_ptr<RemoteFiles> files_;
};

TEST_F(HistoryRemote, ChangesThroughTheDaemonAreTheRemoteAdministrators) {
    RemoteStore store(*client_, link_);
    ASSERT_TRUE(store.LoadSettingsRecord());
    // Storing one changed setting through the link must journal the demo administrator, the daemon
    // and the loopback address.
    client_->Settings().SetValue(SettingsNumber::SMTPPortEdit, 2525);
    ASSERT_TRUE(store.StoreSettingsRecord());
    JournalEntry entry = Last();
    EXPECT_EQ(entry.who, kDemoAdmin);
    EXPECT_EQ(entry.program, "kestrova-controld");
    EXPECT_EQ(entry.address, "127.0.0.1");
    ASSERT_FALSE(entry.objects.empty());
    EXPECT_EQ(entry.objects[0].Label(), "settings");

    // A list file written through the link's file commands.
    ASSERT_TRUE(files_->PutRemoteData(clientConfig_ + "lists/blocked.txt", "spam.example\r\n"));
    // The file write is its own entry, labelled by its path relative to the configuration
    // directory; it did not exist before, and After keeps its bytes exactly, line end included.
    entry = Last();
    EXPECT_EQ(entry.who, kDemoAdmin);
    EXPECT_EQ(entry.address, "127.0.0.1");
    ASSERT_EQ(entry.objects.size(), 1u);
    EXPECT_EQ(entry.objects[0].Label(), "file lists/blocked.txt");
    EXPECT_FALSE(entry.objects[0].existedBefore);
    EXPECT_EQ(*entry.objects[0].After(), "spam.example\r\n");

    // And reverted locally: the file goes again.
    const RunResult reverted = RunAdmin(
        scratch_, {"--install", serverDir_, "history", "revert", std::to_string(entry.id)});
    // Reverting the entry against the server installation restores the earlier state, which for a
    // new file means deleting it.
    ASSERT_EQ(reverted.exitCode, 0) << reverted.err;
    EXPECT_FALSE(fs::exists(serverConfig_ + "lists/blocked.txt"));
}

TEST_F(HistoryRemote, NoFileCommandReachesTheJournal) {
    ChangeJournal journal(serverConfig_);
    // The journal must already hold an entry, so a segment file exists to aim at.
    ASSERT_TRUE(journal.LastId() && *journal.LastId() > 0);
    std::string segment;
    for (const auto& item : fs::directory_iterator(serverConfig_ + "history"))
        if (item.path().extension() == ".seg")
            segment = item.path().filename().string();
    ASSERT_FALSE(segment.empty());
    // The bytes are saved to prove afterwards that nothing changed them.
    const std::string original = ReadAll(serverConfig_ + "history/" + segment);
    // A link inside the configuration directory that leads into the journal.
    fs::create_directory_symlink(serverConfig_ + "history", serverConfig_ + "innocent");

    // The same segment is reached through a changed case with '..', through './', through the
    // program directory and through the symbolic link, and each read, write and delete must be
    // refused.
    const std::string spellings[] = {
        clientConfig_ + "history/" + segment,   clientConfig_ + "HISTORY/../history/" + segment,
        clientConfig_ + "./history/" + segment, clientProgram_ + "config/history/" + segment,
        clientConfig_ + "innocent/" + segment,
    };
    for (const std::string& path : spellings) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(files_->GetRemoteFile(path, true).ok());
        EXPECT_FALSE(files_->PutRemoteData(path, "forged").ok());
        EXPECT_FALSE(files_->DeleteRemoteFile(path).ok());
    }
    // Writing new files into the journal directory and deleting it, with or without a trailing
    // slash, are refused too.
    EXPECT_FALSE(files_->PutRemoteData(clientConfig_ + "history/retention.ini", "days=0\n").ok());
    EXPECT_FALSE(files_->PutRemoteData(clientConfig_ + "innocent/new.seg", "x").ok());
    EXPECT_FALSE(files_->DeleteRemoteTree(clientConfig_ + "history").ok());
    EXPECT_FALSE(files_->DeleteRemoteTree(clientConfig_ + "innocent/").ok());

    // The server shows no trace: the segment is unchanged and no new file exists.
    EXPECT_EQ(ReadAll(serverConfig_ + "history/" + segment), original);
    EXPECT_FALSE(fs::exists(serverConfig_ + "history/retention.ini"));
    EXPECT_FALSE(fs::exists(serverConfig_ + "history/new.seg"));
    // Other files of the configuration directory are still reachable.
    EXPECT_TRUE(files_->PutRemoteData(clientConfig_ + "historyx.txt", "fine").ok());
}

} // namespace
} // namespace kestrova::test
