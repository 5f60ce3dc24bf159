// A day log of any bytes read as the message trace reads it, and a page
// record of any bytes as a client reads one from a Control service. Nothing
// crashes or reads beyond its input; every line kept is a line of the log
// (or its first 64 KiB with the cut note); a record that decodes writes
// back to the same bytes.
// Input: one byte choosing the family ('s' when even, 'p' when odd), then
// the log; the same bytes are offered as a page record.

#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace kestrova::monitor;
    if (size < 1)
        return 0;
    const char family = (data[0] & 1) ? 'p' : 's';
    const std::string_view log(reinterpret_cast<const char*>(data + 1), size - 1);
    auto sessions = ReadDayLog(log, family, "20260314");
    for (auto& s : sessions) {
        ComputeTraceFacts(s);
        for (const std::string& line : s.lines) {
            const std::string_view kept =
                line.size() > kMaxTraceLine ? std::string_view(line).substr(0, kMaxTraceLine)
                                            : std::string_view(line);
            if (log.find(kept) == std::string_view::npos)
                __builtin_trap();
        }
        TraceSession back;
        if (!DecodeTraceSession(EncodeTraceSession(s), back) || back.messages.size() != s.messages.size())
            __builtin_trap();
    }
    TraceSession record;
    if (DecodeTraceSession(log, record) && EncodeTraceSession(record) != log)
        __builtin_trap();
    return 0;
}
