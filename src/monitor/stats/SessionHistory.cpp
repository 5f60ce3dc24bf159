/*
 * Keeps finished sessions in a deque in arrival order, with a multiset of hash keys beside it for
 * quick duplicate checks. Offer and SetMaxHistory both trim through DropOldest, which keeps the
 * two containers in step.
 */
#include "monitor/stats/SessionHistory.h"

#include <algorithm>

namespace kestrova::monitor {

SessionHistory::SessionHistory(std::size_t maxHistory)
    : max_(std::max<std::size_t>(1, maxHistory)) {}

uint64_t SessionHistory::KeyOf(const TSessionRecord& session) {
    // Identity and identifier fill 64 bits; the protocol is mixed in, and
    // the rare collision is settled by comparing the entries themselves.
    return (static_cast<uint64_t>(static_cast<uint32_t>(session.Identity())) << 32 |
            session.Identifier()) ^
           (static_cast<uint64_t>(session.Protocol()) * 0x9E3779B97F4A7C15ull);
}

void SessionHistory::DropOldest() {
    // Erases one occurrence through find, because erasing by key would also remove other held
    // sessions that share the same key.
    held_.erase(held_.find(KeyOf(entries_.front())));
    entries_.pop_front();
}

bool SessionHistory::Offer(const TSessionRecord& session) {
    if (!session.Finished())
        return false;
    const uint64_t key = KeyOf(session);
    // The entries are scanned only when the key is already held, which tells a true duplicate
    // apart from a key collision.
    if (held_.count(key) != 0 &&
        std::any_of(entries_.begin(), entries_.end(),
                    [&](const TSessionRecord& e) { return e.SameSession(session); }))
        return false;
    entries_.push_back(session);
    held_.insert(key);
    while (entries_.size() > max_)
        DropOldest();
    return true;
}

void SessionHistory::SetMaxHistory(std::size_t maxHistory) {
    max_ = std::max<std::size_t>(1, maxHistory);
    while (entries_.size() > max_)
        DropOldest();
}

} // namespace kestrova::monitor
