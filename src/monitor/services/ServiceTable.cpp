/*
 * Holds the four service descriptions in one constant array and answers lookups by index, by name
 * or by a single digit. The channel name and protocol text are built from an entry's fields. Each
 * lookup returns a pointer into the array or nullptr, so returned entries stay valid for the whole
 * program.
 */
#include "monitor/services/ServiceTable.h"

#include <array>
#include <cctype>

namespace kestrova::monitor {

namespace {

// Entries are in index order, so each entry's array position equals its index field; ServiceAt
// relies on that.
constexpr std::array kServices{
    ServiceInfo{0, "smtp", "KestrovaSMTP", "smtp.exe", "TSMTPForm", "SMTP", "SMTP", "SMTP"},
    ServiceInfo{1, "pop3", "KestrovaPOP3", "pop3.exe", "TPOP3Form", "POP3", "POP3", "POP3,IMAP"},
    ServiceInfo{2, "control", "KestrovaControl", "control.exe", "TControlForm", "Control", "IMAP",
                "HTTP,Control"},
    ServiceInfo{3, "im", "KestrovaIM", "im.exe", "TIMForm", "Instant Messaging Server",
                "Instant Messaging Server", "Instant Messaging Server"},
};

// Per-byte case-insensitive equality that needs equal lengths; the cast to unsigned char keeps
// tolower defined for bytes above 127.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::span<const ServiceInfo> ServiceTable() {
    return kServices;
}

const ServiceInfo* ServiceAt(int index) {
    if (index < 0 || index >= kServiceCount)
        return nullptr;
    return &kServices[static_cast<std::size_t>(index)];
}

const ServiceInfo* FindService(std::string_view name) {
    for (const ServiceInfo& service : kServices) {
        if (SameText(name, service.key) || SameText(name, service.serviceName) ||
            (name.size() == 1 && name[0] == static_cast<char>('0' + service.index)))
            return &service;
    }
    return nullptr;
}

std::string ServicePipeName(int index) {
    const ServiceInfo* service = ServiceAt(index);
    // An out-of-range index still yields the bare brand word: ServicePipeName(7) is "Kestrova",
    // and ServicePipeName(1) is "KestrovaPOP3".
    std::string name(kBrandWord);
    if (service)
        name += service->pipeSuffix;
    return name;
}

std::string ProtocolText(int index, bool directoryActive) {
    const ServiceInfo* service = ServiceAt(index);
    if (!service)
        return {};
    std::string text(service->protocolText);
    // With the flag set, index 2 gives "HTTP,Control,LDAP"; any other index ignores the flag.
    if (index == static_cast<int>(ServiceIndex::Control) && directoryActive)
        text += ",LDAP";
    return text;
}

} // namespace kestrova::monitor
