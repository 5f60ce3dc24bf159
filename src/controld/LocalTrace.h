#pragma once
// The message trace commands answered on this machine: the search runs here,
// next to the day logs, and only the facts of the sessions found travel.
//
// The logs directory is the one the installation had when the service
// started (as for the file commands): a settings write through the link that
// points it elsewhere does not move what the trace reads. Only day log names
// are opened in it, never through a link, never a FIFO or a device. A search
// that runs longer than the service allows is stopped and says so.

#include "remote/server/TraceHost.h"

#include <chrono>
#include <string>

namespace kestrova {
class Installation;
}

namespace kestrova::controld {

class LocalTrace : public remote::TraceHost {
public:
    explicit LocalTrace(const Installation& installation,
                        std::chrono::milliseconds limit = std::chrono::seconds(120));

    Found Search(const remote::LinkBuffer& request) override;
    std::optional<Lines> SessionLines(char family, std::string_view day, uint32_t id,
                                      std::string_view clock, std::size_t budget) override;

private:
    std::string logs_;
    std::chrono::milliseconds limit_;
};

} // namespace kestrova::controld
