/*
 * Decides whether an IP address is covered by a ";"-separated address list. Each item is either an
 * IP pattern, tested directly, or a name whose domain, when it is local and domain IP shielding is
 * on, is tested against that domain's line in domainshield.dat. A pattern is applied by rewriting
 * the address into pattern text, and the address matches when the result equals the pattern. The
 * prefix form "base/length" compares 32-bit networks; the part form compares four dotted parts
 * with "*" or "low-high" ranges. MakeAddressListContext gathers the setting, the local-domain test
 * and the file path that MatchesAddressList needs.
 */
#include "store/settings/IpPatterns.h"

#include "store/install/Installation.h"
#include "store/settings/CommentRule.h"
#include "support/FileSystem.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kestrova {

namespace {

// Only the first 255 characters of an address list are read.
constexpr std::size_t kMaxListLength = 255;
// domainshield.dat is a short hand-written file; anything beyond this is
// not read.
constexpr std::size_t kMaxShieldFileBytes = 16u * 1024u * 1024u;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// A decimal number of digits only; anything else (empty, a sign, a letter,
// a space) reads as 0. Long numbers saturate instead of wrapping.
uint64_t NumberOrZero(std::string_view text) {
    // Once the value reaches 2^40 no further digits are added, so a very long part stays large and
    // fails the 255 and 32 range checks instead of wrapping to a small number.
    constexpr uint64_t kCeiling = uint64_t{1} << 40;
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (const char c : text) {
        if (!IsDigit(c))
            return 0;
        if (value < kCeiling)
            value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Splits at every "." into exactly four parts; nothing when there are more or
// fewer.
std::optional<std::array<std::string_view, 4>> FourParts(std::string_view text) {
    std::array<std::string_view, 4> parts;
    std::size_t start = 0;
    // Exactly three dots are needed and no fourth: "1.2.3" and "1.2.3.4.5" give nothing, and
    // "1..3.4" gives an empty second part.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            return std::nullopt;
        parts[i] = text.substr(start, dot - start);
        start = dot + 1;
    }
    parts[3] = text.substr(start);
    if (parts[3].find('.') != std::string_view::npos)
        return std::nullopt;
    return parts;
}

// A dotted IPv4 address (four decimal parts of at most 255) as a number in
// network order: the first part is the most significant byte.
std::optional<uint32_t> DottedIPv4(std::string_view text) {
    const auto parts = FourParts(text);
    if (!parts)
        return std::nullopt;
    uint32_t value = 0;
    for (const std::string_view part : *parts) {
        if (part.empty())
            return std::nullopt;
        for (const char c : part) {
            if (!IsDigit(c))
                return std::nullopt;
        }
        const uint64_t byte = NumberOrZero(part);
        if (byte > 255)
            return std::nullopt;
        value = (value << 8) | static_cast<uint32_t>(byte);
    }
    return value;
}

bool InNetwork(uint32_t address, uint32_t base, uint64_t prefixLength) {
    // 1 <= prefixLength <= 32 here, so the shift stays below 32.
    const uint32_t hostBits = static_cast<uint32_t>(32 - prefixLength);
    // Length 32 is handled apart because a shift by 32 bits is undefined. Length 24 gives hostBits
    // 8 and mask 0xFFFFFF00.
    const uint32_t mask = hostBits == 0 ? 0xFFFFFFFFu : ~((uint32_t{1} << hostBits) - 1u);
    return (address & mask) == (base & mask);
}

std::string ApplyPrefixPattern(std::string_view address, std::string_view pattern,
                               std::size_t slash) {
    const std::string_view base = pattern.substr(0, slash);
    // A length that is not all digits reads as 0, which leads to the plain text comparison below.
    const uint64_t prefixLength = NumberOrZero(pattern.substr(slash + 1));
    bool matches = false;
    if (prefixLength >= 1 && prefixLength <= 32) {
        const auto addressValue = DottedIPv4(address);
        const auto baseValue = DottedIPv4(base);
        if (addressValue && baseValue)
            matches = InNetwork(*addressValue, *baseValue, prefixLength);
        else
            matches = address == base;
    } else {
        matches = address == base;
    }
    // An address holding the pattern's own text matches as text; this also
    // keeps "result equals pattern" and "matches" the same thing.
    matches = matches || address == pattern;
    // Returning the pattern itself on a match is what MatchesIPPattern compares against.
    return matches ? std::string(pattern) : std::string(address);
}

std::string ApplyPartPattern(std::string_view address, std::string_view pattern) {
    const auto patternParts = FourParts(pattern);
    const auto addressParts = FourParts(address);
    // An address that does not split into four non-empty parts comes back unchanged.
    if (!patternParts || !addressParts)
        return std::string(address);
    for (const std::string_view part : *addressParts) {
        if (part.empty())
            return std::string(address);
    }
    std::string result;
    result.reserve(pattern.size() + address.size());
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0)
            result += '.';
        const std::string_view patternPart = (*patternParts)[i];
        const std::string_view addressPart = (*addressParts)[i];
        const std::size_t dash = patternPart.find('-');
        if (patternPart == "*") {
            result += '*';
        } else if (dash != std::string_view::npos) {
            const uint64_t low = NumberOrZero(patternPart.substr(0, dash));
            const uint64_t high = NumberOrZero(patternPart.substr(dash + 1));
            const uint64_t value = NumberOrZero(addressPart);
            if (low <= value && value <= high)
                result += patternPart;
        } else {
            result += addressPart;
        }
    }
    return result;
}

