/*
 * Builds DNS query datagrams and decodes answers: the header, names with compression pointers, and
 * the data of MX, A, TXT, HINFO and name-valued records. Every read is bounded by the datagram or
 * by a record's declared data length. Decoded text and the number of kept data items are capped by
 * the kDns*Limit constants.
 */
#include "monitor/diagnostics/DnsMessage.h"

#include "support/Strings.h"

#include <arpa/inet.h>

namespace kestrova::monitor {

namespace {

// A name legitimately needs at most 127 pointers (two bytes each inside a
// 255-byte name); a chain longer than that is a loop in disguise.
constexpr int kPointerJumpLimit = 128;

// Big-endian read: the bytes 0x12 0x34 give 0x1234. The caller keeps both bytes within d.
uint16_t U16(std::span<const uint8_t> d, std::size_t at) {
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

uint32_t U32(std::span<const uint8_t> d, std::size_t at) {
    return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) |
           uint32_t(d[at + 3]);
}

void PutU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Text beyond kDnsNameTextLimit is cut off without failing, so an overlong name still decodes.
void Append(std::string& name, std::string_view piece) {
    if (name.size() >= kDnsNameTextLimit)
        return;
    name.append(piece.substr(0, kDnsNameTextLimit - name.size()));
}

// Character strings (a length byte and that many bytes, repeated) filling
// exactly `length` bytes at `offset`.
bool DecodeCharacterStrings(std::span<const uint8_t> d, std::size_t offset, std::size_t length,
                            std::string_view joint, std::string& text) {
    // The caller has checked that offset plus length lies within d, so each count is checked only
    // against end. With the joint " ", the 5 bytes 02 'h' 'i' 01 'x' give "hi x".
    const std::size_t end = offset + length;
    bool first = true;
    while (offset < end) {
        const std::size_t count = d[offset++];
        if (count > end - offset)
            return false;
        if (!first)
            text.append(joint);
        text.append(reinterpret_cast<const char*>(d.data() + offset), count);
        offset += count;
        first = false;
    }
    return true;
}

} // namespace

Status BuildDnsQuery(uint16_t id, std::string_view name, uint16_t type, std::string& datagram) {
    std::string_view rest = name;
    // One trailing dot is dropped; "." alone becomes empty and is refused.
    if (!rest.empty() && rest.back() == '.')
        rest.remove_suffix(1);
    if (rest.empty())
        return Status::Failure("the name to ask for is empty");
    std::string question;
    // Each label becomes a length byte and its text: "mx.example" gives 02 m x 07 e x a m p l e
    // 00, 12 bytes.
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty())
            return Status::Failure("\"" + std::string(name) + "\" has an empty label");
        if (label.size() > 63)
            return Status::Failure("\"" + std::string(name) + "\" has a label over 63 characters");
        question.push_back(static_cast<char>(label.size()));
        question.append(label);
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    question.push_back('\0');
    // The 255-byte limit counts the length bytes and the closing zero too.
    if (question.size() > 255)
        return Status::Failure("\"" + std::string(name) + "\" is longer than a domain name may be");
    // The datagram is replaced only once the name is valid, so on failure it keeps its earlier
    // content.
    datagram.clear();
    PutU16(datagram, id);
    PutU16(datagram, 0x0100); // standard query, recursion desired
    // One question, and no answer, authority or additional records.
    PutU16(datagram, 1);
    PutU16(datagram, 0);
    PutU16(datagram, 0);
    PutU16(datagram, 0);
    datagram += question;
    PutU16(datagram, type);
    PutU16(datagram, DnsClassIN);
    return Status::Ok();
}

bool DecodeDnsHeader(std::span<const uint8_t> d, DnsHeader& h) {
    if (d.size() < 12)
        return false;
    h.id = U16(d, 0);
    // QR is the top bit and the opcode the next four bits, then AA and TC, and RA after RD. The
    // response code is the low four bits.
    const uint16_t flags = U16(d, 2);
    h.response = (flags & 0x8000) != 0;
    h.opcode = (flags >> 11) & 0x0F;
    h.authoritative = (flags & 0x0400) != 0;
    h.truncated = (flags & 0x0200) != 0;
    h.recursionAvailable = (flags & 0x0080) != 0;
    h.rcode = flags & 0x0F;
    h.qdcount = U16(d, 4);
    h.ancount = U16(d, 6);
    h.nscount = U16(d, 8);
    h.arcount = U16(d, 10);
    return true;
}

