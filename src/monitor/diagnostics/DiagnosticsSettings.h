#pragma once
// The diagnostics' own settings, kept in "diagnostics.cfg" in the
// configuration directory (key=value lines): the public domain whose MX
// records the DNS test asks for, the public mail host the connectivity test
// reaches, and the DNS block lists the self-test consults. A site without
// internet access, or a test bench, points them at its own machines.

#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::monitor {

constexpr std::string_view DiagnosticsSettingsFile = "diagnostics.cfg";

struct DiagnosticsSettings {
    std::string testDomain = "gmail.com";
    std::string testHost = "gmail-smtp-in.l.google.com";
    uint16_t testPort = 25;
    std::string blockLists = "zen.spamhaus.org;bl.spamcop.net";

    // Reads the lines; unknown keys and "#" comments are skipped, a missing
    // or invalid value keeps its default.
    static DiagnosticsSettings FromText(std::string_view text);
    std::string ToText() const;
    // Whether a value can be stored (no line breaks, a port of 1..65535).
    Status Check() const;
};

} // namespace kestrova::monitor