// The part of the trimmed list that is read: its first 255 characters, less
// an item that the limit cuts through (a shortened item could be a different,
// wider pattern: 10.0.0.0/16 would become 10.0.0.0/1).
std::string_view ConsideredPart(std::string_view list) {
    // Lists of up to 255 characters are read whole.
    if (list.size() <= kMaxListLength)
        return list;
    const std::size_t nextSeparator = list.find(';', kMaxListLength);
    const std::string_view beyond = list.substr(
        kMaxListLength, nextSeparator == std::string_view::npos ? std::string_view::npos
                                                                : nextSeparator - kMaxListLength);
    const std::string_view head = list.substr(0, kMaxListLength);
    // Blank text up to the next ";" means the item ended at the limit, so the head is read whole.
    // Otherwise the list is cut back to the last ";" before the limit, and to nothing when the
    // head has none.
    if (Trim(beyond).empty())
        return head;
    const std::size_t lastSeparator = head.rfind(';');
    return lastSeparator == std::string_view::npos ? std::string_view()
                                                   : head.substr(0, lastSeparator);
}

// Calls `visit` with every ";"-separated item, trimmed, that is not empty,
// until it returns true.
template <typename Visit> bool AnyItem(std::string_view list, Visit visit) {
    std::size_t start = 0;
    // The `<=` visits the piece after a trailing ";". Empty and blank items are skipped, so ";;"
    // or an empty list matches nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos)
            end = list.size();
        const std::string_view item = Trim(list.substr(start, end - start));
        if (!item.empty() && visit(item))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

bool IsIPPattern(std::string_view text) {
    if (text.size() <= 5)
        return false;
    const auto isEnd = [](char c) {
        return IsDigit(c) || c == '*';
    };
    if (!isEnd(text.front()) || !isEnd(text.back()))
        return false;
    for (const char c : text) {
        if (!IsDigit(c) && c != '*' && c != '-' && c != '.' && c != '/')
            return false;
    }
    return true;
}

std::string ApplyIPPattern(std::string_view address, std::string_view pattern) {
    const std::size_t slash = pattern.find('/');
    // A "/" decides the form even when the pattern also holds "*" or "-".
    if (slash != std::string_view::npos)
        return ApplyPrefixPattern(address, pattern, slash);
    if (pattern.find_first_of("*-") != std::string_view::npos)
        return ApplyPartPattern(address, pattern);
    // A pattern with neither form, such as a plain address, matches only an address of identical
    // text.
    return std::string(address);
}

bool MatchesIPPattern(std::string_view address, std::string_view pattern) {
    return ApplyIPPattern(address, pattern) == pattern;
}

bool MatchesAddressList(std::string_view address, std::string_view list,
                        const AddressListContext& context) {
    const std::string_view items = ConsideredPart(Trim(list));
    return AnyItem(items, [&](std::string_view item) {
        if (IsIPPattern(item))
            return MatchesIPPattern(address, item);
        // For a name item, the text after "@" is the domain, and the whole item when there is
        // none. Without the local-domain hook, no name item matches.
        const std::size_t at = item.find('@');
        const std::string_view domain =
            at == std::string_view::npos ? item : Trim(item.substr(at + 1));
        return !domain.empty() && context.domainIpShielding && context.isLocalDomain &&
               context.isLocalDomain(domain) &&
               DomainShieldAllows(domain, address, context.domainShieldFile);
    });
}

bool DomainShieldAllows(std::string_view domain, std::string_view address,
                        const std::string& domainShieldFile) {
    // An empty path or an unreadable file allows the address, as does a file with no line for the
    // domain.
    if (domainShieldFile.empty())
        return true;
    const std::optional<std::string> bytes = ReadFileBytes(domainShieldFile, kMaxShieldFileBytes);
    if (!bytes)
        return true;
    std::string_view text = *bytes;
    // A file that reaches the ceiling may end inside a line: that line is not
    // read, so that a cut pattern cannot stand for a different one.
    if (text.size() >= kMaxShieldFileBytes) {
        const std::size_t lastBreak = text.rfind('\n');
        text = lastBreak == std::string_view::npos ? std::string_view() : text.substr(0, lastBreak);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string line = ApplyCommentRule(raw);
        // Lines read "domain = patterns", and lines without "=" are skipped. The domain is
        // compared case-insensitively in ASCII. The first line naming the domain decides, and a
        // line with no patterns refuses every address. Its patterns go to MatchesIPPattern without
        // the IsIPPattern screen.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view view = line;
        if (!EqualsIgnoringCase(Trim(view.substr(0, equals)), domain))
            continue;
        return AnyItem(view.substr(equals + 1), [&](std::string_view pattern) {
            return MatchesIPPattern(address, pattern);
        });
    }
    return true;
}

// The local-domain test keeps a reference to `installation`, so the context must not be used after
// the installation is gone. The hook itself is copied into the lambda. The file path is set
// whether or not the file exists.
AddressListContext MakeAddressListContext(const Installation& installation) {
    AddressListContext context;
    context.domainIpShielding = installation.Settings().DomainIPShielding();
    if (const auto& isLocal = installation.Hooks().isLocalDomain)
        context.isLocalDomain = [&installation, isLocal](std::string_view domain) {
            return isLocal(installation, domain);
        };
    context.domainShieldFile = installation.Paths().ConfigFile("domainshield.dat");
    return context;
}

} // namespace kestrova
