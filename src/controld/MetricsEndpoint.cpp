/*
 * Serves the metrics text over HTTP/1.1, one request per connection. Listen binds and listens, and
 * Start hands the socket to the acceptor, which passes each connection to a detached thread
 * running Serve while fewer than 16 are open. Serve reads the request head under a 5 s deadline,
 * lets ParseMetricsRequest classify it, writes one response and closes the connection. `metrics_`
 * is called once for each GET or HEAD.
 */
#include "controld/MetricsEndpoint.h"

#include "monitor/services/MetricsRequest.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

namespace {

constexpr int kHeadMs = 5000;
constexpr int kMaxOpen = 16;

void SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error instead of SIGPIPE; an error or a zero-byte
        // send abandons the rest.
        const ssize_t rc = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return;
        done += static_cast<std::size_t>(rc);
    }
}

std::string Response(const std::string& status, const std::string& type, const std::string& body,
                     const std::string& extra = {}) {
    // Each header in `extra` must end in CRLF; Content-Length is always the body's size, and every
    // response closes the connection.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "Connection: close\r\n\r\n" + body;
}

} // namespace

MetricsEndpoint::~MetricsEndpoint() {
    if (listener_ >= 0)
        close(listener_);
}

int MetricsEndpoint::Listen(const std::string& address, int port, std::string& error) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 16) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    socklen_t length = sizeof where;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &length);
    // With port 0 the kernel picks the port; getsockname reports the one actually bound.
    return ntohs(where.sin_port);
}

void MetricsEndpoint::Start() {
    acceptor_.Add(listener_);
    acceptor_.Start([this](const Acceptor::Accepted& accepted) {
        // Over the cap, the connection is closed at once with no response. `open_` rises before
        // the thread starts and falls at the end of Serve, so it counts every connection still
        // being served.
        if (open_.load() >= kMaxOpen) {
            close(accepted.fd);
            return;
        }
        ++open_;
        const int fd = accepted.fd;
        std::thread([this, fd] { Serve(fd); }).detach();
    });
}

void MetricsEndpoint::Serve(int fd) {
    // The head, within one deadline however slowly it trickles in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadMs);
    std::string head;
    monitor::MetricsRequest request = monitor::MetricsRequest::Incomplete;
    while (request == monitor::MetricsRequest::Incomplete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, POLLIN, 0};
        // A timeout, a poll error or a closed peer ends the loop with the request still
        // Incomplete.
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        char piece[1024];
        // Each read is capped at what still fits under kMaxMetricsRequestHead, so `head` never
        // grows past that size.
        const std::size_t room =
            std::min(sizeof piece, monitor::kMaxMetricsRequestHead - head.size());
        const ssize_t rc = recv(fd, piece, room, 0);
        if (rc <= 0)
            break;
        head.append(piece, static_cast<std::size_t>(rc));
        request = monitor::ParseMetricsRequest(head);
    }
    switch (request) {
    case monitor::MetricsRequest::Incomplete:
        break; // gone or too slow: no answer
    case monitor::MetricsRequest::TooLarge:
        SendAll(fd, Response("431 Request Header Fields Too Large", "text/plain", "too large\n"));
        break;
    case monitor::MetricsRequest::MethodNotAllowed:
        SendAll(fd, Response("405 Method Not Allowed", "text/plain", "GET only\n",
                             "Allow: GET, HEAD\r\n"));
        break;
    case monitor::MetricsRequest::NotFound:
        SendAll(fd, Response("404 Not Found", "text/plain", "not found; try /metrics\n"));
        break;
    case monitor::MetricsRequest::Metrics:
    case monitor::MetricsRequest::MetricsHead: {
        std::string response =
            Response("200 OK", "text/plain; version=0.0.4; charset=utf-8", metrics_());
        if (request == monitor::MetricsRequest::MetricsHead)
            response.resize(response.find("\r\n\r\n") + 4);
        SendAll(fd, response);
        break;
    }
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
    --open_;
}

} // namespace kestrova::controld
