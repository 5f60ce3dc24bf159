/*
 * Owns the link and builds the store and both file layers over it; link_ is declared first, so it
 * exists before the members that keep a reference to it. Connect resets the results of any earlier
 * attempt, then opens the link, agrees on compression and logs in. It closes the link on every
 * outcome but Connected.
 */
#include "remote/client/RemoteSession.h"

#include "store/install/Installation.h"

namespace kestrova::remote {

std::string ConnectText::Connecting(std::string_view host) {
    return "Connecting to " + std::string(host) + "...";
}

std::string ConnectText::LinkFailed(std::string_view failure) {
    std::string text = "The log-in got no answer: " + std::string(failure);
    return text;
}

RemoteSession::RemoteSession(Installation& installation)
    : store_(installation, link_), files_(installation, link_), configFiles_(files_) {
    // The link's wait for replies takes the installation's timeout.
    link_.SetPollBudgetMs(installation.LinkTimeoutMs());
}

RemoteSession::~RemoteSession() {
    // The link-down handler is cleared before closing, so teardown reaches no handler that users
    // of the session installed.
    link_.SetOnLinkDown({});
    link_.CloseLink();
}

RemoteSession::Outcome RemoteSession::Connect(std::string_view host, int port,
                                              std::string_view administrator,
                                              std::string_view password,
                                              const std::function<void(std::string_view)>& status) {
    const auto tell = [&status](std::string_view text) {
        if (status)
            status(text);
    };
    // Clears a cancel left over from an earlier Cancel, which would otherwise end this attempt at
    // once.
    link_.SetCancel(false);
    host_ = host;
    port_ = port;
    identification_.clear();
    failure_.clear();
    compressionFailed_ = false;
    tell(ConnectText::Connecting(host));
    if (!link_.OpenLink(host, port)) {
        link_.CloseLink();
        // A cancel during the open is reported as Cancelled rather than as a failure to connect.
        if (link_.Cancelled())
            return Outcome::Cancelled;
        failure_ = link_.OpenFailure();
        tell(ConnectText::CouldNotConnect);
        return Outcome::CouldNotConnect;
    }
    tell(ConnectText::Authenticating);
    link_.NegotiateCompression();
    if (!link_.LinkIsUp() && !link_.Cancelled()) {
        // Nothing was said on the link that a log-in could still follow.
        failure_ = link_.LastFailure();
        compressionFailed_ = true;
        link_.CloseLink();
        tell(ConnectText::LinkFailed(failure_));
        return Outcome::LinkFailed;
    }
    const LogInOutcome loggedIn =
        LogInWithOutcome(link_, administrator, password, &identification_, &failure_);
    // Cancellation is checked before the log-in outcome, so a cancelled attempt never reports
    // Refused, Braked or LinkFailed.
    if (link_.Cancelled()) {
        link_.CloseLink();
        return Outcome::Cancelled;
    }
    if (loggedIn == LogInOutcome::Failed) {
        link_.CloseLink();
        tell(ConnectText::LinkFailed(failure_));
        return Outcome::LinkFailed;
    }
    if (loggedIn == LogInOutcome::Braked) {
        link_.CloseLink();
        tell(failure_);
        return Outcome::Braked;
    }
    if (loggedIn == LogInOutcome::Refused) {
        link_.CloseLink();
        tell(ConnectText::InvalidLogin);
        return Outcome::Refused;
    }
    tell(ConnectText::Connected);
    return Outcome::Connected;
}

void RemoteSession::Cancel() {
    link_.SetCancel(true);
    link_.CloseLink();
}

} // namespace kestrova::remote
