#pragma once
// A TCP forwarder on loopback that holds every chunk it reads for a fixed
// one-way delay before it writes it on, in each direction and in order, so a
// link through it behaves like one across a wide-area network: 10 ms each
// way is a 20 ms round trip. Bandwidth is not limited; only latency is added.
// Used by the wide-area benchmark and by tests that need a slow peer.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::bench {

class DelayProxy {
public:
    DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;
    ~DelayProxy();

    // Listens on 127.0.0.1 with a port of the system's choice and forwards
    // each connection to 127.0.0.1:`targetPort`. False with Error() set when
    // the listening socket cannot be made.
    bool Start(int targetPort, std::chrono::microseconds oneWayDelay);
    // Closes the listener and every forwarded connection, and waits for the
    // threads.
    void Stop();

    int Port() const { return port_; }
    std::chrono::microseconds OneWayDelay() const { return delay_; }
    std::chrono::microseconds RoundTrip() const { return 2 * delay_; }
    const std::string& Error() const { return error_; }
    // Connections accepted so far.
    int Connections() const { return connections_.load(); }

private:
    class Pair;
    void Accept();

    int listener_ = -1;
    int port_ = 0;
    int targetPort_ = 0;
    std::chrono::microseconds delay_{0};
    std::string error_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Pair>> pairs_;
};

} // namespace kestrova::bench
