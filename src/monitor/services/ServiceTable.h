#pragma once
// The four services of the suite as one table: every operation names a
// service by its index (0 SMTP, 1 POP3 and IMAP, 2 Control, 3 instant
// messaging). The program file, the channel name and the texts of the
// service panel are looked up here and nowhere else.

#include <span>
#include <string>
#include <string_view>

namespace kestrova::monitor {

enum class ServiceIndex : int { Smtp = 0, Pop3 = 1, Control = 2, InstantMessaging = 3 };
constexpr int kServiceCount = 4;

struct ServiceInfo {
    int index;
    // The short name the CLI and the metrics use.
    std::string_view key;
    std::string_view serviceName;
    std::string_view programFile;
    std::string_view windowClass;
    std::string_view windowTitle;
    // The channel name is the brand word followed directly by this suffix.
    std::string_view pipeSuffix;
    // Shown in the protocol panel while the service runs.
    std::string_view protocolText;
};

inline constexpr std::string_view kBrandWord = "Kestrova";

// The four services in index order.
std::span<const ServiceInfo> ServiceTable();
// The service of an index, or nullptr.
const ServiceInfo* ServiceAt(int index);
// A service by its short name ("smtp", "pop3", "control", "im"), its service
// name ("KestrovaSMTP") or its index as digits; case does not matter.
const ServiceInfo* FindService(std::string_view name);
// "Kestrova" + the suffix of the index; the bare brand word for any other.
std::string ServicePipeName(int index);
// The protocol text of a running service; the Control service's carries
// ",LDAP" while the directory service is active.
std::string ProtocolText(int index, bool directoryActive);

} // namespace kestrova::monitor
