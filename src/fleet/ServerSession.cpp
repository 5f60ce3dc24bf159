/*
 * Connects one server entry and logs in as its administrator, turning each failure into a Reach
 * value with its reason in why_. Open runs these steps in order: TLS set-up from the pin, the
 * connection, compression, the Latin-1 conversion of the credentials and the log-in. Only an
 * accepted log-in creates the store, so Store() is valid only after Open returned Reached.
 */
#include "fleet/ServerSession.h"

#include "support/Strings.h"

#include <algorithm>
#include <cctype>

namespace kestrova::fleet {

namespace {

// Fingerprints match with letter case ignored, so "SHA256:ab:..." matches "SHA256:AB:..."; strings
// of different lengths never match.
bool SameFingerprint(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string_view ReachName(Reach reach) {
    switch (reach) {
    case Reach::Reached:
        return "reached";
    case Reach::Unreachable:
        return "unreachable";
    case Reach::Untrusted:
        return "untrusted";
    case Reach::LogInRefused:
        return "log-in refused";
    case Reach::NoAnswer:
        return "no answer";
    }
    return "no answer";
}

ServerSession::ServerSession(ServerEntry entry, std::string_view programDir)
    : entry_(std::move(entry)), installation_(programDir) {
    // This link takes no store lock, so sessions on several threads do not wait for one another.
    link_.SetHoldsStoreLock(false);
}

ServerSession::~ServerSession() {
    Close();
}

void ServerSession::Close() {
    // The store is released before the link it was built with is closed.
    store_.reset();
    link_.CloseLink();
}

Reach ServerSession::Open(std::string_view password, int timeoutMs) {
    Close();
    why_.clear();
    // One budget bounds each poll, each stall and the whole exchange.
    link_.SetPollBudgetMs(timeoutMs);
    link_.SetStallTimeoutMs(timeoutMs);
    link_.SetTotalTimeoutMs(timeoutMs);
    // The TLS checks set this flag, and a failed connect reads it to tell Untrusted from
    // Unreachable.
    trustRefused_ = false;
    if (!entry_.pin.empty()) {
        remote::TCommUnit::TlsSettings tls;
        tls.enabled = true;
        const std::string pin = entry_.pin;
        tls.verify = [this, pin](const std::string&, int, const std::string& fingerprint,
                                          std::string& refusal) {
            if (SameFingerprint(pin, fingerprint))
                return true;
            trustRefused_ = true;
            refusal = "the server's certificate " + fingerprint + " is not the pinned " + pin;
            return false;
        };
        // A certificate outside its dates is refused even when its fingerprint matches the pin.
        tls.acceptInvalidDates = [this](const std::string&, const std::string& problem,
                                                 std::string& refusal) {
            trustRefused_ = true;
            refusal = "the server's certificate is outside its dates (" + problem + ")";
            return false;
        };
        link_.SetTls(std::move(tls));
    } else {
        link_.SetTls({});
    }
    if (!link_.OpenLink(entry_.host, entry_.port)) {
        why_ = link_.OpenFailure().empty() ? "no connection" : link_.OpenFailure();
        return trustRefused_ ? Reach::Untrusted : Reach::Unreachable;
    }
    link_.NegotiateCompression();
    if (!link_.LinkIsUp()) {
        why_ = "no answer while agreeing on compression: " + link_.LastFailure();
        return Reach::NoAnswer;
    }
    // A name or password with a character beyond Latin-1 is refused here, before any log-in is
    // sent.
    const auto administrator = Utf8ToLatin1(entry_.user);
    const auto secret = Utf8ToLatin1(password);
    if (!administrator || !secret) {
        link_.CloseLink();
        why_ = "the administrator's name and password take Latin-1 characters only";
        return Reach::LogInRefused;
    }
    std::string failure;
    switch (remote::LogInWithOutcome(link_, *administrator, *secret, nullptr, &failure)) {
    case remote::LogInOutcome::Accepted:
        break;
    case remote::LogInOutcome::Refused:
        why_ = "the server refused the log-in of " + entry_.user;
        return Reach::LogInRefused;
    // Same as Refused, except that the server's own reason is appended.
    case remote::LogInOutcome::Braked:
        why_ = "the server refused the log-in of " + entry_.user + ": " + failure;
        return Reach::LogInRefused;
    case remote::LogInOutcome::Failed:
        why_ = "the log-in got no answer: " + failure;
        return Reach::NoAnswer;
    }
    // Created only after an accepted log-in, which IsOpen and Store rely on.
    store_ = std::make_unique<remote::RemoteStore>(installation_, link_);
    return Reach::Reached;
}

} // namespace kestrova::fleet
