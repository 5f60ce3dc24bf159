#pragma once
// The DNS servers this machine is configured with, which the console offers
// when the settings name none. They come from the resolver configuration
// (/etc/resolv.conf), which stands in for the network parameters of Windows.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::string_view ResolvConfPath = "/etc/resolv.conf";

// The addresses of the "nameserver" lines, in order; comments ("#" or ";" at
// the start of a line) and other options are skipped.
std::vector<std::string> ParseResolvConf(std::string_view text);

// The servers of the resolver configuration at `path`; empty when the file is
// missing or names none.
std::vector<std::string> SystemDnsServers(std::string_view path = ResolvConfPath);

// The servers joined by ";", at most `maxLength` characters: a server that no
// longer fits is left out whole rather than cut into a wrong address.
std::string JoinDnsServers(const std::vector<std::string>& servers, std::size_t maxLength);

} // namespace kestrova