bool DecodeDnsName(std::span<const uint8_t> d, std::size_t& offset, std::string& name) {
    name.clear();
    std::size_t at = offset;
    // offset must end just after the name as it sits in place: after the closing zero, or after
    // the first pointer when the name jumps.
    bool jumped = false;
    int jumps = 0;
    while (true) {
        if (at >= d.size())
            return false;
        const uint8_t length = d[at];
        if (length == 0) {
            if (!jumped)
                offset = at + 1;
            return true;
        }
        // Two top bits set mark a pointer whose low 14 bits are a datagram offset: C0 0C points at
        // byte 12, the first question's name.
        if (length >= 0xC0) {
            if (at + 1 >= d.size())
                return false;
            const std::size_t target = ((length & 0x3F) << 8) | d[at + 1];
            // Only backwards: a pointer to itself or ahead is how loops
            // are made; the jump limit catches the rest.
            if (target >= at || ++jumps > kPointerJumpLimit)
                return false;
            if (!jumped)
                offset = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        // The values 64 to 191 have the top bits 01 or 10.
        if (length > 63) // the reserved label kinds 0x40 and 0x80
            return false;
        // Written as a subtraction so it cannot overflow; at is below d.size() here.
        if (length > d.size() - at - 1)
            return false;
        if (!name.empty())
            Append(name, ".");
        Append(name, std::string_view(reinterpret_cast<const char*>(d.data() + at + 1), length));
        at += 1 + length;
    }
}

Status DecodeDnsAnswer(std::span<const uint8_t> d, DnsAnswer& answer) {
    answer = DnsAnswer{};
    if (!DecodeDnsHeader(d, answer.header))
        return Status::Failure("the answer is shorter than a DNS header");
    std::size_t at = 12;
    for (uint16_t q = 0; q < answer.header.qdcount; ++q) {
        std::string name;
        if (!DecodeDnsName(d, at, name) || d.size() - at < 4)
            return Status::Failure("the question section of the answer is malformed");
        // Only the first question is kept. Each question must be followed by its type and class, 4
        // bytes.
        if (q == 0) {
            answer.questionName = name;
            answer.questionType = U16(d, at);
            answer.questionClass = U16(d, at + 2);
        }
        at += 4;
    }
    const uint16_t count = answer.header.ancount;
    answer.answers.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        DnsAnswerRecord record;
        // The fixed part after the owner name is 10 bytes: type, class, TTL and data length.
        if (!DecodeDnsName(d, at, record.owner) || d.size() - at < 10)
            return Status::Failure("answer record " + std::to_string(i + 1) + " is malformed");
        record.type = U16(d, at);
        record.klass = U16(d, at + 2);
        record.ttl = U32(d, at + 4);
        const std::size_t length = U16(d, at + 8);
        at += 10;
        if (length > d.size() - at)
            return Status::Failure("answer record " + std::to_string(i + 1) +
                                   " runs past the end of the datagram");
        // Data is decoded within its own bounds: a name inside it must end
        // there too (a pointer may still reach back into the datagram).
        const auto upTo = d.first(at + length);
        std::size_t data = at;
        switch (record.type) {
        case DnsType::MX: {
            DnsMxData mx;
            // Two bytes of preference plus at least the one-byte root name.
            if (length < 3)
                return Status::Failure("an MX record is too short");
            mx.preference = U16(d, data);
            data += 2;
            if (!DecodeDnsName(upTo, data, mx.exchange))
                return Status::Failure("the exchange name of an MX record is malformed");
            // Past the limit, the record is still listed, but its data is dropped and dataIndex
            // keeps its default.
            if (answer.mx.size() < kDnsMxDataLimit) {
                record.dataIndex = static_cast<int>(answer.mx.size());
                answer.mx.push_back(std::move(mx));
            }
            break;
        }
        case DnsType::A:
            if (length != 4)
                return Status::Failure("an A record does not hold 4 bytes");
            if (answer.addresses.size() < kDnsAddressDataLimit) {
                record.dataIndex = static_cast<int>(answer.addresses.size());
                answer.addresses.push_back({d[data], d[data + 1], d[data + 2], d[data + 3]});
            }
            break;
        // TXT strings are joined with no separator and HINFO's two strings with a space. Any other
        // type is read as one domain name inside the record's data.
        default: {
            std::string text;
            bool ok;
            if (record.type == DnsType::TXT)
                ok = DecodeCharacterStrings(d, data, length, "", text);
            else if (record.type == DnsType::HINFO)
                ok = DecodeCharacterStrings(d, data, length, " ", text);
            else
                ok = DecodeDnsName(upTo, data, text);
            if (!ok)
                return Status::Failure("the data of answer record " + std::to_string(i + 1) +
                                       " is malformed");
            if (answer.names.size() < kDnsNameDataLimit) {
                record.dataIndex = static_cast<int>(answer.names.size());
                answer.names.push_back(std::move(text));
            }
            break;
        }
        }
        // Steps by the declared length whatever the decoded data used, keeping the next record
        // aligned.
        at += length;
        answer.answers.push_back(std::move(record));
    }
    return Status::Ok();
}

std::string ReverseLookupName(std::string_view address) {
    in_addr parsed{};
    // Text that inet_pton does not take as IPv4, such as an IPv6 address or a name, is returned
    // unchanged.
    const std::string text(address);
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return text;
    const auto* b = reinterpret_cast<const uint8_t*>(&parsed.s_addr);
    return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
           std::to_string(b[0]) + ".in-addr.arpa";
}

bool SameDnsName(std::string_view a, std::string_view b) {
    // One trailing dot on either side is ignored, so "mx.example." compares equal to "mx.example".
    if (!a.empty() && a.back() == '.')
        a.remove_suffix(1);
    if (!b.empty() && b.back() == '.')
        b.remove_suffix(1);
    return SameText(a, b);
}

} // namespace kestrova::monitor
