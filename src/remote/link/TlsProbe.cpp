#include "remote/link/TlsProbe.h"

#include "remote/link/LinkConnect.h"
#include "remote/link/TlsTransport.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace kestrova::remote {

TlsProbeResult ProbeTls(std::string_view host, int port, int32_t budgetMs,
                        const std::function<bool()>& cancelled) {
    TlsProbeResult result;
    if (host.empty() || port <= 0 || port > 65535) {
        result.failure = "no host and port";
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    ConnectOptions options;
    options.budgetMs = budgetMs;
    options.cancelled = cancelled;
    const ConnectResult connected = ConnectToHost(host, port, options);
    if (connected.fd < 0) {
        result.failure = connected.failure;
        return result;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const auto left = static_cast<int32_t>(std::max<long long>(1, budgetMs - spent));
    std::string error;
    const auto stop = [&cancelled] {
        return cancelled && cancelled();
    };
    {
        // The stream does not own the descriptor: it is closed below.
        auto secured = TlsConnect(connected.fd, std::string(host), left, stop, error);
        if (secured) {
            result.offer = TlsOffer::Offered;
            result.fingerprint = secured->PeerFingerprint();
        } else if (stop()) {
            result.failure = "cancelled";
        } else {
            // A plain service reads the handshake as a frame it does not
            // know and closes, or waits for a frame that never completes.
            result.offer = TlsOffer::NotOffered;
            result.failure = error;
        }
    }
    ::close(connected.fd);
    return result;
}

} // namespace kestrova::remote
