#pragma once
// What a scrape asks for: the head of an HTTP request to the Control
// service's metrics endpoint, read from an untrusted peer.

#include <cstddef>
#include <string_view>

namespace kestrova::monitor {

// The largest request head the endpoint reads.
constexpr std::size_t kMaxMetricsRequestHead = 8192;

enum class MetricsRequest {
    Incomplete,       // no blank line yet: read more
    TooLarge,         // no blank line within the limit: 431
    Metrics,          // GET /metrics (a query is ignored): 200 with the text
    MetricsHead,      // HEAD /metrics: 200 without the body
    NotFound,         // GET or HEAD of another target: 404
    MethodNotAllowed, // any other method: 405
};

MetricsRequest ParseMetricsRequest(std::string_view head);

} // namespace kestrova::monitor
