// Stored paths of another machine: a drive ("C:\...") or a share
// ("\\server\share\...") is found through the drive map or refused with one
// line, and never resolved against the current directory; a relative stored
// directory lies below the configuration directory.

#include "TestSupport.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
namespace F = SettingsOffset;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// The cases show how Map builds its answer: the host prefix of the entry, with its slashes turned
// into backslashes, followed by the rest of the stored path, with forward slashes also turned into
// backslashes. For example, "C:/Kestrova/config/" gives "/srv\\kestrova\\Kestrova\\config\\".
TEST(DriveMap, MapsDrivesAndSharesByWholeComponents) {
    DriveMap map;
    ASSERT_TRUE(map.Add("C:", "/srv/kestrova"));
    // This entry uses a lower-case drive and ends in a separator, yet "C:\\KESTROVA\\mail\\..."
    // still matches it. So drive letters and components compare without regard to case, and the
    // trailing separator of an entry does not count.
    ASSERT_TRUE(map.Add("c:\\Kestrova\\Mail\\", "/var/mail/kestrova/"));
    ASSERT_TRUE(map.Add("\\\\files\\Share", "/mnt/share"));
    ASSERT_TRUE(map.Add("E:\\", "/"));
    // Each pair is a stored path and the host path Map must return, or nullopt where Map must
    // refuse it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"C:\\Kestrova\\config\\", "/srv\\kestrova\\Kestrova\\config\\"},
        {"c:\\kestrova\\config", "/srv\\kestrova\\kestrova\\config"},
        {"C:/Kestrova/config/", "/srv\\kestrova\\Kestrova\\config\\"},
        {"C:\\", "/srv\\kestrova\\"},
        {"C:", "/srv\\kestrova"},
        // The longest entry wins, by whole components only.
        {"C:\\KESTROVA\\mail\\dom.test\\", "/var\\mail\\kestrova\\dom.test\\"},
        {"C:\\Kestrova\\Mailbox\\", "/srv\\kestrova\\Kestrova\\Mailbox\\"},
        {"\\\\FILES\\share\\a\\b.dat", "/mnt\\share\\a\\b.dat"},
        {"E:\\x\\", "/x\\"},
        // Not covered, or not safe to map.
        {"D:\\Mail\\", std::nullopt},
        {"\\\\other\\share\\x", std::nullopt},
        {"\\\\files\\", std::nullopt},
        {"C:relative\\x", std::nullopt},
        {"C:\\Kestrova\\..\\..\\etc\\", std::nullopt},
        {"C:\\a\\...\\b", std::nullopt},
        {"C:\\a\\b:c", std::nullopt},
        {"relative\\x", std::nullopt},
        {"/srv/x", std::nullopt},
    };
    // Streaming the stored path names the case that failed in the test output.
    for (const auto& [stored, host] : cases)
        EXPECT_EQ(map.Map(stored), host) << stored;

    // Add refuses relative or empty targets, a two-letter drive, a server with no share, a ".."
    // component, a plain name and a digit as a drive letter.
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"C:", "relative/dir"},
                                                          {"C:", ""},
                                                          {"CC:", "/x"},
                                                          {"\\\\server", "/x"},
                                                          {"C:\\..", "/x"},
                                                          {"dir", "/x"},
                                                          {"1:", "/x"}})
        EXPECT_FALSE(DriveMap().Add(from, to)) << from << " = " << to;

    // A drive letter with a colon counts as another machine's path even with no separator after it
    // ("a:b"), and a share counts with either kind of slash.
    for (const char* other : {"C:\\x", "c:", "\\\\s\\h", "//s/h", "a:b"})
        EXPECT_TRUE(NamesAnotherMachine(other)) << other;
    // Host paths, relative names, a single leading backslash and the empty string are taken as
    // paths of this machine.
    for (const char* local : {"/srv\\x", "/srv/a:b/", "mail\\", "\\single\\", ""})
        EXPECT_FALSE(NamesAnotherMachine(local)) << local;
}

