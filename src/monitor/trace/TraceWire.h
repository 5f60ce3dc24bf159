#pragma once
// The message trace on the link: the query in 4146's fixed fields, and a
// session's facts as one record of a page (without its lines, which 4149
// sends on their own).
//
// A record: the family byte, a flags byte (1 ended, 2 cut, 4 open, 8 joined,
// 16 logged in, 32 incomplete last line), the outcome byte, the identifier
// (u32), start and end (u64, two's complement), the unparsed and cut line
// counts and the retrieved count (u32 each), the texts day, ip, protocol,
// direction, start clock, login (each a u32 length and bytes), the replies
// greeting, log-in and final (each an i32 code and a text), then the count
// of messages (u32) and each message: sender, its reply, size (u64), the
// reply to its end, accepted (u8), the count of recipients (u32) and each
// recipient: address and reply. The reader checks every length against what
// remains: a short or lying record is refused, never read past.

#include "monitor/trace/TraceSearch.h"
#include "remote/link/CommandTable.h"

#include <string>
#include <string_view>

namespace kestrova::monitor {

std::string EncodeTraceSession(const TraceSession& session);
[[nodiscard]] bool DecodeTraceSession(std::string_view bytes, TraceSession& session);

// 4146's request from a query and back. Texts longer than their fields are
// refused by the writer (false), never cut into another search.
[[nodiscard]] bool EncodeTraceQuery(const TraceQuery& query, std::size_t pageSize,
                                    remote::LinkBuffer& request);
TraceQuery DecodeTraceQuery(const remote::LinkBuffer& request);

// A session's lines as 4149 carries them: each line and CR LF, whole lines
// only up to `budget` bytes; `cut` tells whether lines were left out.
std::string TraceLinesText(const TraceSession& session, std::size_t budget, bool& cut,
                           uint32_t& count);

} // namespace kestrova::monitor
