#pragma once
// The brake on password guessing, shared by every connection of the Control
// service. Failed log-ins are counted per source address and per account:
//
// - log-in attempts from one address take turns (parallel connections gain
//   nothing), and after the second failure each further attempt from that
//   address waits a growing delay (1 s, 2 s, 4 s ... up to 30 s);
// - an address with `failuresPerAddress` failures is refused outright for
//   `blockSeconds`;
// - an account with `failuresPerAccount` failures (from any addresses) is
//   closed for `blockSeconds` to every address that has failed before; an
//   address without a failure may still log in to it, taking turns with
//   the other such addresses at one attempt per 250 ms.
//
// An accepted log-in clears its address's failures. Counts fade after
// `blockSeconds` without a failure.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kestrova::controld {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    struct Policy {
        int failuresPerAddress = 10;
        int failuresPerAccount = 20;
        int blockSeconds = 300;
    };

    explicit LoginThrottle(Policy policy) : policy_(policy) {}

    enum class Verdict {
        Proceed,        // check the password, then call Finish
        AddressBlocked, // refused: too many failures from the address
        AccountBlocked, // refused: the account is closed to this address
        DeadlinePassed, // the turn did not come before `deadline`
    };
    struct Ticket {
        Verdict verdict = Verdict::DeadlinePassed;
        bool accountTurn = false; // the attempt holds the account's turn too
    };
    // Waits for the turn of `address` (and, for an account under attack, of
    // the account) until `deadline`. Proceed must be followed by Finish.
    Ticket Begin(const std::string& address, const std::string& account,
                 Clock::time_point deadline);
    // Gives the turn back without an attempt (the connection went away).
    void Abandon(const std::string& address, const std::string& account, const Ticket& ticket);
    // The outcome of the attempt Begin let through.
    void Finish(const std::string& address, const std::string& account, const Ticket& ticket,
                bool accepted);

    const Policy& Limits() const { return policy_; }

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure{};
        Clock::time_point notBefore{};    // the next attempt waits for this
        Clock::time_point blockedUntil{}; // refused until then
        bool busy = false;                // an attempt is running
    };
    void Fade(Record& record, Clock::time_point now) const;
    void Prune(Clock::time_point now);

    Policy policy_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::unordered_map<std::string, Record> addresses_;
    std::unordered_map<std::string, Record> accounts_;
};

} // namespace kestrova::controld
