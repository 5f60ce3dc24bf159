/*
 * Begin queues an attempt on its pair record, and also on the account record when the account is
 * under attack and the address is not trusted. It then sleeps on one condition variable until it
 * heads each queue, nothing there is busy and the `notBefore` times have passed. Finish records
 * the outcome: a success clears the address's pair counts and trusts it at the account, and a
 * failure raises both counts and sets delays and blocks. Abandon only frees the turn. All state
 * sits behind one mutex, and every change wakes all waiters.
 */
#include "controld/LoginThrottle.h"

#include <algorithm>

namespace kestrova::controld {

namespace {

// The wait before the next attempt of a pair with `failures` failures.
std::chrono::milliseconds PairDelay(int failures) {
    // Example: 2 failures give shift 0 and 1 s, 4 give 4 s, 6 give 16 s, and 7 give shift 5 and 32
    // s, cut to 30 s; more failures stay at 30 s.
    if (failures < 2)
        return std::chrono::milliseconds(0);
    const int shift = std::min(failures - 2, 5);
    return std::min(std::chrono::milliseconds(1000 << shift), std::chrono::milliseconds(30000));
}

constexpr std::chrono::milliseconds kAccountSpacing{250};
// A table is scanned for idle records only once it holds this many entries, so small tables are
// never walked.
constexpr std::size_t kPruneAbove = 4096;
// Addresses remembered per account as having logged in to it.
constexpr std::size_t kTrustedPerAccount = 8;

} // namespace

std::string LoginThrottle::PairKey(const std::string& address, const std::string& account) {
    // A NUL cannot occur in an address text, so the pair is unambiguous.
    return address + '\0' + account;
}

// A count fades only when no attempt runs, more than `blockSeconds` have passed since the last
// failure and any block is over; `lastFailure` itself is left as it is.
void LoginThrottle::Fade(Record& record, Clock::time_point now) const {
    if (record.failures > 0 && !record.busy &&
        now - record.lastFailure > std::chrono::seconds(policy_.blockSeconds) &&
        now >= record.blockedUntil) {
        record.failures = 0;
        record.notBefore = {};
        record.blockedUntil = {};
    }
}

void LoginThrottle::Prune(Clock::time_point now) {
    for (auto* table : {&pairs_, &accounts_}) {
        if (table->size() < kPruneAbove)
            continue;
        for (auto it = table->begin(); it != table->end();) {
            Record& record = it->second;
            Fade(record, now);
            // Only records with nothing left to remember are dropped; one with queued or running
            // attempts or trusted addresses stays, so waiters keep their place.
            if (record.failures == 0 && !record.busy && record.waiting.empty() &&
                record.trusted.empty() && now >= record.notBefore)
                it = table->erase(it);
            else
                ++it;
        }
    }
}

void LoginThrottle::Leave(Record& record, uint64_t number) {
    const auto at = std::find(record.waiting.begin(), record.waiting.end(), number);
    if (at != record.waiting.end())
        record.waiting.erase(at);
}

LoginThrottle::Ticket LoginThrottle::Begin(const std::string& address, const std::string& account,
                                           Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::string pairKey = PairKey(address, account);
    auto now = Clock::now();
    Prune(now);
    Ticket ticket;
    // Each attempt gets a fresh number that identifies it in both queues; a refused attempt uses
    // one up too.
    ticket.number = ++next_;
    {
        Record& pair = pairs_[pairKey];
        Record& target = accounts_[account];
        Fade(pair, now);
        Fade(target, now);
        if (now < pair.blockedUntil) {
            ticket.verdict = Verdict::AddressBlocked;
            // Rounded up, so "try again in N s" is never too early.
            ticket.retryAfter = std::chrono::ceil<std::chrono::seconds>(pair.blockedUntil - now);
            return ticket;
        }
        // Under attack, an account's attempts take turns across addresses;
        // an address that logged in to it lately keeps its own pace.
        const bool trusted = std::find(target.trusted.begin(), target.trusted.end(), address) !=
                             target.trusted.end();
        ticket.accountTurn = now < target.blockedUntil && !trusted;
        pair.waiting.push_back(ticket.number);
        if (ticket.accountTurn)
            target.waiting.push_back(ticket.number);
    }
    for (;;) {
        now = Clock::now();
        Record& pair = pairs_[pairKey];
        Record& target = accounts_[account];
        // An attempt holding the account's turn waits for the later of the pair's delay and the
        // account's 250 ms spacing.
        auto ready = pair.notBefore;
        if (ticket.accountTurn)
            ready = std::max(ready, target.notBefore);
        const bool first = pair.waiting.front() == ticket.number &&
                           (!ticket.accountTurn || target.waiting.front() == ticket.number);
        // Free means first in each queue it joined, with no attempt running on those records;
        // after that only the delay can hold it back.
        const bool free = first && !pair.busy && !(ticket.accountTurn && target.busy);
        if (free && now >= ready) {
            pair.waiting.pop_front();
            pair.busy = true;
            if (ticket.accountTurn) {
                target.waiting.pop_front();
                target.busy = true;
                target.notBefore = now + kAccountSpacing;
            }
            ticket.verdict = Verdict::Proceed;
            return ticket;
        }
        if (now >= deadline) {
            Leave(pair, ticket.number);
            if (ticket.accountTurn)
                Leave(target, ticket.number);
            lock.unlock();
            // The next in line may be free now.
            turn_.notify_all();
            ticket.verdict = Verdict::DeadlinePassed;
            return ticket;
        }
        // When free with only the delay left, it sleeps until the delay ends; otherwise it sleeps
        // until the deadline or a notify from Finish, Abandon or a leaving waiter.
        auto until = deadline;
        if (free)
            until = std::min(until, ready);
        turn_.wait_until(lock, until);
    }
}

void LoginThrottle::Abandon(const std::string& address, const std::string& account,
                            const Ticket& ticket) {
    {
        std::lock_guard guard(mutex_);
        // Frees the turn without counting a failure, so counts and delays stay as they were.
        pairs_[PairKey(address, account)].busy = false;
        if (ticket.accountTurn)
            accounts_[account].busy = false;
    }
    turn_.notify_all();
}

void LoginThrottle::Finish(const std::string& address, const std::string& account,
                           const Ticket& ticket, bool accepted) {
    {
        std::lock_guard guard(mutex_);
        const auto now = Clock::now();
        Record& pair = pairs_[PairKey(address, account)];
        Record& target = accounts_[account];
        pair.busy = false;
        if (ticket.accountTurn)
            target.busy = false;
        if (accepted) {
            // A success forgives the address every earlier failure, at any
            // account: whoever logs in from it is an administrator.
            const std::string prefix = address + '\0';
            // Pair keys begin with the address and a NUL, so this prefix matches every account
            // tried from that address and no other address.
            for (auto& [key, record] : pairs_) {
                if (key.compare(0, prefix.size(), prefix) == 0) {
                    record.failures = 0;
                    record.notBefore = {};
                    record.blockedUntil = {};
                }
            }
            auto& trusted = target.trusted;
            // The address moves to the back; once there are more than eight, the oldest one at the
            // front is dropped.
            trusted.erase(std::remove(trusted.begin(), trusted.end(), address), trusted.end());
            trusted.push_back(address);
            if (trusted.size() > kTrustedPerAccount)
                trusted.erase(trusted.begin());
        } else {
            for (Record* record : {&pair, &target}) {
                ++record->failures;
                record->lastFailure = now;
            }
            // The pair's delay follows the pair's own count; the account's count only opens the
            // attack window.
            pair.notBefore = now + PairDelay(pair.failures);
            if (pair.failures >= policy_.failuresPerAddress)
                pair.blockedUntil = now + std::chrono::seconds(policy_.blockSeconds);
            if (target.failures >= policy_.failuresPerAccount)
                target.blockedUntil = now + std::chrono::seconds(policy_.blockSeconds);
        }
    }
    turn_.notify_all();
}

} // namespace kestrova::controld