TEST(DriveMap, TheFileTakesCommentsAndNamesItsBadLine) {
    DriveMap map;
    // The drive file format allows '#' comments, CRLF or LF line ends, blank lines, and spaces
    // around '=' or none at all.
    ASSERT_TRUE(ApplyDriveMap("# where the Windows disks are now\r\n"
                              "C: = /srv/kestrova   # the program disk\r\n"
                              "\r\n"
                              "\\\\nas\\mail=/mnt/nas-mail\n",
                              map));
    EXPECT_EQ(map.Map("C:\\x"), "/srv\\kestrova\\x");
    EXPECT_EQ(map.Map("\\\\nas\\mail\\d"), "/mnt\\nas-mail\\d");
    DriveMap bad;
    const Status refused = ApplyDriveMap("C: = /srv\r\nD: = mail\r\n", bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("drives.cfg line 2 \"D: = mail\""), std::string::npos)
        << refused.message();
}

TEST(DriveMap, SettingsDirectoriesResolveOnThisMachine) {
    InstallPaths paths;
    // Host directories are given in stored form, with backslashes after the leading slash, as
    // SettingsDirectory returns them.
    paths.ProgramDir = "/opt\\k\\";
    paths.ConfigDir = "/opt\\k\\config\\";
    ASSERT_TRUE(paths.Drives.Add("D:", "/data"));
    TServerSettings s;
    // A host path stays as it is, a mapped drive is translated, and a relative name is placed
    // below ConfigDir. A trailing separator is added when it is missing, so "mail2" gives
    // ".../config\\mail2\\".
    const std::vector<std::pair<std::string, std::string>> resolved = {
        {"/opt\\k\\mail\\", "/opt\\k\\mail\\"},
        {"D:\\Mail\\", "/data\\Mail\\"},
        {"mail2\\", "/opt\\k\\config\\mail2\\"},
        {"mail2", "/opt\\k\\config\\mail2\\"},
    };
    for (const auto& [value, expected] : resolved) {
        s.SetText(F::MailDirectory, 255, value);
        std::string dir;
        EXPECT_TRUE(SettingsDirectory(paths, s, F::MailDirectory, dir)) << value;
        EXPECT_EQ(dir, expected) << value;
    }
    // An unmapped drive, an unmapped share and an empty value are all refused. The output stays
    // empty and the message is a single line.
    for (const char* value : {"E:\\Mail\\", "\\\\server\\share\\mail\\", ""}) {
        s.SetText(F::MailDirectory, 255, value);
        std::string dir;
        const Status refused = SettingsDirectory(paths, s, F::MailDirectory, dir);
        EXPECT_FALSE(refused) << value;
        EXPECT_EQ(dir, "") << value;
        EXPECT_EQ(refused.message().find('\n'), std::string::npos);
        // The empty value has nothing to quote, so only non-empty values are looked for in the
        // message.
        if (*value) {
            EXPECT_NE(refused.message().find(std::string("\"") + value + "\" of settings.cfg"),
                      std::string::npos)
                << refused.message();
        }
    }
}

