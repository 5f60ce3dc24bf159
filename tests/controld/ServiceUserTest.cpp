// Who may do what on the machine: kestrova-controld started as root serves as
// an unprivileged user, the programs create the installation's files for
// their owner only, and kestrova-admin doctor finds and fixes what other
// local users could read. Each case runs real processes as a throwaway
// system user, so they need root.

#include "RemoteTestSupport.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::test {
namespace {

constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";

namespace fs = std::filesystem;

// Runs `argv` (a program and its arguments) with its output in files of the
// scratch directory.
RunResult RunProgram(const ScratchDir& scratch, std::vector<std::string> argv) {
    const std::string outPath = scratch.Path() + ".run-out";
    const std::string errPath = scratch.Path() + ".run-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The "Uid:" or "Gid:" line of /proc/PID/status: real, effective, saved and
// file-system ids.
std::string StatusLine(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            return line;
        }
    }
    return {};
}

class ServiceUser : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: creates a system user and starts the service as root";
        name_ = "kvtest" + std::to_string(::getpid() % 100000);
        (void)RunProgram(scratch_, {"userdel", name_});
        const RunResult added =
            RunProgram(scratch_, {"useradd", "--system", "--no-create-home", "--shell",
                                  "/usr/sbin/nologin", name_});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        created_ = true;
        const passwd* entry = ::getpwnam(name_.c_str());
        ASSERT_NE(entry, nullptr);
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        // Other users may pass through the scratch directory, as through
        // /opt or /srv, but list nothing in it.
        ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0711), 0);
        dir_ = MakeDemoInstallation(scratch_, "served");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (created_)
            (void)RunProgram(scratch_, {"userdel", name_});
    }
    // Gives the installation to the service user.
    void GiveInstallation() {
        ASSERT_EQ(::lchown(dir_.c_str(), uid_, gid_), 0);
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            ASSERT_EQ(::lchown(entry.path().c_str(), uid_, gid_), 0) << entry.path();
    }
    RunResult Controld(std::vector<std::string> options) {
        // A process that changed its user cannot be examined for leaks at its
        // exit (the kernel makes it undumpable): in a sanitizer build the
        // leak check is left out for it, the other checks stay.
        std::vector<std::string> argv = {"/usr/bin/env", kNoLeakCheck, KESTROVA_CONTROLD_EXE,
                                         "--install", dir_, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunProgram(scratch_, argv);
    }

    ScratchDir scratch_;
    std::string name_;
    bool created_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string dir_;
};

TEST_F(ServiceUser, StartedAsRootTheServiceServesAsItsUser) {
    GiveInstallation();
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir_, {"--user", name_, "--failed-login-delay", "0"}));
    const std::string uid = std::to_string(uid_);
    const std::string gid = std::to_string(gid_);
    EXPECT_EQ(StatusLine(daemon.Pid(), "Uid:"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(StatusLine(daemon.Pid(), "Gid:"), "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(StatusLine(daemon.Pid(), "Groups:"), "Groups:");

    // It serves, and what it creates belongs to its user, for its user only.
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    ASSERT_TRUE(link.Exchange(remote::LinkBuffer::Request(remote::LinkCommand::ReadSettings)));
    link.CloseLink();
    for (const std::string& file : {dir_ + "logs/controld.log", dir_ + "run/KestrovaIMAP.lock"}) {
        EXPECT_EQ(OwnerOf(file), uid_) << file;
        EXPECT_EQ(ModeOf(file), 0600u) << file;
    }
    EXPECT_EQ(OwnerOf(dir_ + "run"), uid_);
    EXPECT_EQ(ModeOf(dir_ + "run"), 0700u);
}

TEST_F(ServiceUser, RootIsRefusedUnlessAllowedAndAMissingUserIsNamed) {
    GiveInstallation();
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const Case cases[] = {
        {{"--user", "root"}, "refusing to serve as root"},
        {{"--user", "no-such-kestrova-user"}, "no such user: no-such-kestrova-user"},
    };
    for (const Case& c : cases) {
        const RunResult run = Controld(c.options);
        EXPECT_EQ(run.exitCode, 2) << c.options[1];
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("listening on"), std::string::npos) << run.out;
    }
}

TEST_F(ServiceUser, AnInstallationTheUserCannotWriteIsNamedAtStart) {
    GiveInstallation();
    const std::string settings = dir_ + "config/settings.cfg";
    ASSERT_EQ(::lchown(settings.c_str(), 0, 0), 0);
    const RunResult run = Controld({"--user", name_});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(settings), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("chown -R " + name_), std::string::npos) << run.err;
}

