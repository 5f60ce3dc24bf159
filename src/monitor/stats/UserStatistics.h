#pragma once
// The per-account traffic export: for every account of the matching domains
// the sums of its userstat.dat records dated within the range and the three
// times of its useraccess.dat, as comma-separated lines with a header and a
// line of totals.
//
// userstat.dat: records of 32 bytes, a date-time (f64) and three message
// counts then three byte counts (u32 each) for received, sent and sent-out
// mail. useraccess.dat: 24 bytes, the date-times of the last sent, last
// received and last log-in. Both are written by the services while the export
// reads them: a short tail is ignored.

#include "store/accounts/AccountOperations.h"

#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::monitor {

inline constexpr std::string_view kUserStatisticsHeader =
    "[Domain],[Alias],[Received Messages],[Received Bytes],[Sent Messages],[Sent Bytes],"
    "[Sent Out Messages],[Sent Out Bytes],[Last Sent],[Last Received],[Last Login]";

constexpr std::size_t kUserStatRecordSize = 32;
constexpr std::size_t kUserAccessRecordSize = 24;

// The export text, CR LF after every line. `from` and `to` are dates
// "yyyy/mm/dd" (both days included); `filter` is "*" or empty for every
// domain, else ";"-separated entries, each a domain name (with "*" and "?"
// as wildcards) or an account address "alias@domain". Bad dates fail.
StoreResult<std::string> ExportUserStatistics(Installation& installation, std::string_view from,
                                              std::string_view to, std::string_view filter);

// The export written to a file (replaced whole, never left half-written).
Status ExportUserStatisticsToFile(Installation& installation, std::string_view from,
                                  std::string_view to, std::string_view filter,
                                  const std::string& hostFile);

} // namespace kestrova::monitor
