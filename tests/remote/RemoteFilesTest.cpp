// Whole files over the remote link: the path encoding, and kestrova-controld
// serving reads, writes, deletions and free file names on loopback, inside
// its installation only unless started with --allow-any-path.

#include "remote/client/RemoteFiles.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "store/files/FileVersions.h"
#include "remote/client/RemoteStore.h"
#include "remote/server/FileServer.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace kestrova::test {
namespace {

using namespace kestrova::remote;
namespace fs = std::filesystem;

// The first offset where two byte strings differ (their common length when
// one is a prefix of the other).
std::size_t FirstDifference(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

#define EXPECT_SAME_BYTES(expected, actual)                                                        \
    do {                                                                                           \
        const std::string e_ = (expected), a_ = (actual);                                          \
        EXPECT_TRUE(e_ == a_) << "sizes " << e_.size() << " and " << a_.size()                     \
                              << ", first difference at offset " << FirstDifference(e_, a_);       \
    } while (0)

// --- the path encoding ----------------------------------------------------------

TEST(RemotePath, EncodesByTheFirstMatchingBaseDirectory) {
    const RemoteDirectories windows{"c:\\program\\config\\", "d:\\mail\\", "c:\\program\\"};
    const RemoteDirectories host{"/srv\\k\\config\\", "/var\\mail\\k\\", "/srv\\k\\"};
    struct Case {
        const RemoteDirectories* directories;
        const char* path;
        const char* encoded;
    };
    const Case cases[] = {
        {&windows, "c:\\program\\config\\x.dat", "1x.dat"},
        {&windows, "c:\\program\\config\\", "1"},
        {&windows, "c:\\program\\config", "1"},
        // The configuration directory lies inside the program directory and wins.
        {&windows, "C:\\PROGRAM\\CONFIG\\x.dat", "1x.dat"},
        {&windows, "d:\\mail\\dom\\u\\", "3dom\\u\\"},
        {&windows, "c:\\program\\logs\\a.log", "2logs\\a.log"},
        {&windows, "c:\\program\\configx\\f", "2configx\\f"},
        {&windows, "e:\\other\\f.txt", "0e:\\other\\f.txt"},
        {&host, "/srv/k/config/filters/a.dat", "1filters\\a.dat"},
        {&host, "/srv\\k\\config\\a.dat", "1a.dat"},
        {&host, "/var/mail/k/dom/", "3dom\\"},
        {&host, "/srv/k/html/index.html", "2html\\index.html"},
        // Paths of this machine are case-sensitive: another directory.
        {&host, "/SRV/k/config/a", "0/SRV\\k\\config\\a"},
        {&host, "/tmp/a b.txt", "0/tmp\\a b.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeRemotePath(c.path, *c.directories), c.encoded) << c.path;
        // Back to the same path, in the directory's letter case.
        if (c.encoded[1] != '\0') {
            const std::string back = DecodeRemotePath(c.encoded, *c.directories);
            EXPECT_EQ(strcasecmp(back.c_str(), ToStoredPath(c.path).c_str()), 0) << back;
        }
    }
}

TEST(RemotePath, DecodesTheDigitToThisEndsDirectories) {
    const RemoteDirectories d{"c:\\program\\config\\", "d:\\mail\\", "c:\\program\\"};
    const std::pair<const char*, const char*> cases[] = {
        {"0C:\\temp\\a.txt", "C:\\temp\\a.txt"},
        {"1x.dat", "c:\\program\\config\\x.dat"},
        {"2", "c:\\program\\"},
        {"3dom\\u\\", "d:\\mail\\dom\\u\\"},
        {"x.dat", "x.dat"},
        {"4abc", "4abc"},
        {"", ""},
    };
    for (const auto& [encoded, decoded] : cases)
        EXPECT_EQ(DecodeRemotePath(encoded, d), decoded) << encoded;
}

TEST(RemotePath, FindsTheFirstFreeNumberedNameLocally) {
    ScratchDir scratch;
    scratch.Write("d/00000.dat", "a");
    scratch.Write("d/00001.dat", "b");
    scratch.Write("d/00003.dat", "c");
    scratch.Write("d/00002.txt", "other suffix");
    const std::string dir = scratch.Path() + "d/";
    auto found = FindFreeFileName(dir, ".dat");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, 2);
    EXPECT_EQ(ToHostPath(found->name), dir + "00002.dat");
    found = FindFreeFileName(dir, ".dat", 3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, 4);
    found = FindFreeFileName(scratch.Path() + "missing/", ".dat", -5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, 0);
    EXPECT_FALSE(FindFreeFileName(dir, "\\..\\x"));
    EXPECT_FALSE(FindFreeFileName(dir, ".dat", 100000));
    // A link to nothing takes its name: writing there would replace the link.
    std::filesystem::create_symlink(scratch.Path() + "nowhere", dir + "00004.dat");
    found = FindFreeFileName(dir, ".dat", 3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->number, 5);
}

// --- kestrova-controld ---------------------------------------------------------

// Host-form directories of an installation (with their trailing "/").
struct HostDirectories {
    std::string config, mail, program;
};

class RemoteFilesOnDaemon : public testing::Test {
protected:
    void SetUp() override {
        serverDir_ = MakeDemoInstallation(scratch_, "server");
        clientDir_ = MakeDemoInstallation(scratch_, "console");
        ASSERT_FALSE(serverDir_.empty());
        ASSERT_FALSE(clientDir_.empty());
        server_ = HostDirectoriesOf(serverDir_);
        client_ = std::make_unique<Installation>(clientDir_);
        LocalStore store(*client_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        clientDirs_ = ToHost(DirectoriesOf(*client_));
        ASSERT_NE(clientDirs_.config, server_.config);
    }

    static HostDirectories ToHost(const RemoteDirectories& d) {
        return {ToHostPath(d.configDir), ToHostPath(d.mailDir), ToHostPath(d.programDir)};
    }
    static HostDirectories HostDirectoriesOf(const std::string& dir) {
        Installation installation(dir);
        LocalStore store(installation);
        if (!store.LoadSettingsRecord())
            return {};
        return ToHost(DirectoriesOf(installation));
    }

    // Starts the daemon on the server installation and logs a link in.
    void Connect(bool compression, const std::vector<std::string>& options = {}) {
        link_.CloseLink();
        daemon_.Stop();
        ASSERT_TRUE(daemon_.Start(serverDir_, options));
        ASSERT_TRUE(ConnectAndLogIn(link_, daemon_.Port(), compression));
        files_ = std::make_unique<RemoteFiles>(*client_, link_);
    }

    ScratchDir scratch_;
    std::string serverDir_, clientDir_;
    HostDirectories server_, clientDirs_;
    std::unique_ptr<Installation> client_;
    test::ControldProcess daemon_;
    TCommUnit link_;
    std::unique_ptr<RemoteFiles> files_;
};

std::string BinaryBytes(std::size_t size) {
    std::mt19937 random(20261212);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST_F(RemoteFilesOnDaemon, TextAndLargeBinaryFilesTravelBothWaysIntact) {
    const std::string text = "# antispam rules\r\nfrom=*@spam.example\r\n\xe9t\xe9\r\n";
    // Far more than one piece of a reply, and incompressible.
    const std::string binary = BinaryBytes(700 * 1024 + 3);
    for (const bool compression : {false, true}) {
        SCOPED_TRACE(compression ? "compressed" : "plain");
        Connect(compression);
        for (const auto& [name, bytes] :
             {std::pair{"rules.dat", text}, std::pair{"archive\\big.bin", binary}}) {
            SCOPED_TRACE(name);
            const std::string local = scratch_.Write("local.bin", bytes);
            const std::string remotePath = clientDirs_.config + ToHostPath(name);
            ASSERT_TRUE(files_->PutRemoteFile(remotePath, local).ok());
            const std::string onServer = server_.config + ToHostPath(name);
            EXPECT_SAME_BYTES(bytes, ReadAll(onServer));
            // Only the target is left: the temporary file was renamed over it.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry :
                 fs::directory_iterator(fs::path(onServer).parent_path()))
                ++entries;
            if (std::string(name).find('\\') != std::string::npos) {
                EXPECT_EQ(entries, 1u);
            }

            auto inMemory = files_->GetRemoteFile(remotePath, true);
            ASSERT_TRUE(inMemory.ok()) << inMemory.message();
            EXPECT_SAME_BYTES(bytes, *inMemory);
            auto copy = files_->GetRemoteFile(remotePath, false);
            ASSERT_TRUE(copy.ok()) << copy.message();
            EXPECT_NE(*copy, remotePath);
            EXPECT_SAME_BYTES(bytes, ReadAll(ToHostPath(*copy)));
            fs::remove(ToHostPath(*copy));
        }
    }
}

TEST_F(RemoteFilesOnDaemon, MissingFilesAreEmptyDeletionsRemoveAndUnreadableIsAFailure) {
    Connect(true);
    auto missing = files_->GetRemoteFile(clientDirs_.config + "nothing.dat", true);
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());

    // A directory is not a file: a failure, never an empty content.
    EXPECT_FALSE(files_->GetRemoteFile(clientDirs_.config, true).ok());

    ASSERT_TRUE(files_->PutRemoteData(clientDirs_.mail + "x/notes.txt", "abc").ok());
    EXPECT_EQ(ReadAll(server_.mail + "x/notes.txt"), "abc");
    ASSERT_TRUE(files_->DeleteRemoteFile(clientDirs_.mail + "x/notes.txt").ok());
    EXPECT_FALSE(fs::exists(server_.mail + "x/notes.txt"));
    EXPECT_TRUE(files_->DeleteRemoteFile(clientDirs_.mail + "x/notes.txt").ok());

    // A local file that cannot be read sends nothing, rather than an empty file.
    ASSERT_TRUE(files_->PutRemoteData(clientDirs_.config + "keep.dat", "keep").ok());
    EXPECT_FALSE(
        files_->PutRemoteFile(clientDirs_.config + "keep.dat", scratch_.Path() + "no-such-file")
            .ok());
    EXPECT_EQ(ReadAll(server_.config + "keep.dat"), "keep");

    // A path too long for its field is refused, not cut into another name:
    // cut to 253 characters the first would name "...x1234567.dat".
    std::string deep;
    for (int i = 0; i < 24; ++i)
        deep += "abcdefghi/";
    const std::string tooLong = clientDirs_.config + deep + "x1234567.data";
    ASSERT_EQ(files_->EncodeRemotePath(tooLong).size(), kRemotePathCapacity + 1);
    EXPECT_FALSE(files_->PutRemoteData(tooLong, "x").ok());
    EXPECT_FALSE(files_->GetRemoteFile(tooLong, true).ok());
    ASSERT_TRUE(files_->PutRemoteData(clientDirs_.config + deep + "x12345.data", "x").ok());
    EXPECT_EQ(ReadAll(server_.config + deep + "x12345.data"), "x");

    // Neither the backup flag nor the restore flag is served.
    EXPECT_FALSE(files_->GetRemoteFile("", true, 1).ok());
    EXPECT_FALSE(files_->PutRemoteFile("", scratch_.Write("a.zip", "PK"), 0, 1).ok());
}

TEST_F(RemoteFilesOnDaemon, AbsoluteAndClimbingPathsNeedTheOption) {
    const std::string outside = scratch_.Path() + "outside.txt";
    const std::string secret = scratch_.Write("secret.txt", "secret");
    // Climbs from the configuration directory into the scratch directory.
    const std::string climbing = clientDirs_.config + "../../secret.txt";
    const std::string climbingWrite = clientDirs_.config + "..\\..\\outside.txt";

    Connect(true);
    EXPECT_EQ(files_->EncodeRemotePath(secret)[0], '0');
    EXPECT_EQ(files_->EncodeRemotePath(climbing).substr(0, 3), "1..");
    EXPECT_FALSE(files_->GetRemoteFile(secret, true).ok());
    EXPECT_FALSE(files_->GetRemoteFile(climbing, true).ok());
    EXPECT_FALSE(files_->PutRemoteData(outside, "x").ok());
    EXPECT_FALSE(files_->PutRemoteData(climbingWrite, "x").ok());
    EXPECT_FALSE(files_->DeleteRemoteFile(secret).ok());
    EXPECT_FALSE(files_->DeleteRemoteTree(scratch_.Path() + "server/../console/mail").ok());
    EXPECT_FALSE(files_->FindFreeFileName(scratch_.Path(), ".txt").ok());
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(secret));

    Connect(true, {"--allow-any-path"});
    auto read = files_->GetRemoteFile(secret, true);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(*read, "secret");
    // The climbing path reaches scratch/secret.txt from the server's
    // configuration directory as well.
    read = files_->GetRemoteFile(climbing, true);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(*read, "secret");
    EXPECT_TRUE(files_->PutRemoteData(outside, "x").ok());
    EXPECT_EQ(ReadAll(outside), "x");
    EXPECT_TRUE(files_->DeleteRemoteFile(secret).ok());
    EXPECT_FALSE(fs::exists(secret));
}

// A settings write through the link that points the mail directory outside
// the installation does not take the file commands there.
TEST_F(RemoteFilesOnDaemon, MovingTheMailDirectoryDoesNotWidenWhatFilesReach) {
    const std::string secret = scratch_.Write("elsewhere/secret.txt", "secret");
    Connect(true);
    RemoteStore store(*client_, link_);
    ASSERT_TRUE(store.LoadSettingsRecord());
    client_->Settings().SetText(SettingsOffset::MailDirectory, 255,
                                ToStoredPath(scratch_.Path() + "elsewhere/"));
    ASSERT_TRUE(store.StoreSettingsRecord());
    // The console's own mail directory now names the outside one: "3" + name
    // still means the mail directory the service started with.
    ASSERT_EQ(files_->EncodeRemotePath(ToStoredPath(secret)), "3secret.txt");
    const auto read = files_->GetRemoteFile(ToStoredPath(secret), true);
    EXPECT_TRUE(read.ok() && read->empty());
    EXPECT_TRUE(files_->PutRemoteData(ToStoredPath(scratch_.Path() + "elsewhere/new.txt"), "x"));
    EXPECT_FALSE(fs::exists(scratch_.Path() + "elsewhere/new.txt"));
    EXPECT_EQ(ReadAll(server_.mail + "new.txt"), "x");
}

TEST_F(RemoteFilesOnDaemon, DeleteRemoteTreeRemovesATreeButNeverABaseDirectory) {
    Connect(false);
    for (const char* file : {"dom/john/1.msg", "dom/john/sub/2.msg", "dom/mary/3.msg"}) {
        fs::create_directories(fs::path(server_.mail + file).parent_path());
        ASSERT_TRUE(WriteFileReplacing(server_.mail + file, "m"));
    }
    ASSERT_TRUE(files_->DeleteRemoteTree(clientDirs_.mail + "dom/john/").ok());
    EXPECT_FALSE(fs::exists(server_.mail + "dom/john"));
    // Below the mail directory the tree goes to the server's trash.
    std::vector<std::string> trashed;
    for (const auto& day : fs::directory_iterator(server_.mail + ".trash"))
        for (const auto& item : fs::directory_iterator(day.path()))
            trashed.push_back(item.path().filename().string());
    EXPECT_EQ(trashed, std::vector<std::string>{"dom%2Fjohn"});
    EXPECT_TRUE(fs::exists(server_.mail + "dom/mary/3.msg"));
    // A tree that is not there is already deleted.
    EXPECT_TRUE(files_->DeleteRemoteTree(clientDirs_.mail + "dom/john/").ok());
    // A file is not a tree.
    EXPECT_FALSE(files_->DeleteRemoteTree(clientDirs_.mail + "dom/mary/3.msg").ok());

    for (const std::string& base :
         {clientDirs_.config, clientDirs_.mail, clientDirs_.program, clientDirs_.config + "sub/.."})
        EXPECT_FALSE(files_->DeleteRemoteTree(base).ok()) << base;
    Connect(false, {"--allow-any-path"});
    EXPECT_FALSE(files_->DeleteRemoteTree(fs::path(serverDir_).parent_path().string()).ok());
    EXPECT_FALSE(files_->DeleteRemoteTree("/").ok());
    EXPECT_TRUE(fs::exists(server_.config + "settings.cfg"));
    EXPECT_TRUE(fs::exists(server_.mail + "dom/mary/3.msg"));
}

TEST_F(RemoteFilesOnDaemon, FindFreeFileNameAnswersInThisInstallationsTerms) {
    Connect(true);
    fs::create_directories(server_.config + "filters");
    for (const char* name : {"00000.flt", "00001.flt", "00003.flt"})
        ASSERT_TRUE(WriteFileReplacing(server_.config + "filters/" + name, "f"));
    auto found = files_->FindFreeFileName(clientDirs_.config + "filters", ".flt");
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_EQ(found->number, 2);
    EXPECT_EQ(ToHostPath(found->name), clientDirs_.config + "filters/00002.flt");
    found = files_->FindFreeFileName(clientDirs_.config + "filters/", ".flt", 3);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->number, 4);
    found = files_->FindFreeFileName(clientDirs_.config, ".flt", 0);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(ToHostPath(found->name), clientDirs_.config + "00000.flt");
    EXPECT_FALSE(files_->FindFreeFileName(clientDirs_.config, "/../x").ok());
}

