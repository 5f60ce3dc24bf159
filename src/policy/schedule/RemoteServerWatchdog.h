#pragma once
// The remote-server watchdog: its settings block "remoteservers.cfg" (546
// bytes) and its list "remoteservers.dat", one watched server a line:
//   server ":" port "," down time "," report address "," send string "," reg ex
// The server is percent-encoded; the regular expression is the rest of the
// line and may hold ","; the other fields may not, and are refused when typed
// with one.

#include "policy/schedule/ScheduleBlock.h"
#include "policy/schedule/ScheduleListText.h"
#include "store/accounts/AccountOperations.h"

#include <string>
#include <string_view>

namespace kestrova {

struct InstallPaths;
class ConfigFileAccess;

inline constexpr std::string_view RemoteServerBlockFileName = "remoteservers.cfg";
inline constexpr std::string_view RemoteServerListFileName = "remoteservers.dat";
inline constexpr std::size_t RemoteServerBlockSize = 546;
inline constexpr std::size_t RemoteServerReportCapacity = 255;

class TRemoteServerBlock : public ByteRecord<RemoteServerBlockSize> {
public:
    // The first 546 bytes of `bytes`; a shorter text fills the block from
    // its start, the rest is zero.
    static TRemoteServerBlock FromBytes(std::string_view bytes);
    std::string ToBytes() const;

    bool Active() const { return Bool(0); }
    void SetActive(bool v) { SetBool(0, v); }
    int32_t DownTime() const { return I32(1); } // minutes
    void SetDownTime(int32_t minutes) { SetI32(1, minutes); }
    std::string ReportEmail() const { return Text(5, RemoteServerReportCapacity); }
    void SetReportEmail(std::string_view v) { SetText(5, RemoteServerReportCapacity, v); }
    TScheduleBlock Schedule() const;
    void SetSchedule(const TScheduleBlock& block);
    bool NotifyAgain() const { return Bool(545); }
    void SetNotifyAgain(bool v) { SetBool(545, v); }
};
static_assert(sizeof(TRemoteServerBlock) == RemoteServerBlockSize);

struct WatchedServer {
    std::string server; // decoded
    std::string port = "80";
    std::string downTime; // empty: the block's default
    std::string reportTo; // empty: the block's default
    std::string sendString;
    std::string resultRegEx;

    static WatchedServer Parse(std::string_view line);
    std::string Format() const;
    // Ok, or a failure naming the field and the character the line format
    // would misread.
    [[nodiscard]] Status Check() const;
    // Check, and a server, a port from 1 to 65535 and a down time that is
    // empty or a number of minutes: what a new entry needs.
    [[nodiscard]] Status CheckComplete() const;
    // The down time and report address a row shows: the field, or the
    // default when it is empty (the down time up to a ";").
    std::string ShownDownTime(std::string_view defaultText) const;
    std::string ShownReportTo(std::string_view defaultText) const;
};

[[nodiscard]] StoreResult<TRemoteServerBlock> ReadRemoteServerBlock(ConfigFileAccess& files,
                                                                    const InstallPaths& paths);
[[nodiscard]] StoreResult<ScheduleListText> ReadRemoteServerList(ConfigFileAccess& files,
                                                                 const InstallPaths& paths);
// Writes the block, then the list.
[[nodiscard]] Status WriteRemoteServerWatchdog(ConfigFileAccess& files, const InstallPaths& paths,
                                               const TRemoteServerBlock& block,
                                               const ScheduleListText& list);
// Writes those given (null: that file is left as it is), the block first.
[[nodiscard]] Status WriteRemoteServerWatchdog(ConfigFileAccess& files, const InstallPaths& paths,
                                               const TRemoteServerBlock* block,
                                               const ScheduleListText* list);

} // namespace kestrova
