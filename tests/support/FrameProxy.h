#pragma once
// A loopback relay between link clients and a Control service that sees the
// frames the clients send (a length word that counts itself, then the
// enciphered payload) without reading them, so a test can order the steps of
// several clients exactly:
//
// * In step: the frame number i of each of the first `connections` clients
//   goes on only once every one of them has sent its frame i (or has closed).
//   Clients that run the same commands then finish each step together: every
//   question asked before an append is answered before any append arrives.
// * A hook runs before a client frame goes on (another writer, say), while
//   that client waits.
//
// Replies are relayed as they come. Patience ends a wait that would not end
// (a client that took another path), so a test never hangs on the relay.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

class FrameProxy {
public:
    // Called before client frame `index` (from 0) of connection `connection`
    // (in the order of arrival, from 0) goes on to the service.
    using Hook = std::function<void(int connection, int index)>;

    explicit FrameProxy(int servicePort) : servicePort_(servicePort) {}
    FrameProxy(const FrameProxy&) = delete;
    FrameProxy& operator=(const FrameProxy&) = delete;
    ~FrameProxy() { Stop(); }

    // Listens on a free loopback port.
    bool Start() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 64) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
        return true;
    }

    int Port() const { return port_; }

    void InStep(int connections, std::chrono::milliseconds patience) {
        std::lock_guard<std::mutex> hold(mutex_);
        stepConnections_ = connections;
        patience_ = patience;
    }
    void SetHook(Hook hook) {
        std::lock_guard<std::mutex> hold(mutex_);
        hook_ = std::move(hook);
    }
    // The frames connection `connection` has sent so far (0 before it came).
    int ClientFrames(int connection) {
        std::lock_guard<std::mutex> hold(mutex_);
        return connection < static_cast<int>(links_.size()) ? links_[connection]->frames : 0;
    }
    // Whether a wait in step ran out of patience (the clients were not in step).
    bool LostStep() const { return lostStep_.load(); }

    void Stop() {
        stopping_ = true;
        if (listen_ >= 0)
            shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (auto& link : links_) {
                shutdown(link->client, SHUT_RDWR);
                shutdown(link->service, SHUT_RDWR);
            }
            step_.notify_all();
        }
        for (auto& link : links_) {
            if (link->up.joinable())
                link->up.join();
            if (link->down.joinable())
                link->down.join();
            close(link->client);
            close(link->service);
        }
        links_.clear();
        if (listen_ >= 0)
            close(listen_);
        listen_ = -1;
    }

private:
    struct Link {
        int client = -1;
        int service = -1;
        int frames = 0; // client frames read so far
        bool closed = false;
        std::thread up, down;
    };

    static bool ReadExactly(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t got = read(fd, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = send(fd, data, size, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    void Accept() {
        for (;;) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 100) < 0 || stopping_)
                return;
            if (!(p.revents & POLLIN))
                continue;
            const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int service = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(servicePort_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(service, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                close(service);
                continue;
            }
            std::lock_guard<std::mutex> hold(mutex_);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->service = service;
            const int index = static_cast<int>(links_.size());
            Link* raw = link.get();
            links_.push_back(std::move(link));
            raw->up = std::thread([this, raw, index] { Up(*raw, index); });
            raw->down = std::thread([raw] {
                char buffer[16384];
                for (;;) {
                    const ssize_t got = read(raw->service, buffer, sizeof buffer);
                    if (got <= 0 || !WriteAll(raw->client, buffer, static_cast<std::size_t>(got)))
                        break;
                }
                shutdown(raw->client, SHUT_WR);
            });
            step_.notify_all();
        }
    }

    // Client to service, frame by frame.
    void Up(Link& link, int index) {
        std::string frame;
        for (;;) {
            char header[4];
            if (!ReadExactly(link.client, header, 4))
                break;
            const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(header[0])) |
                                    static_cast<uint32_t>(static_cast<uint8_t>(header[1])) << 8 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(header[2])) << 16 |
                                    static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 24;
            if (length < 4 || length > (64u << 20))
                break;
            frame.assign(header, 4);
            frame.resize(length);
            if (!ReadExactly(link.client, frame.data() + 4, length - 4))
                break;
            Hook hook;
            int number = 0;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                number = link.frames++;
                step_.notify_all();
                if (index < stepConnections_) {
                    const auto inStep = [&] {
                        if (stopping_)
                            return true;
                        if (static_cast<int>(links_.size()) < stepConnections_)
                            return false;
                        for (int c = 0; c < stepConnections_; ++c) {
                            if (!links_[c]->closed && links_[c]->frames <= number)
                                return false;
                        }
                        return true;
                    };
                    if (!step_.wait_for(hold, patience_, inStep))
                        lostStep_ = true;
                }
                hook = hook_;
            }
            if (hook)
                hook(index, number);
            if (!WriteAll(link.service, frame.data(), frame.size()))
                break;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            link.closed = true;
            step_.notify_all();
        }
        shutdown(link.service, SHUT_WR);
    }

    int servicePort_;
    int port_ = 0;
    int listen_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lostStep_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable step_;
    std::vector<std::unique_ptr<Link>> links_;
    int stepConnections_ = 0;
    std::chrono::milliseconds patience_{0};
    Hook hook_;
};

} // namespace kestrova::test