// Symbolic links in the served installation: what a path resolves to
// decides, not its spelling. Links that lead out of a base directory are
// refused for every file command, links are never gone through by a delete,
// and a link inside the base is followed.
TEST_F(RemoteFilesOnDaemon, SymbolicLinksNeverLeadOutOfTheInstallation) {
    const std::string outside = scratch_.Path() + "outside/";
    enum class Op { Get, Put, Delete, DeleteTree, FreeName };
    struct Case {
        const char* what;
        Op op;
        std::string path; // the console's path of the server file
        bool ok;
        std::string expected = {}; // a read's bytes
    };
    const std::string& config = clientDirs_.config;
    const std::vector<Case> cases = {
        {"read /etc/passwd through a link", Op::Get, config + "link_etc/passwd", false},
        {"read a file behind a link out", Op::Get, config + "link_out/secret.txt", false},
        {"read a file link out", Op::Get, config + "secret_link.txt", false},
        {"read the configuration from the mail directory", Op::Get,
         clientDirs_.mail + "link_cfg/settings.cfg", false},
        {"read through a link that stays inside", Op::Get, config + "link_in/inner.txt", true,
         "inner"},
        {"create a file behind a link out", Op::Put, config + "link_out/new.txt", false},
        {"create a directory behind a link out", Op::Put, config + "link_out/dir/new.txt", false},
        {"delete a file behind a link out", Op::Delete, config + "link_out/secret.txt", false},
        {"delete a file link out (the link goes)", Op::Delete, config + "secret_link.txt", true},
        {"delete a tree behind a link out", Op::DeleteTree, config + "link_out/tree/", false},
        {"delete a directory link out (the link goes)", Op::DeleteTree, config + "link_out/", true},
        {"delete a loop to the configuration (the link goes)", Op::DeleteTree, config + "loop/",
         true},
        {"delete the configuration through a loop", Op::DeleteTree, config + "loop/loop/", true},
        {"a free name behind a link out", Op::FreeName, config + "link_out/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set of links for every case, as a local administrator (or
        // the mail server) might have made them.
        for (const char* name : {"link_etc", "link_out", "secret_link.txt", "link_in", "loop"})
            fs::remove(server_.config + name);
        fs::remove(server_.mail + "link_cfg");
        fs::remove_all(outside);
        fs::create_directories(outside + "tree");
        scratch_.Write("outside/secret.txt", "secret");
        scratch_.Write("outside/tree/leaf.txt", "leaf");
        fs::create_directories(server_.config + "sub");
        ASSERT_TRUE(WriteFileReplacing(server_.config + "sub/inner.txt", "inner"));
        fs::create_directory_symlink("/etc", server_.config + "link_etc");
        fs::create_directory_symlink(outside, server_.config + "link_out");
        fs::create_symlink(outside + "secret.txt", server_.config + "secret_link.txt");
        fs::create_directory_symlink("sub", server_.config + "link_in");
        fs::create_directory_symlink(".", server_.config + "loop");
        fs::create_directory_symlink(server_.config, server_.mail + "link_cfg");
        if (!link_.LinkIsUp())
            Connect(true);

        bool ok = false;
        switch (c.op) {
        case Op::Get: {
            const auto read = files_->GetRemoteFile(c.path, true);
            ok = read.ok();
            if (ok) {
                EXPECT_EQ(*read, c.expected);
            }
            break;
        }
        case Op::Put:
            ok = files_->PutRemoteData(c.path, "planted").ok();
            break;
        case Op::Delete:
            ok = files_->DeleteRemoteFile(c.path).ok();
            break;
        case Op::DeleteTree:
            ok = files_->DeleteRemoteTree(c.path).ok();
            break;
        case Op::FreeName:
            ok = files_->FindFreeFileName(c.path, ".txt").ok();
            break;
        }
        EXPECT_EQ(ok, c.ok);
        // Nothing outside changed, the configuration is whole.
        EXPECT_EQ(ReadAll(outside + "secret.txt"), "secret");
        EXPECT_EQ(ReadAll(outside + "tree/leaf.txt"), "leaf");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 2);
        EXPECT_TRUE(fs::exists(server_.config + "settings.cfg"));
        EXPECT_EQ(ReadAll(server_.config + "sub/inner.txt"), "inner");
        EXPECT_TRUE(fs::exists("/etc/passwd"));
    }
    // With any path allowed the links are followed for reading, but a tree
    // delete still removes the link, never what it points to.
    Connect(true, {"--allow-any-path"});
    const auto read = files_->GetRemoteFile(config + "link_out/secret.txt", true);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(*read, "secret");
    EXPECT_TRUE(files_->DeleteRemoteTree(config + "loop/").ok());
    EXPECT_TRUE(files_->DeleteRemoteTree(config + "link_out").ok());
    EXPECT_TRUE(fs::exists(server_.config + "settings.cfg"));
    EXPECT_EQ(ReadAll(outside + "tree/leaf.txt"), "leaf");
}

