#pragma once
// The task scheduler's list "taskschedule.dat": one task a line,
//   program "|" parameters "," Base64(schedule block) "," send flag "," message
// where the message is Base64(sender) "|" Base64(recipient) "|"
// Base64(subject) "|" type "|" Base64(body), type "1" naming a message file.
// The format has no escaping, so a program or parameters holding "," or "|"
// are refused rather than stored to read back as something else.

#include "policy/schedule/ScheduleBlock.h"
#include "policy/schedule/ScheduleListText.h"
#include "store/accounts/AccountOperations.h"

#include <string>
#include <string_view>

namespace kestrova {

struct InstallPaths;
class ConfigFileAccess;

inline constexpr std::string_view TaskScheduleFileName = "taskschedule.dat";

struct TaskMessage {
    std::string sender;
    std::string recipient;
    std::string subject;
    bool bodyIsFile = false; // body names a message file
    std::string body;        // the text (lines joined by CR LF) or the file name

    // The stored description; empty stays empty.
    static TaskMessage FromDescription(std::string_view description);
    std::string Description() const;
};

struct TaskLine {
    std::string program;
    std::string parameters;
    TScheduleBlock schedule;
    bool sendMessage = false;
    // The stored message description, kept as it stands until edited.
    std::string message;

    static TaskLine Parse(std::string_view line);
    std::string Format() const;
    // Ok, or a failure naming the field and the character that the line
    // format would misread.
    [[nodiscard]] Status Check() const;
};

[[nodiscard]] StoreResult<ScheduleListText> ReadTaskSchedule(ConfigFileAccess& files,
                                                             const InstallPaths& paths);
[[nodiscard]] Status WriteTaskSchedule(ConfigFileAccess& files, const InstallPaths& paths,
                                       const ScheduleListText& list);

} // namespace kestrova
