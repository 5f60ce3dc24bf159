#pragma once
// One session of remote administration as the console holds it: the link to
// a Control service and, over it, the store and the whole-file access of the
// installation behind it. Connect runs the steps of a connection attempt
// (open the link, agree on compression, log in) and reports its progress
// texts; the attempt can be cancelled while it waits for a reply.

#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "remote/client/RemoteStore.h"
#include "remote/link/CommUnit.h"

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

namespace ConnectText {
constexpr std::string_view CouldNotConnect = "Could not connect to the server";
constexpr std::string_view Authenticating = "Authenticating...";
constexpr std::string_view InvalidLogin = "Invalid username or password";
constexpr std::string_view Connected = "User has been connected to the server";
// "Connecting to " + host + "..."
std::string Connecting(std::string_view host);
// The log-in got no usable answer; `failure` says what happened on the link.
std::string LinkFailed(std::string_view failure);
} // namespace ConnectText

class RemoteSession {
public:
    // `installation` receives the server's settings and domain table while
    // the session lasts; it must outlive the session.
    explicit RemoteSession(Installation& installation);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // LinkFailed: the link opened but the log-in got no usable answer (the
    // server closed the connection, stalled or sent something unreadable);
    // FailureText says which.
    // Braked: refused for a while after failed log-ins from this address;
    // FailureText says how long.
    enum class Outcome { Connected, CouldNotConnect, Refused, Braked, Cancelled, LinkFailed };
    // Opens the link to host:port, agrees on compression and logs in as
    // `administrator`. `status` is told each progress text. The link is
    // closed again unless the outcome is Connected.
    Outcome Connect(std::string_view host, int port, std::string_view administrator,
                    std::string_view password,
                    const std::function<void(std::string_view text)>& status = {});
    // TLS for the next Connect (see TCommUnit::SetTls).
    void SetTls(TCommUnit::TlsSettings tls) { link_.SetTls(std::move(tls)); }
    // Ends a running attempt: the awaited reply is no longer waited for and
    // the link is closed.
    void Cancel();

    TCommUnit& Link() { return link_; }
    RemoteStore& Store() { return store_; }
    RemoteFiles& FileCommands() { return files_; }
    ConfigFileAccess& Files() { return configFiles_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    // The text the server identified itself with at the log-in.
    const std::string& ServerIdentification() const { return identification_; }
    // What went wrong on the link when the outcome was LinkFailed, why the
    // link could not be opened (CouldNotConnect; may be empty), or the
    // server's word on a Braked log-in.
    const std::string& FailureText() const { return failure_; }
    // Whether a LinkFailed outcome came while agreeing on compression, before
    // the log-in was sent.
    bool FailedAgreeingOnCompression() const { return compressionFailed_; }

private:
    TCommUnit link_;
    RemoteStore store_;
    RemoteFiles files_;
    RemoteConfigFiles configFiles_;
    std::string host_;
    int port_ = 0;
    std::string identification_;
    std::string failure_;
    bool compressionFailed_ = false;
};

} // namespace kestrova::remote
