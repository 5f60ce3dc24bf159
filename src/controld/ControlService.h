#pragma once
// The Control service's listener: accepts connections on one TCP address and
// serves each on its own thread with its own session (log-in, compression,
// open listing) and its own link cipher. Frames above the link's ceiling, a
// frame that does not decode, a command before the log-in and a connection
// idle for longer than the installation's session time-out end the
// connection.
//
// Strangers cannot keep the administrator out: a connection that has not
// logged in yet may send only small frames, must log in within a short
// total time, and belongs to a pool of its own (per address and overall)
// in which the newest arrival pushes out the oldest waiting one (the oldest
// of those that have sent nothing yet, while there are such, else of those
// that have not yet finished a TLS handshake or sent a request that reads
// as one). Once it
// has sent a log-in request that reads as one it moves to a share of the
// pool of its own, which new connections cannot touch: however fast
// strangers connect, a client that got its log-in through waits only for
// the answer. Logged-in sessions have their own pool. Failed log-ins are
// braked per address and account (LoginThrottle). Every reply has a
// deadline, so a client that stops reading cannot hold its thread.

#include "controld/ControlCounters.h"
#include "controld/LoginThrottle.h"
#include "controld/SessionLog.h"
#include "monitor/services/InstallationMetrics.h"
#include "remote/link/TlsTransport.h"
#include "remote/server/StoreServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

struct ServiceLimits {
    // Connections that have not logged in yet, overall and from one address;
    // those that have sent their log-in request have a share of their own,
    // half this size again, with the same cap per address. At a thousand
    // new connections a second the pool holds each for a quarter of a
    // second: several round trips of a distant client, with room for a
    // busy machine's scheduling.
    int maxPending = 256;
    int maxPendingPerAddress = 16;
    // Logged-in sessions at once.
    int maxSessions = 64;
    // From the connection to an accepted log-in, however bytes trickle in.
    int loginTimeoutMs = 10000;
    // The longest a reply may wait for the client to take its next bytes;
    // a whole reply must also go out at 16 KiB/s or more on average.
    int writeTimeoutMs = 30000;
    // The largest frame before the log-in (the log-in request is 776 bytes).
    uint32_t preLoginFrameLimit = 2048;
    LoginThrottle::Policy throttle;
};

class ControlService {
public:
    // The installation's settings are loaded: the file commands keep to its
    // directories as they are now.
    ControlService(Installation& installation, SessionLog& log, ServiceLimits limits = {});

    // Binds and listens; the port actually bound (for port 0) or -1 with
    // `error` set. With `tls`, every connection of this listener starts
    // with a TLS handshake (within the log-in time-out); it must outlive
    // the service.
    int Listen(const std::string& address, int port, std::string& error,
               const remote::TlsServerContext* tls = nullptr);
    // Lets the file commands name any path of this machine.
    void SetAllowAnyPath(bool allow) { server_.SetAllowAnyPath(allow); }
    // The local services behind the service commands (4115, 4116, 4131).
    void SetServiceHost(remote::ServiceHost* host) { server_.SetServiceHost(host); }
    void SetMonitorHost(remote::MonitorHost* host) { server_.SetMonitorHost(host); }
    void SetTraceHost(remote::TraceHost* host) { server_.SetTraceHost(host); }
    // Where connections and bytes of the link are counted; it must outlive
    // the service.
    void SetCounters(ControlCounters* counters) { counters_ = counters; }
    // What 4155 answers (the queue, the disk, the failed log-ins, the
    // certificate's expiry); without it 4155 fails.
    void SetHealthSource(std::function<monitor::InstallationFigures()> source) {
        health_ = std::move(source);
    }
    // Accepts connections on every listener until the process ends.
    void Run();

private:
    struct Connection {
        int fd = -1;
        std::string address; // without the port
        bool pending = true; // has not logged in yet
        // How far a waiting connection has come: 0 nothing received yet,
        // 1 bytes arrived, 2 it speaks the link (a finished TLS handshake or
        // a request that reads as one).
        int heard = 0;
        bool asked = false;  // pending, and has sent a log-in request
        bool evicted = false;
    };
    // The connections waiting for a log-in, by whether they have asked for
    // one (index 1) or not (index 0).
    struct PendingPool {
        int count = 0;
        std::unordered_map<std::string, int> from;
    };
    using ConnectionList = std::list<Connection>;

    void Admit(int fd, const std::string& address, const std::string& peer,
               const remote::TlsServerContext* tls);
    void Serve(ConnectionList::iterator connection, std::string peer,
               const remote::TlsServerContext* tls);
    // Ends a waiting connection to make room; the caller holds mutex_.
    void EvictLocked(ConnectionList::iterator victim, const char* why);
    // Makes room in pool `asked` for one more connection from `address`,
    // pushing out the oldest waiting one there; the caller holds mutex_.
    void MakeRoomLocked(bool asked, const std::string& address, ConnectionList::iterator keep);
    // Leaves the waiting pool it is in; the caller holds mutex_.
    void LeavePendingLocked(Connection& connection);
    // The connection has sent a log-in request: it moves to the share of
    // the pool that new connections cannot push out.
    void MarkAsked(ConnectionList::iterator connection);
    // How far the connection has come (see Connection::heard): in the
    // waiting pool, those that came less far go before it.
    void MarkHeard(ConnectionList::iterator connection, int heard);
    bool Evicted(ConnectionList::iterator connection);
    // Moves a connection into the session pool; false when it is full.
    bool Promote(ConnectionList::iterator connection);
    // Leaves the pools and closes the descriptor.
    void Release(ConnectionList::iterator connection);
    // A refusal in the log, at most one line per address and kind every
    // 10 s (with the number left out meanwhile).
    void LogRefusal(const std::string& address, const std::string& text);

    Installation& installation_;
    SessionLog& log_;
    ServiceLimits limits_;
    remote::StoreServer server_;
    std::function<monitor::InstallationFigures()> health_;
    LoginThrottle throttle_;
    ControlCounters* counters_ = nullptr;
    struct Listener {
        int fd = -1;
        const remote::TlsServerContext* tls = nullptr;
    };
    std::vector<Listener> listeners_;

    std::mutex mutex_;
    ConnectionList connections_; // oldest first
    PendingPool pools_[2];
    int sessions_ = 0;

    struct RefusalNote {
        std::chrono::steady_clock::time_point logged{};
        int suppressed = 0;
    };
    std::mutex refusalMutex_;
    std::map<std::string, RefusalNote> refusals_;
};

} // namespace kestrova::controld
