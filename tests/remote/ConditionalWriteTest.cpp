// No lost updates on whole files: two administrators (two links to one
// kestrova-controld, or a window and kestrova-admin on one installation) read
// the same file, one writes, and the other's write of its older edit is
// refused with the file left as the first one wrote it. kestrova-admin's own
// read-modify-writes build again on what the other left.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "consolecore/FileFailure.h"
#include "policy/rules/PolicyFile.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/FileSystem.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;
namespace fs = std::filesystem;

// One administrator's console through the link: its own connection, its own
// memory of what it read.
struct Administrator {
    TCommUnit link;
    std::unique_ptr<RemoteFiles> files;
    std::unique_ptr<RemoteConfigFiles> access;
};

class ConditionalWrite : public testing::Test {
protected:
    void SetUp() override {
        servedDir_ = MakeDemoInstallation(scratch_, "served");
        clientDir_ = MakeDemoInstallation(scratch_, "console");
        ASSERT_FALSE(servedDir_.empty());
        ASSERT_FALSE(clientDir_.empty());
        client_ = std::make_unique<Installation>(clientDir_);
        ASSERT_TRUE(LocalStore(*client_).LoadSettingsRecord());
        passwordFile_ = scratch_.Write("password.txt", std::string(kDemoAdminPassword) + "\n");
    }

    void StartDaemon() { ASSERT_TRUE(daemon_.Start(servedDir_, {"--failed-login-delay", "0"})); }

    void Connect(Administrator& admin) {
        ASSERT_TRUE(ConnectAndLogIn(admin.link, daemon_.Port()));
        admin.files = std::make_unique<RemoteFiles>(*client_, admin.link);
        admin.access = std::make_unique<RemoteConfigFiles>(*admin.files);
    }

    // The client's name of a file in the configuration directory, and where
    // the service keeps it.
    std::string ClientPath(const std::string& name) const {
        return client_->Paths().ConfigDir + name;
    }
    std::string ServedFile(const std::string& name) const { return servedDir_ + "config/" + name; }

    RunResult Remote(std::vector<std::string> args, const ScratchDir& scratch) const {
        std::vector<std::string> all = {
            "--remote",        "127.0.0.1:" + std::to_string(daemon_.Port()),
            "--user",          kDemoAdmin,
            "--password-file", passwordFile_};
        all.insert(all.end(), args.begin(), args.end());
        return RunAdmin(scratch, all);
    }

    ScratchDir scratch_;
    std::string servedDir_, clientDir_, passwordFile_;
    std::unique_ptr<Installation> client_;
    ControldProcess daemon_;
};