// The logs directory and the service's log cannot be removed through the
// file commands; when another program removes them the next session makes
// the log again.
TEST_F(RemoteFilesOnDaemon, TheSessionLogStays) {
    const std::string logs = serverDir_ + "logs/";
    const std::string clientLogs = clientDir_ + "logs/";
    Connect(true);
    ASSERT_TRUE(fs::exists(logs + "controld.log"));
    ASSERT_TRUE(files_->PutRemoteData(clientLogs + "other.log", "x").ok());
    EXPECT_FALSE(files_->DeleteRemoteTree(clientLogs).ok());
    EXPECT_FALSE(files_->DeleteRemoteFile(clientLogs + "controld.log").ok());
    EXPECT_FALSE(files_->PutRemoteData(clientLogs + "controld.log", "forged").ok());
    EXPECT_TRUE(files_->DeleteRemoteFile(clientLogs + "other.log").ok());
    // The log tells a refusal (status 2) from a failure.
    const std::string before = ReadAll(logs + "controld.log");
    EXPECT_NE(before.find("accepted"), std::string::npos);
    EXPECT_NE(before.find("command 4134"), std::string::npos) << before;
    EXPECT_NE(before.find(") status 2"), std::string::npos) << before;

    // An outside program removes the whole directory: the next session is
    // logged again.
    fs::remove_all(logs);
    Connect(true);
    ASSERT_TRUE(files_->GetRemoteFile(clientDirs_.config + "settings.cfg", true).ok());
    link_.CloseLink();
    daemon_.Stop();
    const std::string log = ReadAll(logs + "controld.log");
    EXPECT_NE(log.find("accepted"), std::string::npos) << log;
    EXPECT_NE(log.find("command 4117"), std::string::npos) << log;
}

