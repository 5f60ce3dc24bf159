// A DNS answer datagram as any peer on the path may send it: decoding either
// fails or gives records whose kept data fits the limits, without reading
// outside the bytes or looping on compression pointers.

#include "monitor/diagnostics/DnsMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova::monitor;
    const std::span<const uint8_t> bytes(data, size);
    DnsAnswer answer;
    if (!DecodeDnsAnswer(bytes, answer))
        return 0;
    if (answer.mx.size() > kDnsMxDataLimit || answer.addresses.size() > kDnsAddressDataLimit ||
        answer.names.size() > kDnsNameDataLimit || answer.answers.size() != answer.header.ancount)
        __builtin_trap();
    for (const auto& record : answer.answers)
        if (record.owner.size() > kDnsNameTextLimit)
            __builtin_trap();
    for (const auto& mx : answer.mx)
        if (mx.exchange.size() > kDnsNameTextLimit)
            __builtin_trap();
    return 0;
}
