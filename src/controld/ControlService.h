#pragma once
// The Control service's listener: accepts connections on one TCP address and
// serves each on its own thread with its own session (log-in, compression,
// open listing) and its own link cipher. Frames above the link's ceiling, a
// frame that does not decode, a command before the log-in and a connection
// idle for longer than the installation's session time-out end the
// connection.

#include "controld/SessionLog.h"
#include "remote/StoreServer.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

class ControlService {
public:
    // The installation's settings are loaded: the file commands keep to its
    // directories as they are now.
    ControlService(Installation& installation, SessionLog& log)
        : installation_(installation), log_(log), server_(installation) {
        server_.FixFileDirectories();
    }

    // Binds and listens; the port actually bound (for port 0) or -1 with
    // `error` set.
    int Listen(const std::string& address, int port, std::string& error);
    // Lets the file commands name any path of this machine.
    void SetAllowAnyPath(bool allow) { server_.SetAllowAnyPath(allow); }
    // Accepts connections until the process ends.
    void Run();

private:
    void Serve(int fd, std::string peer);

    // Connections served at once; more are closed as they arrive.
    static constexpr int kMaxConnections = 64;
    std::atomic<int> connections_{0};

    Installation& installation_;
    SessionLog& log_;
    remote::StoreServer server_;
    int listener_ = -1;
};

} // namespace kestrova::controld