TEST(DriveMap, AccountPathsGoThroughTheSameResolver) {
    ScratchDir dir;
    const std::string data = dir.Path() + "d-drive/";
    fs::create_directories(dir.Path() + "config/dom/");
    // drives.cfg maps both a bare drive and a drive with a folder ("C:\\Kestrova"), each to a host
    // directory inside the scratch area.
    dir.Write("drives.cfg", "D: = " + data + "\nC:\\Kestrova = " + dir.Path() + "\n");
    Installation inst(dir.Path());
    // An empty Problem means that path.cfg and drives.cfg were read without a refusal.
    ASSERT_EQ(inst.Paths().Problem, "");
    // With a relative mail directory, a relative mailbox path ends up below config\\mail2\\.
    inst.Settings().SetText(F::MailDirectory, 255, "mail2\\");
    TAccountRecord user;
    user.SetKind(AccountKindCode::User);
    // Expected mailboxes are in stored form, built with ToStoredPath. An unmapped drive and any
    // ".." that climbs out both give nullopt.
    const std::vector<std::pair<std::string, std::optional<std::string>>> mailboxes = {
        {"D:\\Mail\\ann\\", ToStoredPath(data) + "Mail\\ann\\"},
        {"dom\\ann\\", ToStoredPath(dir.Path()) + "config\\mail2\\dom\\ann\\"},
        {"E:\\Mail\\ann\\", std::nullopt},
        {"dom\\..\\..\\ann\\", std::nullopt},
        {"D:\\Mail\\..\\..\\x\\", std::nullopt},
    };
    for (const auto& [path, expected] : mailboxes) {
        user.User().SetMailboxPath(path);
        EXPECT_EQ(MailboxDirectory(inst, user), expected) << path;
    }
    // A condition file named as on the old server is found in the configuration.
    dir.Write("config/dom/00001.sms", "condition");
    // The stored path of the old server goes through the "C:\\Kestrova" entry into the scratch
    // configuration. ResolveInsideDirectory answers in host form, with forward slashes.
    EXPECT_EQ(ResolveInsideDirectory(inst.Paths(), "C:\\Kestrova\\config\\dom\\00001.sms"),
              dir.Path() + "config/dom/00001.sms");
    EXPECT_EQ(ResolveInsideDirectory(inst.Paths(), "dom\\00001.sms"),
              dir.Path() + "config/dom/00001.sms");
    EXPECT_EQ(ResolveInsideDirectory(inst.Paths(), "F:\\dom\\00001.sms"), std::nullopt);
    // The list files an account names open where the map says, or nowhere.
    EXPECT_EQ(ConfigRelativePath(inst.Paths(), "D:\\lists\\members.txt"),
              ToStoredPath(data) + "lists\\members.txt");
    // An unmapped drive is placed under /dev/null rather than refused outright. The caller gets a
    // name that cannot lie in any real directory.
    EXPECT_EQ(ConfigRelativePath(inst.Paths(), "F:\\lists\\members.txt"),
              "/dev/null\\F:\\lists\\members.txt");
    EXPECT_EQ(ResponderFilePath(inst.Paths(), "dom", "F:\\r.txt"), "/dev/null\\F:\\r.txt");
    EXPECT_EQ(ResolveInsideDirectory(inst.Paths(), "D:\\Mail\\x.sms"), std::nullopt)
        << "mapped, but outside the configuration directory";
}

// Each test starts from a fresh demo installation that kestrova-admin creates inside the scratch
// directory.
class DriveMapCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0); }
    RunResult Admin(std::vector<std::string> args) {
        // The install option goes in front so that it comes before the command words.
        args.insert(args.begin(), {"--install", install});
        return RunAdmin(scratch, args);
    }
    // Nothing named after a drive appeared below the current directory.
    static bool NothingBelowTheCurrentDirectory() {
        // A stored drive path wrongly resolved against the current directory would create a
        // relative "C:" or "D:" folder here, so their absence is checked.
        return !fs::exists("C:") && !fs::exists("D:") && !fs::exists("c:");
    }

    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
};

