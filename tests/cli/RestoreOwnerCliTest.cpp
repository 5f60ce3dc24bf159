// A restore run as root keeps the installation its service user's, and a
// restore into an installation whose configuration directory is gone makes
// the directory again.

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::RunAdmin;
using test::RunResult;
using test::ScratchDir;

// A system user made for one test and removed with it.
class ThrowawayUser {
public:
    // The process ID modulo 100000 gives a short name that differs between concurrent runs; a user
    // of that name is deleted first so that useradd cannot fail on an existing name.
    ThrowawayUser() : name_("kestrova-rt" + std::to_string(::getpid() % 100000)) {
        (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
        // If useradd fails, made_ stays false: Made() reports it and the destructor deletes
        // nothing.
        if (std::system(("useradd --system --no-create-home " + name_ + " >/dev/null 2>&1")
                            .c_str()) != 0)
            return;
        // The UID and GID are read back from the password database, since useradd picks them.
        if (const passwd* entry = ::getpwnam(name_.c_str())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
            made_ = true;
        }
    }
    ~ThrowawayUser() {
        if (made_)
            (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    bool Made() const { return made_; }
    const std::string& Name() const { return name_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
};

// lstat reports a symlink's own owner; on failure (uid_t)-1 is returned, which no comparison with
// a real UID matches.
uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

TEST(RestoreOwnerCli, ARestoreAsRootLeavesTheInstallationWritableForItsServiceUser) {
    // Changing owners with lchown and running commands as another user need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a restore as root for another user's installation needs root";
    ThrowawayUser user;
    ASSERT_TRUE(user.Made()) << "useradd failed";
    ScratchDir scratch;
    // 0755 lets the service user enter the scratch directory to reach the installation under it.
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
    const std::string install = scratch.Path() + "demo/";
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    // A change first, so that the installation has a history directory.
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "settings", "set", "SMTPPortEdit=2600"})
                  .exitCode,
              0);
    const std::string archive = scratch.Path() + "before.mcb";
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "backup", "create", archive}).exitCode, 0);
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "settings", "set", "SMTPPortEdit=2700"})
                  .exitCode,
              0);
    // The installation belongs to the service user.
    ASSERT_EQ(::lchown(install.c_str(), user.Uid(), user.Gid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(install))
        ASSERT_EQ(::lchown(entry.path().c_str(), user.Uid(), user.Gid()), 0) << entry.path();

    const RunResult restored =
        RunAdmin(scratch, {"--install", install, "backup", "restore", archive, "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    // The restored files and directories, including history and the lock file, must still belong
    // to the service user, not to root.
    for (const char* relative :
         {"config", "config/settings.cfg", "config/kestrova-demo.test",
          "config/kestrova-demo.test/users.cfg", "config/history", "config/.kestrova.lock"}) {
        EXPECT_EQ(OwnerOf(install + relative), user.Uid()) << relative;
    }
    // The service user goes on writing.
    const std::string out = scratch.Path() + "as-user.txt";
    // runuser runs the admin program as the service user; output is appended to one file, shown on
    // failure, and std::system returns 0 only when the command exits 0.
    const auto asUser = [&](const std::string& args) {
        return std::system(("runuser -u " + user.Name() + " -- " + KESTROVA_ADMIN_EXE +
                            " --install " + install + " " + args + " >>" + out + " 2>&1")
                               .c_str());
    };
    EXPECT_EQ(asUser("settings set SMTPPortEdit=2800"), 0) << ReadAll(out);
    EXPECT_EQ(asUser("account add kestrova-demo.test user Alias=svc Password=pw-svc"), 0)
        << ReadAll(out);
    // Reading the value back as root confirms the service user's write landed: 2800, not the
    // restored 2600.
    EXPECT_EQ(RunAdmin(scratch, {"--install", install, "settings", "get", "SMTPPortEdit"}).out,
              "2800\n");
}

TEST(RestoreOwnerCli, ARestoreMakesAMissingConfigurationDirectory) {
    ScratchDir scratch;
    const std::string install = scratch.Path() + "demo/";
    ASSERT_EQ(RunAdmin(scratch, {"demo", "create", install}).exitCode, 0);
    const std::string archive = scratch.Path() + "before.mcb";
    ASSERT_EQ(RunAdmin(scratch, {"--install", install, "backup", "create", archive}).exitCode, 0);
    const std::string settings = ReadAll(install + "config/settings.cfg");
    // The whole configuration directory is removed, so the restore must create it before writing
    // settings.cfg into it.
    fs::remove_all(install + "config");
    const RunResult restored =
        RunAdmin(scratch, {"--install", install, "backup", "restore", archive, "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(ReadAll(install + "config/settings.cfg"), settings);
    // Listing the domains afterwards shows the restored configuration is usable as well as
    // present.
    const RunResult listed = RunAdmin(scratch, {"--install", install, "domain", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("kestrova-demo.test"), std::string::npos);
}

} // namespace
} // namespace kestrova
