// The Control service's own channel. Several kestrova-controld processes
// started at once on one installation: exactly one becomes its Control
// service and answers on the channel and the link; the others say which
// process holds the service's lock and exit with status 1. A lock file left
// by a service that was killed blocks nobody. A client that connects to the
// channel and says nothing is let go long before one that asked and waits.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "controld/ChannelLock.h"
#include "monitor/services/PipeClient.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceTable.h"
#include "support/ByteRecord.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kestrova::test {
namespace {

struct Started {
    pid_t pid = -1;
    std::string out; // host paths of its standard output and error
    std::string err;
    int status = -1; // exit status once it ended
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The port of the "listening on" line, once it is there (0 when the process
// ended or the line never came).
int WaitForListening(const Started& process) {
    for (int i = 0; i < 3000; ++i) {
        const std::string text = ReadAll(process.out);
        if (const auto at = text.find("listening on "); at != std::string::npos) {
            const auto end = text.find('\n', at);
            if (end != std::string::npos) {
                const std::string line = text.substr(at, end - at);
                return std::stoi(line.substr(line.rfind(':') + 1));
            }
        }
        if (::waitpid(process.pid, nullptr, WNOHANG) != 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(ControldChannel, OfSeveralStartedAtOnceExactlyOneServesTheInstallation) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    const monitor::ChannelPlace place(monitor::RunDirectoryFor(dir));
    const monitor::ServiceChannels channels(place);
    const int control = static_cast<int>(monitor::ServiceIndex::Control);
    const std::string lockFile = place.SocketPath(monitor::ServicePipeName(control)) + ".lock";
    constexpr int kProcesses = 8;

    // Round 2 and 3 start where the service before was killed: its socket
    // and its lock file (naming a process that is gone) are still there.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Started> started(kProcesses);
        for (int i = 0; i < kProcesses; ++i) {
            Started& process = started[i];
            const std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
            process.out = scratch.File(name + ".out");
            process.err = scratch.File(name + ".err");
            process.pid = Spawn({KESTROVA_CONTROLD_EXE, "--install", dir, "--listen", "127.0.0.1:0",
                                 "--failed-login-delay", "0", "--allow-root"},
                                process.out, process.err);
            ASSERT_GT(process.pid, 0);
        }
        // Every one but the service ends on its own.
        int running = kProcesses;
        for (int wait = 0; wait < 6000 && running > 1; ++wait) {
            for (Started& process : started) {
                int status = 0;
                if (process.status < 0 && ::waitpid(process.pid, &status, WNOHANG) == process.pid) {
                    process.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                    --running;
                }
            }
            if (running > 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(running, 1);
        const Started* service = nullptr;
        for (const Started& process : started) {
            if (process.status < 0)
                service = &process;
        }
        ASSERT_NE(service, nullptr);
        const int port = WaitForListening(*service);
        EXPECT_GT(port, 0);
        EXPECT_EQ(controld::ChannelLock::HolderIn(lockFile), service->pid);

        // The service is not deaf: its channel and its link answer.
        monitor::TServiceCounters counters;
        EXPECT_TRUE(channels.PipeQueryCounters(control, 0, counters));
        remote::TCommUnit link;
        EXPECT_TRUE(ConnectAndLogIn(link, port));
        link.CloseLink();

        const std::string named = "another Control service (process " +
                                  std::to_string(service->pid) + ") holds " + lockFile;
        for (const Started& process : started) {
            if (&process == service)
                continue;
            EXPECT_EQ(process.status, 1);
            EXPECT_NE(ReadAll(process.err).find(named), std::string::npos) << ReadAll(process.err);
            EXPECT_EQ(ReadAll(process.out).find("listening on"), std::string::npos);
        }
        for (Started& process : started) {
            if (process.status < 0) {
                ::kill(process.pid, SIGKILL);
                ::waitpid(process.pid, nullptr, 0);
            }
        }
    }
}

TEST(ControldChannel, ALockFileThatIsASymbolicLinkIsNotFollowed) {
    ScratchDir scratch;
    const std::string target = scratch.Write("elsewhere", "keep");
    const std::string link = scratch.Path() + "channel.lock";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    controld::ChannelLock lock;
    std::string message;
    EXPECT_EQ(lock.Take(link, message), controld::ChannelLock::Outcome::Refused);
    EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(target), "keep");
}

// A connection to the channel's socket, and whether the service has closed it.
class ChannelClient {
public:
    explicit ChannelClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(),
                    std::min(path.size(), sizeof address.sun_path - 1));
        connected_ =
            fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~ChannelClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ChannelClient(const ChannelClient&) = delete;
    ChannelClient& operator=(const ChannelClient&) = delete;

    bool Connected() const { return connected_; }
    // The counter request (selector 0) and its 120-byte answer.
    bool AskCounters() {
        uint8_t request[5] = {};
        WriteI32(request, monitor::PipeRequest::Counters);
        if (::send(fd_, request, sizeof request, MSG_NOSIGNAL) != sizeof request)
            return false;
        uint8_t answer[120];
        std::size_t done = 0;
        while (done < sizeof answer) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0)
                return false;
            const ssize_t got = ::recv(fd_, answer + done, sizeof answer - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // Waits up to `ms` for the service to close its end.
    bool ClosedWithin(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(ControldChannel, AClientThatSaysNothingIsLetGoBeforeOneThatAskedAndWaits) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(dir.empty());
    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(dir, {"--failed-login-delay", "0"}));
    const monitor::ChannelPlace place(monitor::RunDirectoryFor(dir));
    const std::string path = place.SocketPath(
        monitor::ServicePipeName(static_cast<int>(monitor::ServiceIndex::Control)));

    ChannelClient asked(path);
    ASSERT_TRUE(asked.Connected());
    ASSERT_TRUE(asked.AskCounters());
    ChannelClient silent(path);
    ASSERT_TRUE(silent.Connected());
    // The silent one goes well within the idle time a client that asked has.
    EXPECT_TRUE(silent.ClosedWithin(15000));
    EXPECT_FALSE(asked.ClosedWithin(0));
    EXPECT_TRUE(asked.AskCounters());
}

} // namespace
} // namespace kestrova::test
