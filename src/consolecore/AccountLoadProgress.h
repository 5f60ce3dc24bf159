#pragma once
// A domain's page of accounts as it arrives over a slow link: when the rows
// read so far go into the tree (the first at once, then in batches, so the
// window shows them while the listing runs without redrawing per row), how
// far the listing is, and whether the user cancelled it.

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrova {

class AccountLoadProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Rows held back at most, and the longest wait before they are shown.
    static constexpr int32_t BatchRows = 64;
    static constexpr std::chrono::milliseconds BatchDelay{100};

    // `expected`: the accounts the page will show at most.
    AccountLoadProgress(int32_t expected, Clock::time_point start);

    // A row was read at `now`: true when the rows read since the last batch
    // should be shown now. The caller then calls Shown.
    [[nodiscard]] bool Arrived(Clock::time_point now);
    void Shown(Clock::time_point now);
    int32_t Read() const { return read_; }
    int32_t Pending() const { return read_ - shownRows_; }

    // The user asked to stop: the listing ends after the row it waits for.
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }

    // "listing accounts: 250 of 1 000" (UTF-8, grouped as the page text).
    std::string Text() const;

private:
    int32_t expected_;
    int32_t read_ = 0;
    int32_t shownRows_ = 0;
    Clock::time_point lastShown_;
    bool cancelled_ = false;
};

} // namespace kestrova
