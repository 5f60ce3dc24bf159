#pragma once
// What a Control service does for the message trace commands (4146-4149):
// the search over its own day logs and the lines of one session. The daemon
// supplies it; without a host the commands answer a failure status. The
// records are the sessions' facts as the monitor's trace wire writes them:
// this layer pages them without reading them.

#include "remote/link/CommandTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {

class TraceHost {
public:
    virtual ~TraceHost() = default;

    struct Found {
        std::vector<std::string> records; // newest first
        std::vector<std::string> notes;   // day logs refused or read in part
        bool stopped = false;             // the search ran out of time
    };
    // The search 4146's request describes.
    virtual Found Search(const LinkBuffer& request) = 0;

    struct Lines {
        std::string text; // whole lines, each with CR LF
        uint32_t count = 0;
        bool cut = false; // lines were left out to keep within `budget`
    };
    // The lines of the session in day log `family` + `day` + ".log" whose
    // first line has identifier `id` and time `clock`; nothing when the
    // logs hold no such session.
    virtual std::optional<Lines> SessionLines(char family, std::string_view day, uint32_t id,
                                              std::string_view clock, std::size_t budget) = 0;
};

} // namespace kestrova::remote
