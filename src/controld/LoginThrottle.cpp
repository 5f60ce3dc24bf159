#include "controld/LoginThrottle.h"

#include <algorithm>
#include <cctype>

namespace kestrova::controld {

namespace {

// The wait before the next attempt of an address with `failures` failures.
std::chrono::milliseconds AddressDelay(int failures) {
    if (failures < 2)
        return std::chrono::milliseconds(0);
    const int shift = std::min(failures - 2, 5);
    return std::min(std::chrono::milliseconds(1000 << shift), std::chrono::milliseconds(30000));
}

constexpr std::chrono::milliseconds kFreshAddressSpacing{250};
constexpr std::size_t kPruneAbove = 4096;

std::string AccountKey(const std::string& account) {
    std::string key = account;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

void LoginThrottle::Fade(Record& record, Clock::time_point now) const {
    if (record.failures > 0 && !record.busy &&
        now - record.lastFailure > std::chrono::seconds(policy_.blockSeconds) &&
        now >= record.blockedUntil)
        record = Record{};
}

void LoginThrottle::Prune(Clock::time_point now) {
    for (auto* table : {&addresses_, &accounts_}) {
        if (table->size() < kPruneAbove)
            continue;
        for (auto it = table->begin(); it != table->end();) {
            Fade(it->second, now);
            if (it->second.failures == 0 && !it->second.busy && now >= it->second.notBefore)
                it = table->erase(it);
            else
                ++it;
        }
    }
}

LoginThrottle::Ticket LoginThrottle::Begin(const std::string& address, const std::string& account,
                                           Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const std::string key = AccountKey(account);
    for (;;) {
        const auto now = Clock::now();
        Prune(now);
        Record& from = addresses_[address];
        Record& target = accounts_[key];
        Fade(from, now);
        Fade(target, now);
        if (now < from.blockedUntil)
            return {Verdict::AddressBlocked, false};
        const bool accountUnderAttack = now < target.blockedUntil;
        if (accountUnderAttack && from.failures > 0)
            return {Verdict::AccountBlocked, false};
        auto ready = from.notBefore;
        if (accountUnderAttack)
            ready = std::max(ready, target.notBefore);
        const bool free = !from.busy && !(accountUnderAttack && target.busy);
        if (free && now >= ready) {
            from.busy = true;
            if (accountUnderAttack) {
                target.busy = true;
                target.notBefore = now + kFreshAddressSpacing;
            }
            return {Verdict::Proceed, accountUnderAttack};
        }
        if (now >= deadline)
            return {Verdict::DeadlinePassed, false};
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
        addresses_[address].busy = false;
        if (ticket.accountTurn)
            accounts_[AccountKey(account)].busy = false;
    }
    turn_.notify_all();
}

void LoginThrottle::Finish(const std::string& address, const std::string& account,
                           const Ticket& ticket, bool accepted) {
    {
        std::lock_guard guard(mutex_);
        const auto now = Clock::now();
        Record& from = addresses_[address];
        Record& target = accounts_[AccountKey(account)];
        from.busy = false;
        if (ticket.accountTurn)
            target.busy = false;
        if (accepted) {
            from = Record{};
        } else {
            for (Record* record : {&from, &target}) {
                ++record->failures;
                record->lastFailure = now;
            }
            from.notBefore = now + AddressDelay(from.failures);
            if (from.failures >= policy_.failuresPerAddress)
                from.blockedUntil = now + std::chrono::seconds(policy_.blockSeconds);
            if (target.failures >= policy_.failuresPerAccount)
                target.blockedUntil = now + std::chrono::seconds(policy_.blockSeconds);
        }
    }
    turn_.notify_all();
}

} // namespace kestrova::controld
