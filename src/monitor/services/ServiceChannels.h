#pragma once
// The requests the console makes on the services' local channels: control
// messages with or without an answer, traffic counters, and the session
// lists of the SMTP and POP3 services over a pair of connections that lives
// from the first session request until a write on it fails.

#include "monitor/services/PipeClient.h"
#include "monitor/services/ServiceCounters.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrova::monitor {

// Control messages the console and the Control service send.
namespace ServiceMessage {
// Asks the service to end, as a close request to its window would; what a
// service for this platform must answer with leaving.
constexpr int32_t CloseRequest = 16;
// Reload the configuration, or act at once: the first parameter says which
// (ActNow below).
constexpr int32_t Reload = 1280;
// Send-message only: the answer is non-zero while the directory service runs.
constexpr int32_t DirectoryServiceActive = 1296;
} // namespace ServiceMessage

// The first parameter of message 1280: what the service is to do now.
namespace ActNow {
constexpr int32_t ReloadConfiguration = 0; // every service; POP3 also its remote accounts
constexpr int32_t ProceedQueue = 1;        // SMTP: send the ETRN/ATRN requests; POP3: download
                                           // the remote account at the second parameter
constexpr int32_t ReloadDirectory = 2;     // Control: the directory service
constexpr int32_t UpdateAntivirus = 3;     // Control: the antivirus engine
constexpr int32_t CheckWatchdog = 4;       // Control: check every watched server
constexpr int32_t RunTask = 5;             // Control: the task at the second parameter
constexpr int32_t UpdateAntispam = 6;      // Control: the antispam engine
} // namespace ActNow

// What the Control service answers to "run the task now" as a send message
// (and, through the link, as 4131's status: 0 started, 1 not started, 2
// refused).
namespace RunTaskAnswer {
constexpr int32_t NotStarted = 0; // no such task, or it could not start (the service's log says why)
constexpr int32_t Started = 1;
// Its program is not on the list of programs the machine's owner allows
// tasks, or a path it names lies outside the installation.
constexpr int32_t Refused = 2;
} // namespace RunTaskAnswer

// The connections of the session monitor, SMTP first and POP3 second.
struct SessionPipes {
    std::unique_ptr<TPipeClient> smtp;
    std::unique_ptr<TPipeClient> pop3;
};

class ServiceChannels {
public:
    explicit ServiceChannels(ChannelPlace place) : place_(std::move(place)) {}
    const ChannelPlace& Place() const { return place_; }

    // Whether the service's channel accepts a connection.
    bool ChannelAnswers(int index) const;
    // Post message (4096, no answer; 1 when the service took the request)
    // or send message (4099; the first i32 of the answer, 0 without one).
    int32_t PipeMessage(int index, int32_t message, int32_t first, int32_t second,
                        bool wantAnswer) const;
    // Counter request (4098 + selector): the answer is copied over the start
    // of the record, never beyond its 120 bytes; a failed request leaves the
    // record as it was.
    bool PipeQueryCounters(int index, uint8_t selector, TServiceCounters& record) const;
    // The SMTP service's session records followed by the POP3 service's.
    // With neither service answering, nothing is opened and the text is empty.
    void PipeQuerySessions(SessionPipes& pipes, std::string& text) const;

private:
    ChannelPlace place_;
};

// Closes and forgets both session connections.
void CloseSessionPipes(SessionPipes& pipes);

// The request bytes, as a service reads them.
std::string MessageRequest(bool wantAnswer, int32_t message, int32_t first, int32_t second);
std::string CountersRequest(uint8_t selector);
std::string SessionsRequest();

} // namespace kestrova::monitor
