/*
 * Classifies the head of an HTTP request to the metrics endpoint. It first waits for the blank
 * line that ends the head, then takes the method and the target from the request line, and only
 * then checks them.
 */
#include "monitor/services/MetricsRequest.h"

namespace kestrova::monitor {

MetricsRequest ParseMetricsRequest(std::string_view head) {
    const bool complete = head.find("\r\n\r\n") != std::string_view::npos ||
                          head.find("\n\n") != std::string_view::npos;
    if (!complete)
        return head.size() >= kMaxMetricsRequestHead ? MetricsRequest::TooLarge
                                                     : MetricsRequest::Incomplete;
    const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
    const auto firstSpace = line.find(' ');
    const std::string_view method = line.substr(0, firstSpace);
    std::string_view target;
    if (firstSpace != std::string_view::npos) {
        target = line.substr(firstSpace + 1);
        target = target.substr(0, target.find(' '));
        // A query is dropped, so "GET /metrics?x=1 HTTP/1.1" still asks for /metrics. A request
        // line without a space leaves the target empty, so a bare "GET" gives NotFound.
        target = target.substr(0, target.find('?'));
    }
    if (method != "GET" && method != "HEAD")
        return MetricsRequest::MethodNotAllowed;
    if (target != "/metrics")
        return MetricsRequest::NotFound;
    return method == "HEAD" ? MetricsRequest::MetricsHead : MetricsRequest::Metrics;
}

} // namespace kestrova::monitor
