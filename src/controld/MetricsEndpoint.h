#pragma once
// The Control service's metrics over HTTP: GET /metrics answers the states
// and counters of the local services in the Prometheus text format, so a
// monitoring system can scrape the suite. Anything else gets 404 or 405.
// A request head must arrive within 5 s and fit in 8 KiB; at most 16 scrapes
// are served at once.

#include "controld/Acceptor.h"

#include <atomic>
#include <functional>
#include <string>

namespace kestrova::controld {

class MetricsEndpoint {
public:
    explicit MetricsEndpoint(std::function<std::string()> metrics) : metrics_(std::move(metrics)) {}
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds an IPv4 address; the port bound, or -1 with `error` set.
    int Listen(const std::string& address, int port, std::string& error);
    // Accepts scrapes on a thread of its own until the process ends.
    void Start();

private:
    void Serve(int fd);

    std::function<std::string()> metrics_;
    int listener_ = -1;
    std::atomic<int> open_{0};
    Acceptor acceptor_;
};

} // namespace kestrova::controld