// The service's program and the account database library in the program
// directory, as an installation may have them: the file commands neither
// replace nor delete the code the service runs.
TEST_F(RemoteFilesOnDaemon, TheCodeTheServiceLoadsStays) {
    const std::string program = server_.program + "kestrova-controld";
    const std::string library = server_.program + "libkestrova_accountdb.so";
    fs::copy_file(KESTROVA_CONTROLD_EXE, program);
    fs::copy_file(KESTROVA_ACCOUNTDB_LIBRARY_FILE, library);
    const std::string programBytes = ReadAll(program), libraryBytes = ReadAll(library);
    ASSERT_TRUE(daemon_.Start(serverDir_, {}, 0, program));
    ASSERT_TRUE(ConnectAndLogIn(link_, daemon_.Port()));
    files_ = std::make_unique<RemoteFiles>(*client_, link_);
    for (const char* name : {"kestrova-controld", "libkestrova_accountdb.so"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(files_->PutRemoteData(clientDirs_.program + name, "planted").ok());
        EXPECT_FALSE(files_->DeleteRemoteFile(clientDirs_.program + name).ok());
    }
    EXPECT_TRUE(ReadAll(program) == programBytes);
    EXPECT_TRUE(ReadAll(library) == libraryBytes);
    // Other files of the program directory are written as before.
    EXPECT_TRUE(files_->PutRemoteData(clientDirs_.program + "notes.txt", "x").ok());
    EXPECT_EQ(ReadAll(server_.program + "notes.txt"), "x");
}

// Nothing uploaded becomes code. The programs and libraries of the
// installation (an execute bit, or a name ending in .so, .exe or .dll) are
// neither replaced (4118, 4143) nor deleted (4118, 4134); a new file cannot
// take such a name; every file written is 0600, whatever the file it
// replaced was (before, a replaced file kept its mode, setuid included).
TEST_F(RemoteFilesOnDaemon, NothingUploadedBecomesCode) {
    Connect(true);
    struct Program {
        const char* name;
        mode_t mode;
    };
    const Program programs[] = {{"smtp", 0755},          {"tools/helper", 04755},
                                {"pop3.exe", 0644},      {"libkestrova_popup.so", 0644},
                                {"plugins/Scan.DLL", 0600}, {"lib/libx.so.2", 0644}};
    for (const Program& p : programs) {
        const std::string file = server_.program + p.name;
        fs::create_directories(fs::path(file).parent_path());
        ASSERT_TRUE(WriteFileReplacing(file, std::string("code of ") + p.name));
        fs::permissions(file, fs::perms(p.mode));
    }
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string remote = clientDirs_.program + p.name;
        EXPECT_FALSE(files_->PutRemoteData(remote, "planted").ok());
        EXPECT_FALSE(
            files_->PutRemoteDataIfUnchanged(remote, "planted", DigestOf("code of " + std::string(p.name)))
                .ok());
        EXPECT_FALSE(files_->DeleteRemoteFile(remote).ok());
        const std::string file = server_.program + p.name;
        EXPECT_EQ(ReadAll(file), std::string("code of ") + p.name);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, p.mode);
    }
    for (const char* name : {"new.so", "Fresh.EXE", "x/y.dll"}) {
        EXPECT_FALSE(files_->PutRemoteData(clientDirs_.config + name, "planted").ok()) << name;
        EXPECT_FALSE(fs::exists(server_.config + name)) << name;
    }
    // A tree delete is refused (status 2) and leaves the program in the tree.
    LinkBuffer tree = LinkBuffer::Request(LinkCommand::DeleteTree);
    tree.SetText(4, "2tools");
    const auto reply = link_.Exchange(tree);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->I32(0), 2);
    EXPECT_EQ(ReadAll(server_.program + "tools/helper"), "code of tools/helper");

    // Data files: written, and 0600 whatever they replaced.
    const std::pair<std::string, mode_t> data[] = {{"rules.dat", 06644}, {"notes.txt", 0644}};
    for (const auto& [name, mode] : data) {
        ASSERT_TRUE(WriteFileReplacing(server_.config + name, "old"));
        fs::permissions(server_.config + name, fs::perms(mode));
    }
    const std::pair<std::string, std::string> written[] = {
        {clientDirs_.config + "rules.dat", server_.config + "rules.dat"},
        {clientDirs_.config + "notes.txt", server_.config + "notes.txt"},
        {clientDirs_.mail + "dom/new.txt", server_.mail + "dom/new.txt"},
        {clientDirs_.program + "readme.txt", server_.program + "readme.txt"}};
    for (const auto& [remote, onServer] : written) {
        SCOPED_TRACE(remote);
        ASSERT_TRUE(files_->PutRemoteData(remote, "new").ok());
        struct stat st {};
        ASSERT_EQ(::stat(onServer.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadAll(onServer), "new");
    }
    // Through 4143 as well.
    ASSERT_TRUE(WriteFileReplacing(server_.config + "cond.dat", "old"));
    fs::permissions(server_.config + "cond.dat", fs::perms(06644));
    ASSERT_TRUE(
        files_->PutRemoteDataIfUnchanged(clientDirs_.config + "cond.dat", "new", DigestOf("old"))
            .ok());
    struct stat st {};
    ASSERT_EQ(::stat((server_.config + "cond.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A base directory that is itself a link (the mail kept on another disk) is
// kept like any other: a tree delete that names the link is refused.
TEST_F(RemoteFilesOnDaemon, ABaseDirectoryThatIsALinkIsKept) {
    const std::string mail = fs::path(server_.mail).parent_path().string();
    ASSERT_EQ(mail, serverDir_ + "mail");
    fs::rename(mail, serverDir_ + "mail-store");
    fs::create_directory_symlink(serverDir_ + "mail-store", mail);
    ASSERT_TRUE(WriteFileReplacing(server_.mail + "kept.msg", "m"));
    Connect(false);
    for (const char* path : {"2mail\\", "2mail", "2mail\\.", "3"}) {
        LinkBuffer request = LinkBuffer::Request(LinkCommand::DeleteTree);
        request.SetText(4, path);
        const auto reply = link_.Exchange(request);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->I32(0), 2) << path;
    }
    EXPECT_TRUE(fs::is_symlink(mail));
    EXPECT_EQ(ReadAll(server_.mail + "kept.msg"), "m");
}

// A base directory that is not there yet holds nothing, and a write makes it.
TEST_F(RemoteFilesOnDaemon, AMissingBaseDirectoryIsMadeByAWrite) {
    fs::remove_all(server_.mail);
    Connect(true);
    const auto read = files_->GetRemoteFile(clientDirs_.mail + "x.txt", true);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_TRUE(read->empty());
    EXPECT_TRUE(files_->DeleteRemoteFile(clientDirs_.mail + "x.txt").ok());
    EXPECT_TRUE(files_->DeleteRemoteTree(clientDirs_.mail + "dom/").ok());
    auto found = files_->FindFreeFileName(clientDirs_.mail + "dom", ".msg");
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_EQ(found->number, 0);
    ASSERT_TRUE(files_->PutRemoteData(clientDirs_.mail + "dom/x.txt", "x").ok());
    EXPECT_EQ(ReadAll(server_.mail + "dom/x.txt"), "x");
}

// The server side alone: a request whose path names no base directory.
TEST(FileServer, RefusesPathsWithoutABaseOrWithAZeroByte) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "inst");
    ASSERT_FALSE(dir.empty());
    Installation installation(dir);
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    FileServer server(installation);
    const std::vector<std::string> refused = {"",
                                              "settings.cfg",
                                              "4settings.cfg",
                                              std::string("1a\0b", 4),
                                              "0/etc/passwd",
                                              "1sub\\..\\..\\x",
                                              "1../x"};
    for (const std::string& path : refused)
        EXPECT_FALSE(server.Resolve(path)) << path;
    EXPECT_EQ(server.Resolve("1settings.cfg"), dir + "config/settings.cfg");
    EXPECT_EQ(server.Resolve("1sub\\..\\settings.cfg"), std::nullopt);
    server.SetAllowAnyPath(true);
    EXPECT_EQ(server.Resolve("0/etc/passwd"), "/etc/passwd");
    EXPECT_FALSE(server.Resolve("0relative\\x"));
    EXPECT_FALSE(server.Resolve(std::string("1a\0b", 4)));
}

} // namespace
} // namespace kestrova::test
