#pragma once
// What a Control service does for the service commands of the link (4115,
// 4116, 4131): the link's server answers them through this interface, and
// the daemon supplies the local services behind it. Without a host the
// commands answer a failure status.

#include <array>
#include <cstdint>

namespace kestrova::remote {

class ServiceHost {
public:
    virtual ~ServiceHost() = default;

    struct States {
        bool smtp = false;
        bool pop3 = false;
        bool instantMessaging = false;
        bool directoryService = false;
        bool antivirusEngine = false;
    };
    virtual States QueryStates() = 0;
    // Starts or stops SMTP, POP3 and instant messaging so that they match;
    // false when a change could not be carried out.
    virtual bool SetStates(bool smtp, bool pop3, bool instantMessaging) = 0;
    // The five 120-byte counter records back to back: SMTP, POP3, IMAP,
    // Control, instant messaging.
    virtual std::array<uint8_t, 600> Counters() = 0;
    // 4131's status: the message was taken (for "run the task now": the
    // task started), not taken, or refused (the task is not one the
    // machine's owner allows).
    enum RelayStatus : int32_t { Taken = 0, NotTaken = 1, Refused = 2 };
    // Relays a control message to service 0..3.
    virtual RelayStatus RelayMessage(int index, int32_t message, int32_t first,
                                     int32_t second) = 0;
};

} // namespace kestrova::remote
