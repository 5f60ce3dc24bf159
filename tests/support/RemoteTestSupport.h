#pragma once
// Seams of the remote link tests: a demo installation made by kestrova-admin,
// and a kestrova-controld process serving it on a free loopback port.

#include "TestSupport.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/CommUnit.h"
#include "remote/link/TlsTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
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
    // waits for its "listening on" line (and `moreLines` lines after it,
    // kept in Lines()). False when it did not come up. `extra` options
    // follow --install and --listen; `program` is the daemon's executable (a
    // copy may run from an installation's directory).
    bool Start(const std::string& installDir, const std::vector<std::string>& extra = {},
               int moreLines = 0, const std::string& program = KESTROVA_CONTROLD_EXE) {
        int out[2];
        if (pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {program, "--install", installDir, "--listen",
                                         "127.0.0.1:0"};
        // The general fixtures serve as root (the tests run as root); the
        // switch to a service user has tests of its own.
        if (geteuid() == 0)
            args.push_back("--allow-root");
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
        lines_.clear();
        for (int i = 0; i <= moreLines; ++i) {
            std::string text;
            char c = 0;
            while (read(out[0], &c, 1) == 1 && c != '\n')
                text += c;
            lines_.push_back(text);
        }
        close(out[0]);
        const std::string& line = lines_.front();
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
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::vector<std::string> lines_;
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

// A bare connection to the daemon without a TCommUnit (so no lock of this
// process is held meanwhile): plain, or TLS trusting any certificate.
class RawLink {
public:
    RawLink() = default;
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;
    ~RawLink() { Close(); }

    // Connects from the loopback address `from` (any of 127.0.0.0/8, so a
    // test can play several machines) with an optional small receive window.
    bool Open(int port, bool tls, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            Close();
            return false;
        }
        if (!tls) {
            stream_ = std::make_unique<remote::PlainStream>(fd_);
            return true;
        }
        std::string error;
        stream_ = remote::TlsConnect(fd_, "127.0.0.1", 10000, {}, error);
        if (!stream_)
            Close();
        return stream_ != nullptr;
    }
    void Close() {
        stream_.reset();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }
    bool IsOpen() const { return stream_ != nullptr; }

    bool Send(std::string_view bytes) {
        remote::FrameWriteOptions options;
        options.pieceBudgetMs = 5000;
        return stream_ &&
               remote::WriteFrameBytes(*stream_, bytes, options) == remote::FrameWrite::Complete;
    }
    remote::FrameRead Read(std::string& frame, int32_t budgetMs = 20000) {
        remote::FrameReadOptions options;
        options.pollBudgetMs = budgetMs;
        options.pieceSize = 4096;
        return remote::ReadFrame(*stream_, frame, options);
    }
    // The log-in: the reply's status, or nothing when no reply came.
    std::optional<int32_t> LogIn(const std::string& user, const std::string& password) {
        const auto reply = LogInReply(user, password);
        if (!reply)
            return std::nullopt;
        return reply->I32(0);
    }
    // The log-in's whole reply, or nothing when no reply came.
    std::optional<remote::LinkBuffer> LogInReply(const std::string& user,
                                                 const std::string& password) {
        auto cipher = remote::CreateLinkCipher();
        remote::LinkBuffer request = remote::LinkBuffer::Request(remote::LinkCommand::LogIn);
        request.SetText(4, user);
        request.SetText(260, password);
        std::string frame;
        if (!stream_ || !Send(remote::SealFrame(*cipher, request.View(), false)) ||
            Read(frame) != remote::FrameRead::Complete)
            return std::nullopt;
        const auto reply = remote::OpenFrame(*cipher, frame, false);
        if (!reply || reply->size() < 4)
            return std::nullopt;
        return remote::LinkBuffer(*reply);
    }
    // True when the daemon ends the connection within `patienceMs` (what
    // arrives before the end is read and dropped).
    bool ClosedByPeer(int patienceMs = 20000) {
        if (!stream_)
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        char buffer[16384];
        short events = POLLIN;
        for (;;) {
            if (!stream_->Buffered()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0)
                    return false;
                pollfd p{fd_, events, 0};
                if (poll(&p, 1, static_cast<int>(left)) == 0)
                    return false;
            }
            const long got = stream_->Receive(buffer, sizeof buffer);
            if (got == remote::LinkStream::kWouldBlock) {
                events = stream_->WaitEvents(POLLIN);
                continue;
            }
            events = POLLIN;
            if (got <= 0)
                return true;
        }
    }

private:
    int fd_ = -1;
    std::unique_ptr<remote::LinkStream> stream_;
};

} // namespace kestrova::test
