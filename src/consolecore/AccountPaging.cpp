#include "consolecore/AccountPaging.h"

#include "support/Strings.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::string_view EnDash = "\xE2\x80\x93";
constexpr std::string_view NoBreakSpace = "\xC2\xA0";

} // namespace

AccountPage ListedPage(int32_t start, int32_t shown, int32_t total, int32_t pageSize, bool filtered,
                       int32_t lastRead, bool stopped) {
    AccountPage page;
    page.stopped = stopped;
    page.start = std::max(start, 0);
    page.shown = std::max(shown, 0);
    page.total = std::max(total, 0);
    page.filtered = filtered;
    if (stopped) {
        // Whatever was read, the rest of the page is still to come.
        const int32_t after = lastRead >= 0 ? lastRead + 1 : page.start + page.shown;
        if (after < page.total)
            page.next = after;
    } else if (lastRead >= 0) {
        // A short page means the reading reached the end of the listing.
        if (page.shown >= pageSize && lastRead + 1 < page.total)
            page.next = lastRead + 1;
    } else if (page.shown > 0 && page.start + page.shown < page.total) {
        page.next = page.start + page.shown;
    }
    return page;
}

std::string GroupedNumber(int64_t value) {
    const bool negative = value < 0;
    const std::string digits = std::to_string(negative ? -value : value);
    // Four digits read well as they are; groups start at five.
    if (digits.size() <= 4)
        return negative ? "-" + digits : digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += NoBreakSpace;
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

namespace {

// What the page covers, without the note of a cancelled listing.
std::string CoveredText(const AccountPage& page) {
    const std::string total = GroupedNumber(page.total);
    const auto range = [](int64_t first, int64_t last) {
        return GroupedNumber(first) + std::string(EnDash) + GroupedNumber(last);
    };
    if (page.filtered) {
        // The accounts the search went through, up to where the next page
        // would go on.
        const int64_t end = page.HasNext() ? page.next : page.total;
        std::string text = GroupedNumber(page.shown) + " found";
        if (page.start < page.total)
            text += " in " + range(int64_t{page.start} + 1, end) + " of " + total;
        else
            text += " of " + total;
        return text;
    }
    if (page.shown == 0) {
        if (page.start > 0)
            return "none from " + GroupedNumber(int64_t{page.start} + 1) + " of " + total;
        return "none of " + total;
    }
    return range(int64_t{page.start} + 1, int64_t{page.start} + page.shown) + " of " + total;
}

} // namespace

std::string AccountPageText(const AccountPage& page) {
    std::string text = CoveredText(page);
    if (page.stopped)
        text += ", stopped";
    return text;
}

std::string SearchCountText(const AccountPage& page) {
    std::string text;
    if (page.shown == 0 && !page.HasNext())
        text = "none found";
    else
        text = GroupedNumber(page.shown) + (page.HasNext() ? "+" : "") + " found";
    if (page.stopped)
        text += ", stopped";
    return text;
}

std::string AccountPaging::Key(std::string_view domain) {
    return LowerCase(domain);
}

void AccountPaging::StartSearch(std::string_view domain, int32_t start) {
    entries_.clear();
    if (start > 0)
        entries_[Key(domain)].start = start;
}

int32_t AccountPaging::StartOf(std::string_view domain) const {
    const auto it = entries_.find(Key(domain));
    return it == entries_.end() ? 0 : it->second.start;
}

bool AccountPaging::Next(std::string_view domain, const AccountPage& listed) {
    if (!listed.HasNext())
        return false;
    Entry& entry = entries_[Key(domain)];
    entry.earlier.push_back(listed.start);
    entry.start = listed.next;
    return true;
}

bool AccountPaging::Previous(std::string_view domain, const AccountPage& listed, int32_t pageSize) {
    if (!listed.HasPrevious())
        return false;
    Entry& entry = entries_[Key(domain)];
    if (!entry.earlier.empty()) {
        entry.start = entry.earlier.back();
        entry.earlier.pop_back();
    } else {
        // A search started in the middle: the page before it, or the last
        // page when it started beyond the end.
        entry.start = std::max(std::min(listed.start, listed.total) - std::max(pageSize, 1), 0);
    }
    if (entry.start == 0 && entry.earlier.empty())
        entries_.erase(Key(domain));
    return true;
}

} // namespace kestrova
