#pragma once
// The server side of the monitor's commands: 4138 (summary), 4121 (user
// statistics) and the requests of 4117 whose name starts with the byte 0x10
// (open sessions: 0x10 0x21; one session's log: 0x10 0x22 and a 144-byte
// key). Any other name starting with 0x10 is refused, so these names reach
// nothing else. Answered through a MonitorHost.

#include "remote/link/CommandTable.h"
#include "remote/server/MonitorHost.h"

namespace kestrova::remote {

class MonitorServer {
public:
    // The host must outlive the server.
    void SetHost(MonitorHost* host) { host_ = host; }
    // Whether the request (of at least its command's size) is answered here.
    static bool Handles(const LinkBuffer& request);
    LinkBuffer Answer(const LinkBuffer& request);

private:
    MonitorHost* host_ = nullptr;
};

} // namespace kestrova::remote
