#pragma once
// Whether the Control service at a host and port speaks TLS there. A
// service serves either TLS or the plain link on a port, and the plain link
// has no way to say that TLS is to be had: the only way to learn it is to
// try a TLS handshake. The probe does that within a short budget, checks no
// certificate (nothing is sent inside the session) and closes the
// connection; what it learns only decides how the connect dialog starts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kestrova::remote {

enum class TlsOffer {
    Offered,    // the handshake completed: the port serves TLS
    NotOffered, // the service answered, but not with TLS
    Unreached,  // no connection (unknown host, refused, time-out, cancelled)
};

struct TlsProbeResult {
    TlsOffer offer = TlsOffer::Unreached;
    // The certificate's "SHA256:..." when offered (not yet trusted).
    std::string fingerprint;
    // Why the service was not reached, for the administrator.
    std::string failure;
};

// Default budget of a probe, connect and handshake together.
inline constexpr int32_t kTlsProbeBudgetMs = 1500;

// Blocks for at most `budgetMs` (the caller runs it off its window thread);
// `cancelled`, when given, is asked every few milliseconds.
[[nodiscard]] TlsProbeResult ProbeTls(std::string_view host, int port,
                                      int32_t budgetMs = kTlsProbeBudgetMs,
                                      const std::function<bool()>& cancelled = {});

} // namespace kestrova::remote
