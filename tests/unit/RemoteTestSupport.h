#pragma once
// Seams of the remote link tests: a demo installation made by kestrova-admin,
// and a kestrova-controld process serving it on a free loopback port.

#include "TestSupport.h"
#include "remote/CommUnit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrova::test {

inline constexpr const char* kDemoAdmin = "admin@kestrova-demo.test";
inline constexpr const char* kDemoAdminPassword = "demo-admin";

// Makes the demo installation in scratch/<name>/ and returns its host path
// (with a trailing "/"); empty when kestrova-admin failed.
inline std::string MakeDemoInstallation(const ScratchDir& scratch, const std::string& name) {
    const std::string dir = scratch.Path() + name + "/";
    const RunResult result = RunAdmin(scratch, {"demo", "create", dir});
    return result.exitCode == 0 ? dir : std::string();
}

class ControldProcess {
public:
    ControldProcess() = default;
    ControldProcess(const ControldProcess&) = delete;
    ControldProcess& operator=(const ControldProcess&) = delete;
    ~ControldProcess() { Stop(); }

    // Starts the daemon on 127.0.0.1 with a port of the system's choice and
    // waits for its "listening on" line. False when it did not come up.
    // `extra` options follow --install and --listen.
    bool Start(const std::string& installDir, const std::vector<std::string>& extra = {}) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {KESTROVA_CONTROLD_EXE, "--install", installDir, "--listen",
                                         "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        const auto colon = line.rfind(':');
        if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
            return false;
        port_ = std::stoi(line.substr(colon + 1));
        return port_ > 0;
    }

    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Opens a link to the daemon, agrees on compression and logs in.
inline bool ConnectAndLogIn(remote::TCommUnit& link, int port, bool compression = true,
                            const std::string& user = kDemoAdmin,
                            const std::string& password = kDemoAdminPassword) {
    if (!link.OpenLink("127.0.0.1", port))
        return false;
    if (compression)
        link.NegotiateCompression();
    return remote::LogInToServer(link, user, password);
}

} // namespace kestrova::test
