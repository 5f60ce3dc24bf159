#pragma once
// Whether an SMTP server offers STARTTLS, and the certificate it shows once
// the TLS handshake is done (subject, issuer, expiry). The certificate is
// reported, not trusted or refused: the administrator reads the verdict.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace kestrova::monitor {

struct StartTlsResult {
    bool connected = false;
    bool offered = false;   // STARTTLS in the EHLO answer
    bool handshake = false; // TLS was agreed after STARTTLS
    std::string subject;    // one-line forms, as OpenSSL prints them
    std::string issuer;
    std::time_t notAfter = 0;
    std::string failure; // what went wrong, when something did
};

StartTlsResult ProbeStartTls(const std::string& host, uint16_t port,
                             std::chrono::milliseconds replyTimeout,
                             const std::atomic<bool>* cancel = nullptr);

} // namespace kestrova::monitor