TEST_F(ConditionalWrite, TheSecondAdministratorsOlderEditIsRefusedThroughTheService) {
    StartDaemon();
    Administrator a, b;
    Connect(a);
    Connect(b);
    // What each does between the two reads and A's write, and what A does.
    struct Case {
        const char* what;
        const char* file;
        const char* before; // nullptr: no file at first
        std::string theirs; // B writes this (empty: B deletes the file)
        bool aDeletes;
    };
    const Case cases[] = {
        {"both edit the file", "filter.dat", "sender=a\r\n", "sender=b\r\n", false},
        {"B writes, A deletes", "relay.dat", "10.0.0.1\r\n", "10.0.0.2\r\n", true},
        {"B deletes, A writes", "tunnel.dat", "x\r\n", "", false},
        {"the file is made meanwhile", "brand-new.dat", nullptr, "theirs\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string served = ServedFile(c.file);
        if (c.before) {
            ASSERT_TRUE(WriteFileReplacing(served, c.before));
        } else {
            fs::remove(served);
        }
        const auto readByA = a.access->ReadWholeFile(ClientPath(c.file));
        const auto readByB = b.access->ReadWholeFile(ClientPath(c.file));
        ASSERT_TRUE(readByA && readByB);
        EXPECT_EQ(*readByA, c.before ? c.before : "");

        const Status byB = c.theirs.empty()
                               ? b.access->DeleteFile(ClientPath(c.file))
                               : b.access->WriteWholeFile(ClientPath(c.file), c.theirs);
        ASSERT_TRUE(byB.ok()) << byB.message();
        const Status byA = c.aDeletes ? a.access->DeleteFile(ClientPath(c.file))
                                      : a.access->WriteWholeFile(ClientPath(c.file), "mine\r\n");
        EXPECT_TRUE(IsFileChangedRefusal(byA)) << byA.message();
        EXPECT_TRUE(a.access->LastWriteRefused());
        EXPECT_EQ(fs::exists(served), !c.theirs.empty());
        EXPECT_EQ(ReadAll(served), c.theirs);
        // Still refused until A opens the file again; then A's write lands.
        EXPECT_FALSE(a.access->WriteWholeFile(ClientPath(c.file), "mine\r\n").ok());
        ASSERT_TRUE(a.access->ReadWholeFile(ClientPath(c.file)));
        const Status again = a.access->WriteWholeFile(ClientPath(c.file), "mine\r\n");
        EXPECT_TRUE(again.ok()) << again.message();
        EXPECT_FALSE(a.access->LastWriteRefused());
        EXPECT_EQ(ReadAll(served), "mine\r\n");
        // A's own writes follow one another without a new read.
        EXPECT_TRUE(a.access->WriteWholeFile(ClientPath(c.file), "mine, later\r\n").ok());
        EXPECT_EQ(ReadAll(served), "mine, later\r\n");
    }
}

TEST_F(ConditionalWrite, AWindowAndKestrovaAdminOnOneInstallationLoseNothing) {
    // The console's files of this machine, and kestrova-admin as another
    // process writing the same filter.dat meanwhile.
    LocalConfigFiles console(*client_);
    const std::string path = ClientPath("filter.dat");
    ASSERT_TRUE(console.ReadWholeFile(path));
    const RunResult added = RunAdmin(scratch_, {"--install", clientDir_, "rules", "add", "theirs"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    const std::string theirs = ReadAll(ToHostPath(path));
    ASSERT_NE(theirs.find("theirs"), std::string::npos);

    EXPECT_TRUE(IsFileChangedRefusal(console.WriteWholeFile(path, "mine\r\n")));
    EXPECT_EQ(ReadAll(ToHostPath(path)), theirs);
    // The console says so, once, in its own words.
    ScriptedNotifier notifier;
    ReportFileFailure(notifier, console);
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Error);
    EXPECT_EQ(notifier.Notices()[0].text, FileChangedMessage);
    // A window with a text of its own for other failures says the same.
    notifier.Clear();
    ReportWriteFailure(notifier, console, "other failure");
    EXPECT_EQ(notifier.Count(FileChangedMessage), 1u);

    // Deleting a file someone else changed is refused too.
    EXPECT_TRUE(IsFileChangedRefusal(console.DeleteFile(path)));
    EXPECT_EQ(ReadAll(ToHostPath(path)), theirs);
    // Opened again, the file is the console's to write.
    ASSERT_TRUE(console.ReadWholeFile(path));
    EXPECT_TRUE(console.WriteWholeFile(path, "mine\r\n").ok());
    EXPECT_EQ(ReadAll(ToHostPath(path)), "mine\r\n");
    notifier.Clear();
    ReportWriteFailure(notifier, console, "other failure");
    EXPECT_EQ(notifier.Count("other failure"), 1u);
}

// kestrova-admin's edits of policy files: another writer between its read
// and its write makes it build the edit again on what the other left.
TEST_F(ConditionalWrite, AnEditOfAPolicyFileIsMadeAgainOnTopOfAnotherWritersChange) {
    StartDaemon();
    Administrator a;
    Connect(a);
    int calls = 0;
    const Status edited = policy::EditPolicyFile(
        *client_, *a.access, ClientPath("filter.dat"), [&](std::string& text) -> Status {
            if (calls++ == 0) {
                // Another administrator adds a rule right after this read.
                ScratchDir other;
                const RunResult r = Remote({"rules", "add", "theirs"}, other);
                if (r.exitCode != 0)
                    return Status::Failure(r.err);
            }
            text += "mine\r\n";
            return Status::Ok();
        });
    ASSERT_TRUE(edited.ok()) << edited.message();
    EXPECT_EQ(calls, 2);
    const std::string now = ReadAll(ServedFile("filter.dat"));
    EXPECT_NE(now.find("theirs"), std::string::npos) << now;
    EXPECT_NE(now.find("mine\r\n"), std::string::npos) << now;
}

TEST_F(ConditionalWrite, ConcurrentRemoteCliEditsKeepEveryChange) {
    StartDaemon();
    // Separate processes adding rules through the link at once: no lock
    // reaches across it, so each write goes through only on what it read.
    constexpr int kWriters = 4;
    constexpr int kEach = 3;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            ScratchDir own;
            for (int i = 0; i < kEach; ++i) {
                const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
                const RunResult r = Remote({"rules", "add", tag}, own);
                if (r.exitCode != 0)
                    failures[static_cast<std::size_t>(w)] += r.err;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (const std::string& f : failures)
        EXPECT_EQ(f, "");
    const std::string filter = ReadAll(ServedFile("filter.dat"));
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i) {
            const std::string tag = "w" + std::to_string(w) + "-" + std::to_string(i);
            EXPECT_NE(filter.find(tag + "\r\n"), std::string::npos) << tag;
        }
}

} // namespace
} // namespace kestrova::test
