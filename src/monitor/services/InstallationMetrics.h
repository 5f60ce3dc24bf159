#pragma once
// What the metrics tell of the installation beside the services' counters:
// the outgoing queue, the mail directory's disk, the Control service's failed
// log-ins and the expiry of the certificates it serves. Each figure is left
// out of the text when it could not be read, rather than reported as zero.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {
class Installation;
}

namespace kestrova::monitor {

struct InstallationFigures {
    std::optional<int64_t> queueMessages;
    std::optional<int64_t> queueBytes;
    std::optional<int64_t> mailDiskFree;
    std::optional<int64_t> mailDiskSize;
    std::optional<uint64_t> loginFailures;
    // The certificate's name ("control": the Control service's TLS
    // certificate) and the time it expires.
    std::vector<std::pair<std::string, std::time_t>> certificates;
};

// The queue ("forward" below the mail directory: files whose names hold
// ".imap" or ".tmp", links not followed) and the mail directory's disk.
InstallationFigures ReadInstallationFigures(const Installation& installation);

std::string InstallationMetricsText(const InstallationFigures& figures);

} // namespace kestrova::monitor
