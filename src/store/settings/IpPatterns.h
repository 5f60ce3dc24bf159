#pragma once
// IP address patterns and the ";"-separated address lists built from them
// (relay lists, bypass lists, per-domain address lists of domainshield.dat).
//
// Pattern language. A text is an IP pattern when it is longer than 5
// characters, starts and ends with a digit or "*", and holds only digits, "*",
// "-", "." and "/". Two forms:
//   - four dot-separated parts, each a number (must be equal), "*" (any value)
//     or a range "a-b" (a to b inclusive): 192.168.*.*, 172.16-31.*.*;
//   - an address, "/" and a prefix length: 10.0.0.0/8.
// An address that is not dotted IPv4 is compared with a pattern as text.
//
// Every function here takes untrusted text: any bytes give a defined result.

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

[[nodiscard]] bool IsIPPattern(std::string_view text);

// Rewrites the address so that the result equals the pattern, byte for byte,
// exactly when the address matches it; otherwise the result differs from the
// pattern (usually it is the address unchanged). Callers compare the result
// with the pattern.
//
//   - "base/n" with 1 <= n <= 32 and both texts in dotted IPv4 form: matches
//     the addresses of the network of n leading bits that holds the base.
//     With any other length (0, a non-number, more than 32) or with a text that
//     is not dotted IPv4, the address matches only when it equals the base
//     (or the whole pattern) as text.
//   - A pattern with "*" or "-" and four parts: part by part against an address
//     of four non-empty parts; a part that is not a number counts as 0, and so
//     does a range bound. A range whose first bound exceeds the second matches
//     nothing.
//   - Anything else: the address matches only when it equals the pattern.
[[nodiscard]] std::string ApplyIPPattern(std::string_view address, std::string_view pattern);

// ApplyIPPattern(address, pattern) == pattern.
[[nodiscard]] bool MatchesIPPattern(std::string_view address, std::string_view pattern);

// What an address list needs to know about the installation.
struct AddressListContext {
    bool domainIpShielding = false;                      // the settings record's DomainIPShielding
    std::function<bool(std::string_view)> isLocalDomain; // empty: no domain is served
    std::string domainShieldFile; // path of domainshield.dat (stored or host form); empty: none
};

// True when the address matches at least one item of the ";"-separated list.
// An item is an IP pattern, or a name (a domain, or an e-mail address whose
// part after "@" is the domain): a name matches when domain IP shielding is on,
// the domain is served here and domainshield.dat allows the address for it.
// Only the first 255 characters of the trimmed list are considered; an item
// that this limit cuts through is ignored rather than read shortened.
[[nodiscard]] bool MatchesAddressList(std::string_view address, std::string_view list,
                                      const AddressListContext& context);

// Whether domainshield.dat lets the address use the domain's name in an
// address list: true when the file is missing or unreadable or has no line
// for the domain; otherwise whether one pattern of the first line for the
// domain (compared without regard to case) matches the address.
class Installation;

// The context of an installation: its DomainIPShielding setting, its domain
// table and its domainshield.dat.
AddressListContext MakeAddressListContext(const Installation& installation);

[[nodiscard]] bool DomainShieldAllows(std::string_view domain, std::string_view address,
                                      const std::string& domainShieldFile);

} // namespace kestrova
