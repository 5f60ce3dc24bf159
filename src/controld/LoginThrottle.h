#pragma once
// The brake on password guessing, shared by every connection of the Control
// service. Attempts are counted per pair of source address and account (the
// account as the log-in reads the name: LoginAccountKey), and per account:
//
// - attempts from one address at one account take turns, in the order they
//   came (parallel connections gain nothing), and after the second failure
//   each further attempt of the pair waits a growing delay (1 s, 2 s, 4 s
//   ... up to 30 s);
// - a pair with `failuresPerAddress` failures since its last success is
//   refused for `blockSeconds`, with a refusal of its own that says how long
//   (AddressBlocked); so is an attempt whose delay would outlast its
//   connection's log-in time;
// - an account with `failuresPerAccount` failures (from any addresses) is
//   under attack for `blockSeconds`: its attempts take turns, in the order
//   they came, at one per 250 ms, except those from addresses that logged
//   in to it before.
//
// Only an address's own failures at an account since its last success there
// ever refuse it: the failures of other addresses, or at other accounts from
// the same (shared) address, at most make an attempt wait its turn. Counts
// fade after `blockSeconds` without a failure.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
        AddressBlocked, // refused for `retryAfter`: too many failures from the address
        DeadlinePassed, // the turn did not come before `deadline`
    };
    struct Ticket {
        Verdict verdict = Verdict::DeadlinePassed;
        uint64_t number = 0;      // the attempt's place in the queues
        bool accountTurn = false; // the attempt holds the account's turn too
        std::chrono::seconds retryAfter{0}; // AddressBlocked: when to try again
    };
    // Waits for the turn of `address` at `account` (and, for an account under
    // attack, of the account) until `deadline`. `account` is the normalised
    // key (LoginAccountKey). Proceed must be followed by Finish or Abandon.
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
        Clock::time_point blockedUntil{}; // refused (pair) or under attack (account) until then
        bool busy = false;                // an attempt is running
        std::deque<uint64_t> waiting;     // attempts waiting for their turn, oldest first
        std::vector<std::string> trusted; // account: addresses that logged in to it lately
    };
    static std::string PairKey(const std::string& address, const std::string& account);
    void Fade(Record& record, Clock::time_point now) const;
    void Prune(Clock::time_point now);
    static void Leave(Record& record, uint64_t number);

    Policy policy_;
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    std::unordered_map<std::string, Record> pairs_;
    std::unordered_map<std::string, Record> accounts_;
};

} // namespace kestrova::controld
