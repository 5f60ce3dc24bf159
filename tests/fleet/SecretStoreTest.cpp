// The server list's passwords in the desktop's secret store: a real Secret
// Service (a keyring daemon on a private session bus, its home and runtime
// directories in a scratch directory) and a real kestrova-controld, driven
// through kestrova-admin; and the same commands with no session bus, which
// behave as they did before there was a secret store.

#include "fleet/SecretStore.h"

#include "RemoteTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova::fleet {
namespace {

using test::kDemoAdmin;
using test::kDemoAdminPassword;

// Finds PROGRAM on PATH; empty when it is not there.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// A session bus with a Secret Service on it, the keyring unlocked with a
// password given on the daemon's standard input. The session lasts while its
// standard input stays open; closing it ends the bus and the daemon.
class KeyringSession {
public:
    explicit KeyringSession(const test::ScratchDir& scratch) {
        const std::string runner = OnPath("dbus-run-session");
        const std::string daemon = OnPath("gnome-keyring-daemon");
        if (runner.empty() || daemon.empty()) {
            why_ = "dbus-run-session or gnome-keyring-daemon is not installed "
                   "(scripts/install-deps.sh installs them)";
            return;
        }
        const std::string home = scratch.Path() + "keyring/";
        for (const char* dir : {"home", "run", "config", "data", "cache"})
            std::filesystem::create_directories(home + dir);
        std::filesystem::permissions(home + "run", std::filesystem::perms::owner_all);
        addressFile_ = home + "bus-address";
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                        "HOME=" + home + "home",
                                        "XDG_RUNTIME_DIR=" + home + "run",
                                        "XDG_CONFIG_HOME=" + home + "config",
                                        "XDG_DATA_HOME=" + home + "data",
                                        "XDG_CACHE_HOME=" + home + "cache"};
        const std::string script =
            "printf %s \"$1\" | \"$2\" --unlock --components=secrets >/dev/null 2>&1 && "
            "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > \"$3.new\" && mv \"$3.new\" \"$3\"; "
            "exec cat >/dev/null";
        std::vector<std::string> args = {runner,   "--",     "sh",          "-c", script, "sh",
                                         "keyring-unlock-words", daemon, addressFile_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (home + "session.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned =
            posix_spawn(&pid_, runner.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        input_ = pipeFds[1];
        if (spawned != 0) {
            pid_ = 0;
            why_ = "cannot start dbus-run-session";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            address_ = test::ReadAll(addressFile_);
            if (!address_.empty())
                return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why_ = "the keyring daemon did not start on a private session bus: " +
               test::ReadAll(home + "session.log");
    }
    ~KeyringSession() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            int status = 0;
            // Its standard input closed, the session ends by itself.
            for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    const std::string& Address() const { return address_; }
    const std::string& Why() const { return why_; }

private:
    pid_t pid_ = 0;
    int input_ = -1;
    std::string addressFile_;
    std::string address_;
    std::string why_;
};

// Sets an environment variable for the scope (unset with nullopt) and puts
// back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ServerPasswords, AStoredPasswordLogsInWithNoneGivenAndGoesWithItsServer) {
    test::ScratchDir scratch;
    KeyringSession keyring(scratch);
    if (keyring.Address().empty())
        GTEST_SKIP() << keyring.Why();
    const std::string install = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(install.empty());
    test::ControldProcess served;
    // "two" is refused on purpose; no need to wait out the brake.
    ASSERT_TRUE(served.Start(install, {"--failed-login-delay", "0"}));
    const std::string address = "127.0.0.1:" + std::to_string(served.Port());
    const std::string list = scratch.Path() + "config/servers";
    const ScopedEnv servers("KESTROVA_SERVERS", list);
    const ScopedEnv noPassword("KESTROVA_PASSWORD", std::nullopt);
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring.Address());
    const auto admin = [&scratch](std::vector<std::string> args, const std::string& input = {}) {
        return test::RunAdmin(scratch, args, input);
    };

    // The right password for "one", a wrong one for "two" (the same server).
    const test::RunResult added =
        admin({"servers", "add", "one", address, "--user", kDemoAdmin, "--store-password",
               "--password-stdin"},
              std::string(kDemoAdminPassword) + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    ASSERT_EQ(admin({"--password-stdin", "servers", "add", "two", address, "--user", kDemoAdmin,
                     "--store-password"},
                    "not-the-password\n")
                  .exitCode,
              0);
    EXPECT_EQ(test::ReadAll(list).find(kDemoAdminPassword), std::string::npos);
    EXPECT_EQ(test::ReadAll(list).find("not-the-password"), std::string::npos);

    // No password given anywhere: each server's own comes from the store.
    const test::RunResult status = admin({"servers", "status", "--json", "--deadline", "5"});
    EXPECT_NE(status.out.find("{\"name\":\"one\",\"address\":\"" + address +
                              "\",\"state\":\"degraded\""),
              std::string::npos)
        << status.out << status.err;
    EXPECT_NE(status.out.find("{\"name\":\"two\",\"address\":\"" + address +
                              "\",\"state\":\"log-in refused\""),
              std::string::npos)
        << status.out << status.err;
    const test::RunResult viaList = admin({"--server", "one", "settings", "get", "POP3PortEdit"});
    EXPECT_EQ(viaList.exitCode, 0) << viaList.err;
    EXPECT_EQ(viaList.out, "110\n");

    // A stored password is only for the administrator it was stored for.
    const test::RunResult otherUser =
        admin({"--server", "one", "--user", "someone@kestrova-demo.test", "settings", "get",
               "POP3PortEdit"});
    EXPECT_EQ(otherUser.exitCode, 2) << otherUser.err;
    EXPECT_NE(otherUser.err.find("needs a password"), std::string::npos) << otherUser.err;

    // Removed from the list, its password is gone from the store too: the
    // same server added again without one has no password to use.
    EXPECT_EQ(admin({"servers", "remove", "ONE"}).exitCode, 0);
    ASSERT_EQ(admin({"servers", "add", "one", address, "--user", kDemoAdmin}).exitCode, 0);
    const test::RunResult forgotten = admin({"--server", "one", "settings", "get", "POP3PortEdit"});
    EXPECT_EQ(forgotten.exitCode, 2) << forgotten.out;
    EXPECT_NE(forgotten.err.find("needs a password"), std::string::npos) << forgotten.err;

    // A name taken already: the stored password of "two" is left alone.
    EXPECT_EQ(admin({"servers", "add", "two", address, "--user", kDemoAdmin, "--store-password",
                     "--password-stdin"},
                    std::string(kDemoAdminPassword) + "\n")
                  .exitCode,
              1);
    std::string stored;
    ASSERT_EQ(LookUpServerPassword({"two", "127.0.0.1", served.Port(), kDemoAdmin, {}, {}},
                                   stored)
                  .outcome,
              SecretOutcome::Done);
    EXPECT_EQ(stored, "not-the-password");
}

TEST(ServerPasswords, WithoutASessionBusNothingIsStoredAndPasswordsComeAsBefore) {
    test::ScratchDir scratch;
    const std::string install = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(install.empty());
    test::ControldProcess served;
    ASSERT_TRUE(served.Start(install));
    const std::string address = "127.0.0.1:" + std::to_string(served.Port());
    const std::string list = scratch.Path() + "config/servers";
    const ScopedEnv servers("KESTROVA_SERVERS", list);
    const ScopedEnv noPassword("KESTROVA_PASSWORD", std::nullopt);
    const ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", scratch.Path());
    const auto admin = [&scratch](std::vector<std::string> args, const std::string& input = {}) {
        return test::RunAdmin(scratch, args, input);
    };
    std::string stored;
    EXPECT_EQ(LookUpServerPassword({"one", "127.0.0.1", served.Port(), kDemoAdmin, {}, {}}, stored)
                  .outcome,
              SecretOutcome::Unavailable);

    const test::RunResult refused =
        admin({"servers", "add", "one", address, "--user", kDemoAdmin, "--store-password",
               "--password-stdin"},
              std::string(kDemoAdminPassword) + "\n");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("no session bus"), std::string::npos) << refused.err;
    EXPECT_EQ(test::ReadAll(list).find("one"), std::string::npos);

    ASSERT_EQ(admin({"servers", "add", "one", address, "--user", kDemoAdmin}).exitCode, 0);
    const test::RunResult none = admin({"--server", "one", "settings", "get", "POP3PortEdit"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("needs a password"), std::string::npos) << none.err;
    const test::RunResult given = admin({"--server", "one", "--password-stdin", "settings", "get",
                                         "POP3PortEdit"},
                                        std::string(kDemoAdminPassword) + "\n");
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(given.out, "110\n");
    const test::RunResult status = admin(
        {"--password-stdin", "servers", "status", "--json"}, std::string(kDemoAdminPassword) + "\n");
    EXPECT_NE(status.out.find("\"name\":\"one\",\"address\":\"" + address +
                              "\",\"state\":\"degraded\""),
              std::string::npos)
        << status.out << status.err;
    EXPECT_EQ(admin({"servers", "remove", "one"}).exitCode, 0);
}

// A session bus that takes the connection and never answers (a hung bus or
// secret service): every call gives up at its deadline, says so, and the
// command goes on as without a store.
TEST(ServerPasswords, ABusThatNeverAnswersCostsTheDeadlineAndNoMore) {
    test::ScratchDir scratch;
    const std::string socketPath = scratch.Path() + "bus";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    const std::string list = scratch.Path() + "config/servers";
    const ScopedEnv servers("KESTROVA_SERVERS", list);
    const ScopedEnv noPassword("KESTROVA_PASSWORD", std::nullopt);
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
    const ScopedEnv deadline("KESTROVA_SECRET_STORE_DEADLINE_MS", "300");
    const auto admin = [&scratch](std::vector<std::string> args, const std::string& input = {}) {
        const auto start = std::chrono::steady_clock::now();
        test::RunResult result = test::RunAdmin(scratch, args, input);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        return result;
    };

    const test::RunResult stored = admin({"servers", "add", "one", "127.0.0.1:9", "--user",
                                          kDemoAdmin, "--store-password", "--password-stdin"},
                                         "secret\n");
    EXPECT_EQ(stored.exitCode, 1);
    EXPECT_NE(stored.err.find("did not answer within 300 ms"), std::string::npos) << stored.err;
    EXPECT_EQ(test::ReadAll(list).find("one"), std::string::npos);

    // A look-up before the prompt gives up alike: the command asks for a
    // password as it does without a store.
    ASSERT_EQ(admin({"servers", "add", "one", "127.0.0.1:9", "--user", kDemoAdmin}).exitCode, 0);
    const test::RunResult lookedUp = admin({"--server", "one", "settings", "get", "POP3PortEdit"});
    EXPECT_EQ(lookedUp.exitCode, 2) << lookedUp.err;
    EXPECT_NE(lookedUp.err.find("needs a password"), std::string::npos) << lookedUp.err;

    // Removing the server takes it from the list and says that a password
    // stored for it could not be deleted.
    const test::RunResult removed = admin({"servers", "remove", "one"});
    EXPECT_EQ(removed.exitCode, 1);
    EXPECT_NE(removed.err.find("stays: the secret store did not answer"), std::string::npos)
        << removed.err;
    EXPECT_EQ(test::ReadAll(list).find("one"), std::string::npos);
    ::close(silent);
}

} // namespace
} // namespace kestrova::fleet
