#pragma once
// The finished sessions the monitor has seen, oldest first, at most Max
// History of them. A session that a service reports on several refreshes
// enters once.

#include "monitor/stats/SessionRecord.h"

#include <cstddef>
#include <deque>
#include <unordered_set>

namespace kestrova::monitor {

constexpr std::size_t kDefaultMaxHistory = 1000;

class SessionHistory {
public:
    explicit SessionHistory(std::size_t maxHistory = kDefaultMaxHistory);

    // Appends a finished session unless one with the same identity,
    // protocol and identifier is held; when full, the oldest entry goes.
    // True when it was appended.
    bool Offer(const TSessionRecord& session);
    // A smaller maximum drops the oldest entries at once. At least 1.
    void SetMaxHistory(std::size_t maxHistory);
    std::size_t MaxHistory() const { return max_; }
    const std::deque<TSessionRecord>& Entries() const { return entries_; }
    void Clear() {
        entries_.clear();
        held_.clear();
    }

private:
    // Identity, protocol and identifier in one number, so a refresh of
    // thousands of sessions against a long history costs no scan per session.
    static uint64_t KeyOf(const TSessionRecord& session);
    void DropOldest();

    std::size_t max_;
    std::deque<TSessionRecord> entries_;
    std::unordered_multiset<uint64_t> held_;
};

} // namespace kestrova::monitor
