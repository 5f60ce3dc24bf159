#pragma once
// One server of the list, reached over its own link: connected (with TLS
// when the entry holds a pin, and only to the certificate pinned there) and
// logged in as the entry's administrator. Each session has its own copy of
// the server's settings and domain table and its own link, which takes no
// process-wide lock, so many sessions work at once on as many threads.

#include "fleet/ServerList.h"
#include "remote/client/RemoteStore.h"
#include "remote/link/CommUnit.h"
#include "store/install/Installation.h"

#include <memory>
#include <string>
#include <string_view>

namespace kestrova::fleet {

// Why a server could not be used, as the overview shows it.
enum class Reach {
    Reached,
    Unreachable,   // no connection (refused, timed out, no such host)
    Untrusted,     // TLS: the certificate is not the pinned one, or outside its dates
    LogInRefused,  // the administrator or the password was refused
    NoAnswer,      // connected, but the server did not answer in time or sensibly
};
// "reached", "unreachable", "untrusted", "log-in refused", "no answer".
std::string_view ReachName(Reach reach);

class ServerSession {
public:
    // `programDir` is where the client's copy of the server's configuration
    // resolves its paths (nothing is written there).
    ServerSession(ServerEntry entry, std::string_view programDir);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Connects and logs in; every step (the connect, the TLS handshake, each
    // exchange) keeps within `timeoutMs`. On failure Why() says what happened.
    Reach Open(std::string_view password, int timeoutMs);
    const std::string& Why() const { return why_; }
    bool IsOpen() const { return link_.LinkIsUp() && store_ != nullptr; }
    void Close();

    const ServerEntry& Entry() const { return entry_; }
    remote::TCommUnit& Link() { return link_; }
    remote::RemoteStore& Store() { return *store_; }
    Installation& Copy() { return installation_; }
    // The TLS certificate's dates (unknown on a plain link).
    const remote::CertificateValidity& Certificate() const { return link_.PeerValidity(); }

private:
    ServerEntry entry_;
    Installation installation_;
    remote::TCommUnit link_;
    std::unique_ptr<remote::RemoteStore> store_;
    std::string why_;
    // Set by the TLS checks of the last Open (the link keeps them).
    bool trustRefused_ = false;
};

} // namespace kestrova::fleet
