/*
 * Reads the nameserver addresses from a resolver configuration file, read with a 1 MiB cap, and
 * joins a list of them by ";" within a length limit. ParseResolvConf does the line scanning, and
 * SystemDnsServers only adds the file read. JoinDnsServers works independently of both.
 */
#include "platform/SystemDnsServers.h"

#include "support/FileSystem.h"
#include "support/Strings.h"

namespace kestrova {

namespace {

constexpr std::size_t MaxResolvConfBytes = 1u << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<std::string> ParseResolvConf(std::string_view text) {
    std::vector<std::string> servers;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t i = 0;
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        line.remove_prefix(i);
        constexpr std::string_view keyword = "nameserver";
        if (line.substr(0, keyword.size()) != keyword || line.size() == keyword.size() ||
            !IsBlank(line[keyword.size()]))
            continue;
        line.remove_prefix(keyword.size());
        const std::string value = Trim(line);
        const std::size_t blank = value.find_first_of(" \t#;");
        std::string address = value.substr(0, blank);
        if (!address.empty())
            servers.push_back(std::move(address));
    }
    return servers;
}

std::vector<std::string> SystemDnsServers(std::string_view path) {
    const auto text = ReadFileBytes(path, MaxResolvConfBytes);
    if (!text)
        return {};
    return ParseResolvConf(*text);
}

std::string JoinDnsServers(const std::vector<std::string>& servers, std::size_t maxLength) {
    std::string joined;
    for (const std::string& server : servers) {
        // This is the length the text would have with this server added, including the ";"
        // separator.
        const std::size_t needed =
            joined.empty() ? server.size() : joined.size() + 1 + server.size();
        if (needed > maxLength)
            continue;
        if (!joined.empty())
            joined += ';';
        joined += server;
    }
    return joined;
}

} // namespace kestrova
