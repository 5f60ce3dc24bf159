/*
 * Reads and writes the diagnostics settings as key=value lines and checks values before they are
 * stored. Keys are matched with letter case ignored, so the keys ToText writes are read back by
 * FromText.
 */
#include "monitor/diagnostics/DiagnosticsSettings.h"

#include "support/Strings.h"

namespace kestrova::monitor {

DiagnosticsSettings DiagnosticsSettings::FromText(std::string_view text) {
    DiagnosticsSettings s;
    std::size_t at = 0;
    // The <= lets a last line without a newline count; an empty text runs once, on an empty line.
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // A key repeated later overrides the earlier one.
        const std::string key = LowerCase(Trim(line.substr(0, equals)));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "testdomain" && !value.empty())
            s.testDomain = value;
        else if (key == "testhost" && !value.empty())
            s.testHost = value;
        else if (key == "testport") {
            // A port that is not a number or lies outside 1..65535 keeps the current value.
            const auto port = ParseInt(value);
            if (port && *port >= 1 && *port <= 65535)
                s.testPort = static_cast<uint16_t>(*port);
        } else if (key == "blocklists")
            s.blockLists = value;
    }
    return s;
}

std::string DiagnosticsSettings::ToText() const {
    return "TestDomain=" + testDomain + "\r\nTestHost=" + testHost +
           "\r\nTestPort=" + std::to_string(testPort) + "\r\nBlockLists=" + blockLists + "\r\n";
}

Status DiagnosticsSettings::Check() const {
    for (const std::string* value : {&testDomain, &testHost, &blockLists})
        if (value->find_first_of("\r\n") != std::string::npos)
            return Status::Failure("a diagnostics setting may not hold a line break");
    if (Trim(testDomain).empty() || Trim(testHost).empty())
        return Status::Failure("the test domain and the test host must not be empty");
    // Only zero needs checking; a uint16_t cannot exceed 65535.
    if (testPort == 0)
        return Status::Failure("the test port must be from 1 to 65535");
    return Status::Ok();
}

} // namespace kestrova::monitor
