#include "controld/ControlService.h"

#include "remote/LinkCipher.h"
#include "remote/LinkFrame.h"
#include "store/Installation.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrova::controld {

using remote::FrameRead;
using remote::LinkBuffer;
using remote::LinkCommand;

int ControlService::Listen(const std::string& address, int port, std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener_, 16) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    socklen_t length = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

void ControlService::Run() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return;
        }
        // Replies go out whole at once, without waiting for acknowledgements.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const std::string from = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
        if (connections_.fetch_add(1) >= kMaxConnections) {
            connections_.fetch_sub(1);
            log_.Write(from, "refused: too many connections");
            ::close(fd);
            continue;
        }
        std::thread([this, fd, from] {
            Serve(fd, from);
            connections_.fetch_sub(1);
        }).detach();
    }
}

namespace {

const char* Describe(FrameRead result) {
    switch (result) {
    case FrameRead::Complete:
        return "complete";
    case FrameRead::Closed:
        return "closed by the client";
    case FrameRead::TimedOut:
        return "idle for longer than the session time-out";
    case FrameRead::Cancelled:
        return "cancelled";
    case FrameRead::TooLarge:
        return "refused: frame above the ceiling";
    case FrameRead::Malformed:
        return "refused: malformed frame";
    }
    return "?";
}

} // namespace

void ControlService::Serve(int fd, std::string peer) {
    remote::StoreServer::Session session;
    session.peer = peer.substr(0, peer.find(':'));
    auto cipher = remote::CreateLinkCipher();
    log_.Write(peer, "connected");
    std::string reason = "closed";
    for (;;) {
        std::string frame;
        remote::FrameReadOptions options;
        options.pollBudgetMs = server_.LinkTimeoutMs();
        options.pieceSize = 4096;
        const FrameRead read = remote::ReadFrame(fd, frame, options);
        if (read != FrameRead::Complete) {
            reason = Describe(read);
            break;
        }
        auto plain = remote::OpenFrame(*cipher, frame, session.compression);
        if (!plain || plain->size() < 4) {
            reason = "refused: a request that cannot be read";
            break;
        }
        const LinkBuffer request(*plain);
        const int32_t code = request.I32(0);
        const bool wasLoggedIn = session.loggedIn;
        auto reply = server_.Answer(session, request);
        if (!reply) {
            reason = "refused: command " + std::to_string(code) + " before the log-in";
            break;
        }
        if (code == static_cast<int32_t>(LinkCommand::LogIn))
            log_.Write(peer,
                       "log-in " + request.Text(4) + (session.loggedIn ? " accepted" : " refused"));
        else if (wasLoggedIn) {
            const remote::CommandEntry* entry = remote::FindCommand(code);
            log_.Write(peer, (session.user.empty() ? std::string() : session.user + " ") +
                                 "command " + std::to_string(code) + " (" +
                                 std::string(entry ? entry->purpose : "unknown") + ") status " +
                                 std::to_string(reply->I32(0)));
        }
        if (session.delay.count() > 0)
            std::this_thread::sleep_for(session.delay);
        const std::string out = remote::SealFrame(*cipher, reply->View(), session.compression);
        if (!remote::WriteAll(fd, out, server_.LinkTimeoutMs())) {
            reason = "closed: the reply could not be sent";
            break;
        }
        if (code == static_cast<int32_t>(LinkCommand::NegotiateCompression) && reply->I32(0) == 0)
            session.compression = reply->U8(4) != 0;
        if (!session.loggedIn && code == static_cast<int32_t>(LinkCommand::LogIn)) {
            reason = "closed after a refused log-in";
            break;
        }
    }
    session.listing.Close();
    log_.Write(peer, (session.user.empty() ? std::string() : session.user + " ") + reason);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace kestrova::controld
