#include "consolecore/AccountLoadProgress.h"

#include "consolecore/AccountPaging.h"

#include <algorithm>

namespace kestrova {

AccountLoadProgress::AccountLoadProgress(int32_t expected, Clock::time_point start)
    : expected_(std::max(expected, 0)), lastShown_(start) {}

bool AccountLoadProgress::Arrived(Clock::time_point now) {
    ++read_;
    const int32_t pending = Pending();
    // The first row shows at once: the user sees the listing has started.
    return shownRows_ == 0 || pending >= BatchRows || now - lastShown_ >= BatchDelay;
}

void AccountLoadProgress::Shown(Clock::time_point now) {
    shownRows_ = read_;
    lastShown_ = now;
}

std::string AccountLoadProgress::Text() const {
    // A search reads past the accounts it rejects: then only the count read.
    if (read_ > expected_)
        return "listing accounts: " + GroupedNumber(read_) + " read";
    return "listing accounts: " + GroupedNumber(read_) + " of " + GroupedNumber(expected_);
}

} // namespace kestrova
