// The head of a scrape of the Control service's metrics endpoint, as any
// peer may send it: every input gets one of the answers, without a crash, and
// only a head that names /metrics is answered with the metrics.

#include "monitor/services/MetricsRequest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using kestrova::monitor::MetricsRequest;
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const MetricsRequest request = kestrova::monitor::ParseMetricsRequest(head);
    if ((request == MetricsRequest::Metrics || request == MetricsRequest::MetricsHead) &&
        head.find("/metrics") == std::string_view::npos)
        __builtin_trap();
    return 0;
}
