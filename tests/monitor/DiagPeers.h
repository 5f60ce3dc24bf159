#pragma once
// The peers of the diagnostics tests, all on loopback with free ports: a
// dnsmasq DNS server, the Python SMTP sink of tests/peers, a crafted-answer
// UDP responder and plain TCP listeners (one that never speaks).

#include "TestSupport.h"
#include "monitor/diagnostics/DnsQuery.h"
#include "monitor/diagnostics/NetAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

// A port of 127.0.0.1 that was free a moment ago (the kernel's choice).
inline uint16_t FreePort(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

// A port free for UDP and TCP alike a moment ago: dnsmasq listens on both.
inline uint16_t FreeDnsPort() {
    for (;;) {
        const uint16_t port = FreePort(SOCK_DGRAM);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free)
            return port;
    }
}

// A program run as a child process, terminated when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // False once the child has ended; it is reaped then, and never signalled again.
    bool Alive() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// dnsmasq answering from its own records only, on 127.0.0.1:port.
class Dnsmasq {
public:
    // `records`: dnsmasq options such as "--mx-host=example.test,mail.example.test,10".
    explicit Dnsmasq(const std::vector<std::string>& records, const std::string& local = "test") {
        // Another test may take the port between its choice and dnsmasq's
        // bind; dnsmasq then ends at once, and it is started on another port.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt)
            Start(records, local);
    }
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;
    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    std::string Entry() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void Start(const std::vector<std::string>& records, const std::string& local) {
        port_ = FreeDnsPort();
        std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--port=" + std::to_string(port_),
                                         "--local=/" + local + "/",
                                         "--user=root",
                                         "--pid-file="};
        if (!std::filesystem::exists(argv[0]))
            argv[0] = "/usr/bin/dnsmasq";
        for (const auto& r : records)
            argv.push_back(r);
        process_ = std::make_unique<ChildProcess>(argv);
        // Ready when it answers anything; given up when it has ended.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && process_->Alive()) {
            monitor::TDnsQuery q;
            q.SetServerAddress("127.0.0.1");
            q.SetPort(port_);
            q.SetTimeout(std::chrono::milliseconds(200));
            if (q.QueryA("ready.invalid." + local)) {
                ready_ = true;
                return;
            }
        }
    }

    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// The SMTP sink of tests/peers/smtp_sink.py; every accepted message is a
// file in its directory.
class SmtpSink {
public:
    SmtpSink(const ScratchDir& scratch, std::vector<std::string> extra = {})
        : port_(FreePort(SOCK_STREAM)), dir_(scratch.Path() + "sink" + std::to_string(port_)) {
        std::filesystem::create_directories(dir_);
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(KESTROVA_TEST_PEERS_DIR) + "/smtp_sink.py",
                                         "--port",
                                         std::to_string(port_),
                                         "--dir",
                                         dir_};
        for (auto& e : extra)
            argv.push_back(std::move(e));
        process_ = std::make_unique<ChildProcess>(argv);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until && !ready_ && process_->Alive()) {
            ready_ = monitor::TestTcpConnect("127.0.0.1", port_, std::chrono::milliseconds(200));
            if (!ready_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool Ready() const { return ready_; }
    uint16_t Port() const { return port_; }
    // The stored messages, in the order they came.
    std::vector<std::string> Messages() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension() == ".eml")
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> texts;
        for (const auto& n : names)
            texts.push_back(ReadAll(n));
        return texts;
    }

private:
    uint16_t port_;
    std::string dir_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// A UDP responder on 127.0.0.1 that answers each query with what `reply`
// makes of it (nothing when it returns no datagrams).
class CraftedResponder {
public:
    using Reply = std::function<std::vector<std::string>(const std::string& query)>;
    explicit CraftedResponder(Reply reply) : reply_(std::move(reply)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CraftedResponder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    int Queries() const { return queries_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[1024];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0)
                continue;
            ++queries_;
            for (const auto& d : reply_(std::string(buffer, static_cast<std::size_t>(n))))
                sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    }
    Reply reply_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// A TCP listener on 127.0.0.1 that accepts connections and, unless it is
// given a greeting, never says a word (a stalled server).
class TcpListener {
public:
    explicit TcpListener(std::string greeting = {}) : greeting_(std::move(greeting)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TcpListener() {
        stop_ = true;
        thread_.join();
        for (int c : clients_)
            close(c);
        close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            if (!greeting_.empty())
                (void)!send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            clients_.push_back(c);
        }
    }
    std::string greeting_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

// A scripted SMTP server for one connection: a greeting, then one scripted
// reply per command line (the message text after DATA counts as one), each
// sent a byte at a time so that the client must gather dribbled replies.
// It records the command lines it read.
class ScriptedSmtpServer {
public:
    explicit ScriptedSmtpServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedSmtpServer() {
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    uint16_t Port() const { return port_; }
    // The command lines read, after the dialogue ended.
    std::vector<std::string> Commands() {
        if (thread_.joinable())
            thread_.join();
        return commands_;
    }

private:
    static void Dribble(int c, const std::string& text) {
        for (char ch : text)
            if (send(c, &ch, 1, MSG_NOSIGNAL) != 1)
                return;
    }
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            return;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        std::size_t next = 0;
        if (next < replies_.size())
            Dribble(c, replies_[next++]);
        std::string buffer;
        bool data = false;
        char chunk[512];
        while (next < replies_.size()) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 20000) <= 0)
                break;
            const ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            while (next < replies_.size()) {
                const auto end = buffer.find(data ? "\r\n.\r\n" : "\r\n");
                if (end == std::string::npos)
                    break;
                commands_.push_back(data ? "<message>" : buffer.substr(0, end));
                buffer.erase(0, end + (data ? 5 : 2));
                data = !data && commands_.back() == "DATA";
                Dribble(c, replies_[next++]);
            }
        }
        close(c);
    }
    std::vector<std::string> replies_;
    std::vector<std::string> commands_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

} // namespace kestrova::test
