#pragma once
// The server side of the message trace commands: 4146 searches through the
// host and answers the first page, keeping the rest for the connection;
// 4147 answers the next page of that search; 4148 drops it; 4149 answers a
// session's lines.

#include "remote/link/CommandTable.h"
#include "remote/server/TraceHost.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::remote {

// What one connection keeps of its last search.
struct TraceResults {
    int32_t handle = 0;
    std::vector<std::string> records;
    std::size_t next = 0;
    int32_t lastHandle = 0; // handles grow per connection
};

// The most sessions and bytes of one page.
inline constexpr std::size_t kTracePageSessions = 1000;
inline constexpr std::size_t kTracePageBytes = 1u << 20;

class TraceServer {
public:
    explicit TraceServer(TraceHost* host) : host_(host) {}

    static bool Handles(LinkCommand command) {
        return command == LinkCommand::TraceSearch || command == LinkCommand::TraceNextPage ||
               command == LinkCommand::TraceCancel || command == LinkCommand::TraceSessionLines;
    }
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request, TraceResults& results);

private:
    LinkBuffer Page(TraceResults& results, std::size_t pageSize,
                    const std::vector<std::string>* notes, int32_t status);

    TraceHost* host_;
};

} // namespace kestrova::remote
