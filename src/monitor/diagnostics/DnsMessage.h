#pragma once
// The bytes of a DNS question and the decoding of an answer datagram (UDP,
// no EDNS). Decoding trusts nothing: every length is checked against the
// datagram, a compression pointer must point backwards and inside it, and a
// chain of pointers ends after a fixed number of jumps, so a hostile answer
// can make decoding fail but never read outside the bytes or loop.

#include "support/Status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::monitor {

// The query types the client asks for.
namespace DnsType {
constexpr uint16_t A = 1;
constexpr uint16_t NS = 2;
constexpr uint16_t MD = 3;
constexpr uint16_t MF = 4;
constexpr uint16_t CNAME = 5;
constexpr uint16_t SOA = 6;
constexpr uint16_t PTR = 12;
constexpr uint16_t HINFO = 13;
constexpr uint16_t MX = 15;
constexpr uint16_t TXT = 16;
} // namespace DnsType

constexpr uint16_t DnsClassIN = 1;
constexpr int DnsNameError = 3; // RCODE of a name that does not exist

// How many decoded data entries an answer keeps per kind; answers beyond
// them are listed with data index -1.
constexpr std::size_t kDnsMxDataLimit = 51;
constexpr std::size_t kDnsAddressDataLimit = 51;
constexpr std::size_t kDnsNameDataLimit = 11;
// Decoded names are kept to this many characters.
constexpr std::size_t kDnsNameTextLimit = 255;

struct DnsHeader {
    uint16_t id = 0;
    bool response = false; // QR
    int opcode = 0;
    bool authoritative = false; // AA
    bool truncated = false;     // TC
    bool recursionAvailable = false;
    int rcode = 0;
    uint16_t qdcount = 0;
    uint16_t ancount = 0;
    uint16_t nscount = 0;
    uint16_t arcount = 0;
};

struct DnsAnswerRecord {
    std::string owner;
    uint16_t type = 0;
    uint16_t klass = 0;
    uint32_t ttl = 0;
    int dataIndex = -1; // into mx, addresses or names by type; -1 when not kept
};

struct DnsMxData {
    int32_t preference = 0;
    std::string exchange;
};

struct DnsAnswer {
    DnsHeader header;
    std::string questionName;
    uint16_t questionType = 0;
    uint16_t questionClass = 0;
    std::vector<DnsAnswerRecord> answers;
    std::vector<DnsMxData> mx;
    // IPv4 addresses as received (network byte order in memory: a.b.c.d is
    // the bytes a, b, c, d).
    std::vector<std::array<uint8_t, 4>> addresses;
    // Every other type: the data as a domain name; TXT and HINFO data are
    // character strings, kept as their text (TXT joined, HINFO joined by a
    // space).
    std::vector<std::string> names;
};

// The query datagram: header with RD set, one question of `type`, class IN.
// Fails for a name that is not a valid domain name (an empty label, a label
// over 63 bytes, or over 255 bytes in all).
Status BuildDnsQuery(uint16_t id, std::string_view name, uint16_t type, std::string& datagram);

// Only the 12-byte header; false when the datagram is shorter.
bool DecodeDnsHeader(std::span<const uint8_t> datagram, DnsHeader& header);

// Decodes a whole answer datagram; fails when it is malformed anywhere.
Status DecodeDnsAnswer(std::span<const uint8_t> datagram, DnsAnswer& answer);

// A domain name at `offset` (advanced past the name as it is written, a
// pointer counting two bytes). False when it leaves the datagram, a pointer
// does not point backwards, or the pointers chain too far.
bool DecodeDnsName(std::span<const uint8_t> datagram, std::size_t& offset, std::string& name);

// The name a PTR query asks for an IPv4 address a.b.c.d: "d.c.b.a.in-addr.arpa".
// Any other text is asked as it is.
std::string ReverseLookupName(std::string_view address);

// Case-insensitive comparison of domain names, a final "." ignored.
bool SameDnsName(std::string_view a, std::string_view b);

} // namespace kestrova::monitor