TEST_F(ServiceUser, FilesTheToolsCreateAreTheOwnersWhateverTheUmask) {
    // The tool run under umask 0, which would leave everything open.
    const auto admin = [&](const std::string& arguments) {
        return RunProgram(scratch_, {"sh", "-c",
                                     std::string("umask 0; exec ") + KESTROVA_ADMIN_EXE +
                                         " --install " + dir_ + " " + arguments});
    };
    ASSERT_EQ(admin("domain add fresh.example").exitCode, 0);
    ASSERT_EQ(admin("account add fresh.example user Alias=ann Password=secret").exitCode, 0);
    EXPECT_EQ(ModeOf(dir_ + "config/fresh.example"), 0700u);
    EXPECT_EQ(ModeOf(dir_ + "config/fresh.example/users.cfg"), 0600u);
    EXPECT_EQ(ModeOf(dir_ + "config/settings.cfg"), 0600u);
    EXPECT_EQ(ModeOf(dir_ + "config/domains.cfg"), 0600u);
    // A replacement keeps a narrower mode and never takes over an execute
    // or setuid bit.
    ASSERT_EQ(::chmod((dir_ + "config/domains.cfg").c_str(), 04750), 0);
    ASSERT_EQ(admin("domain add other.example").exitCode, 0);
    EXPECT_EQ(ModeOf(dir_ + "config/domains.cfg"), 0640u);
    ASSERT_EQ(::chmod((dir_ + "config/settings.cfg").c_str(), 0644), 0);
    ASSERT_EQ(admin("settings set HostNameEdit=mail.example").exitCode, 0);
    EXPECT_EQ(ModeOf(dir_ + "config/settings.cfg"), 0600u);
}

TEST_F(ServiceUser, DoctorFindsAndFixesWhatOtherUsersCouldRead) {
    // An installation made before files were private: the password file and
    // the directories open to everyone.
    const std::string config = dir_ + "config";
    const std::string domain = config + "/kestrova-demo.test";
    const std::string users = domain + "/users.cfg";
    for (const std::string& path : {dir_, config, domain})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    for (const std::string& path :
         {users, config + "/settings.cfg", config + "/domains.cfg", domain + "/domain.cfg"})
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
    const auto asOther = [&] {
        return RunProgram(scratch_, {"runuser", "-u", name_, "--", KESTROVA_ADMIN_EXE, "--install",
                                     dir_, "account", "show", kDemoAdmin});
    };
    // The attack works on such an installation.
    const RunResult before = asOther();
    EXPECT_NE(before.out.find(kDemoAdminPassword), std::string::npos) << before.out << before.err;

    // Any local command warns once, naming the file.
    const RunResult listed = RunAdmin(scratch_, {"--install", dir_, "domain", "list"});
    EXPECT_EQ(listed.exitCode, 0);
    const std::string warning = users + " holds passwords and other users can read it (mode 0644)";
    ASSERT_NE(listed.err.find(warning), std::string::npos) << listed.err;
    EXPECT_EQ(listed.err.find(warning, listed.err.find(warning) + 1), std::string::npos);

    const RunResult found = RunAdmin(scratch_, {"--install", dir_, "doctor"});
    EXPECT_EQ(found.exitCode, 1);
    for (const std::string& named :
         {users + ": holds passwords, readable by other users (mode 0644; --fix makes it 0600)",
          config + ": directory open to other users (mode 0755; --fix makes it 0700)",
          domain + ": directory open to other users (mode 0755; --fix makes it 0700)"})
        EXPECT_NE(found.out.find(named), std::string::npos) << named << "\n" << found.out;
    EXPECT_EQ(ModeOf(users), 0644u) << "doctor without --fix changes nothing";

    const RunResult fixed = RunAdmin(scratch_, {"--install", dir_, "doctor", "--fix"});
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
    EXPECT_EQ(ModeOf(users), 0600u);
    EXPECT_EQ(ModeOf(config), 0700u);
    EXPECT_EQ(ModeOf(domain), 0700u);
    const RunResult again = RunAdmin(scratch_, {"--install", dir_, "doctor", "--json"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "[]\n");
    EXPECT_EQ(RunAdmin(scratch_, {"--install", dir_, "domain", "list"}).err, "");

    const RunResult after = asOther();
    EXPECT_NE(after.exitCode, 0);
    EXPECT_EQ(after.out.find(kDemoAdminPassword), std::string::npos) << after.out;
}

} // namespace
} // namespace kestrova::test