TEST_F(DriveMapCli, AConfigurationDirectoryOfAnotherMachineIsMappedOrRefused) {
    ASSERT_TRUE(NothingBelowTheCurrentDirectory());
    // The configuration moves to where the drive map says C: is.
    const std::string windows = scratch.Path() + "windows-c/";
    fs::create_directories(windows + "Kestrova");
    // The configuration now lies only at the place C: would map to, and there is no drives.cfg
    // yet. path.cfg names it with a trailing comment and a CRLF line end.
    fs::rename(install + "config", windows + "Kestrova/config");
    scratch.Write("demo/path.cfg", "C:\\Kestrova\\config\\   # as on the old server\r\n");

    // Both reading and writing commands, and a backup, must each fail with exit code 1 and the
    // same single line.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"settings", "set", "HostNameEdit=moved.example"},
                                               {"settings", "get", "HostNameEdit"},
                                               {"domain", "list"},
                                               {"account", "list", "example.org"},
                                               {"backup", "create", scratch.Path() + "b.mcb"}}) {
        const RunResult r = Admin(command);
        EXPECT_EQ(r.exitCode, 1) << command[0] << " " << command[1];
        EXPECT_NE(r.err.find("The configuration directory \"C:\\Kestrova\\config\\\" of "
                             "path.cfg names a disk of another machine; map it in drives.cfg "
                             "beside path.cfg."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(NothingBelowTheCurrentDirectory());
    // No command recreated the configuration at its old place while it was unmapped.
    EXPECT_FALSE(fs::exists(install + "config"));
    {
        // A caller that goes on regardless finds nothing it could write to.
        Installation unmapped(install);
        // Constructing an Installation directly still records the problem. Creating directories or
        // replacing files below its ConfigDir then fails instead of writing anywhere.
        EXPECT_NE(unmapped.Paths().Problem, "");
        EXPECT_FALSE(ForceDirectories(unmapped.Paths().ConfigDir + "example.org\\"));
        EXPECT_FALSE(WriteFileReplacing(unmapped.Paths().ConfigFile("settings.cfg"), "x"));
    }

    // Once C: is mapped, the same commands work, and the summary shows the configuration in host
    // form with forward slashes.
    scratch.Write("demo/drives.cfg", "C: = " + windows + "\r\n");
    ASSERT_EQ(Admin({"settings", "set", "HostNameEdit=moved.example"}).exitCode, 0);
    EXPECT_EQ(Admin({"settings", "get", "HostNameEdit"}).out, "moved.example\n");
    EXPECT_NE(Admin({"domain", "list"}).out.find("example.org"), std::string::npos);
    EXPECT_NE(Admin({"summary"}).out.find("Configuration:       " + windows + "Kestrova/config/"),
              std::string::npos);
    EXPECT_TRUE(NothingBelowTheCurrentDirectory());

    // A drive map that cannot be read stops everything with its line.
    scratch.Write("demo/drives.cfg", "C: = " + windows + "\r\nD = /x\r\n");
    const RunResult bad = Admin({"domain", "list"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("drives.cfg line 2 \"D = /x\""), std::string::npos) << bad.err;
}

TEST_F(DriveMapCli, DeletingADomainsMailFindsTheMailDirectoryOnThisMachine) {
    const std::string config = install + "config/";
    const std::string dDrive = scratch.Path() + "d-drive/";
    fs::create_directories(dDrive + "Mail/example.org/ann");
    scratch.Write("d-drive/Mail/example.org/ann/1.eml", "mail");
    // Setting a mail directory on an unmapped drive succeeds; only the commands that use it are
    // refused.
    ASSERT_EQ(Admin({"settings", "set", "mail-directory=D:\\Mail\\"}).exitCode, 0);

    // Unmapped: refused before anything changes.
    const RunResult refused = Admin({"domain", "delete", "example.org", "--delete-mail"});
    // The refusal comes before any change: the domain, its users.cfg and its mail all remain.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "kestrova-admin: The mail directory \"D:\\Mail\\\" of settings.cfg "
                           "names a disk of another machine; map it in drives.cfg beside "
                           "path.cfg. Nothing was changed.\n");
    EXPECT_NE(Admin({"domain", "list"}).out.find("example.org"), std::string::npos);
    EXPECT_TRUE(fs::exists(config + "example.org/users.cfg"));
    EXPECT_TRUE(fs::exists(dDrive + "Mail/example.org/ann/1.eml"));
    EXPECT_TRUE(NothingBelowTheCurrentDirectory());
    // The summary shows the problem text where the mail directory would be.
    EXPECT_NE(Admin({"summary"}).out.find("Mail directory:      The mail directory \"D:\\Mail\\\""),
              std::string::npos);

    // Mapped: the mail of the domain goes, on this machine.
    scratch.Write("demo/drives.cfg", "d: = " + dDrive + "\n");
    const RunResult deleted = Admin({"domain", "delete", "example.org", "--delete-mail"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    EXPECT_FALSE(fs::exists(dDrive + "Mail/example.org"));
    // Only the domain's folder is removed, and the mail directory itself stays.
    EXPECT_TRUE(fs::exists(dDrive + "Mail"));

    // A relative mail directory lies below the configuration directory.
    fs::create_directories(config + "mailstore/kestrova-demo.test/x");
    // A relative mail directory is resolved below the configuration directory, so the domain's
    // mail is removed from config/mailstore.
    ASSERT_EQ(Admin({"settings", "set", "mail-directory=mailstore\\"}).exitCode, 0);
    ASSERT_EQ(Admin({"domain", "delete", "kestrova-demo.test", "--delete-mail"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(config + "mailstore/kestrova-demo.test"));
    EXPECT_TRUE(fs::exists(config + "mailstore"));
    EXPECT_TRUE(NothingBelowTheCurrentDirectory());
}

} // namespace
} // namespace kestrova
