#pragma once
// TSMTPClientThread: one SMTP dialogue that hands one prepared message to a
// server, on a thread of its own.
//
// The dialogue: greeting, HELO, MAIL From, one RCPT To per recipient, DATA,
// the message, QUIT; any reply code other than the expected one ends it.
// Every reply must arrive within the reply time-out, and the whole dialogue
// ends at its deadline, so a server that stalls or dribbles costs at most
// that long. Cancel ends it at the next wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::monitor {

// The HELO name when none is given.
constexpr const char* kSmtpTestHeloName = "diagnostics.kestrova.test";

struct SmtpDialogue {
    std::string host; // a name or an address
    uint16_t port = 25;
    std::string heloName;                // empty: kSmtpTestHeloName
    std::string sender;                  // as sent after "MAIL From:"
    std::vector<std::string> recipients; // each as sent after "RCPT To:"
    std::string message;                 // the whole text, ending with ".\r\n"
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds deadline{std::chrono::seconds(120)};
    const std::atomic<bool>* cancel = nullptr;
};

struct SmtpOutcome {
    bool connected = false;
    bool delivered = false; // the server accepted the message data
    std::string lastReply;  // the last reply received, without its CR LF
    bool timedOut = false;  // a reply did not come in time
};

class TSMTPClientThread {
public:
    // Starts the dialogue at once.
    explicit TSMTPClientThread(SmtpDialogue dialogue);
    ~TSMTPClientThread(); // waits for the dialogue to end
    TSMTPClientThread(const TSMTPClientThread&) = delete;
    TSMTPClientThread& operator=(const TSMTPClientThread&) = delete;

    // Waits for the end of the dialogue and gives what it came to.
    SmtpOutcome WaitFor();

    // The dialogue on the calling thread (what the thread runs).
    static SmtpOutcome Run(const SmtpDialogue& dialogue);

private:
    SmtpDialogue dialogue_;
    SmtpOutcome outcome_;
    std::thread thread_;
};

} // namespace kestrova::monitor
