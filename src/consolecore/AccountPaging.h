#pragma once
// The pages of a domain's accounts in the Accounts tree: where each domain's
// page starts, what a listed page covered, and the range text the tree and
// the page bar show ("1–1000 of 100 000"). A search's start position belongs
// to the domain it was made in; every other domain lists from its first
// account.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct AccountPage {
    int32_t start = 0;     // position the listing skipped to
    int32_t shown = 0;     // accounts listed
    int32_t total = 0;     // accounts of the domain, listed or not
    int32_t next = -1;     // where the next page starts; -1 on the last page
    bool filtered = false; // a user filter chose the listed accounts
    bool stopped = false;  // the listing was cancelled before the page was full

    bool HasPrevious() const { return start > 0; }
    bool HasNext() const { return next >= 0; }
    // Not every account of the domain is listed: the tree says which are.
    bool Partial() const {
        return filtered || stopped || HasPrevious() || HasNext() || shown < total;
    }
};

// What a listing of up to `pageSize` accounts from `start` covered.
// `lastRead`: with a filter applied while reading (the listing returns every
// account and the tree skips those the filter rejects), the position of the
// last account read, so the next page goes on after it; -1 otherwise (the
// positions of the listed accounts follow one another from `start`).
// `stopped`: the listing was cancelled before the page was full; the next
// page goes on after the last account read.
AccountPage ListedPage(int32_t start, int32_t shown, int32_t total, int32_t pageSize, bool filtered,
                       int32_t lastRead, bool stopped = false);

// "1–1000 of 100 000"; with a filter "12 found in 1–100 000 of 100 000";
// "none from 5001 of 1500" for a start beyond the end; a cancelled listing
// ends in ", stopped". UTF-8, with an en dash
// and no-break spaces between groups of thousands.
std::string AccountPageText(const AccountPage& page);
// What a search found in a domain, for the domain's node: "none found",
// "5 found", "1000+ found" when the page is full and the search goes on on
// the next page, ", stopped" after a cancelled listing.
std::string SearchCountText(const AccountPage& page);
// 100000 as "100 000" (no-break spaces); up to four digits ungrouped.
std::string GroupedNumber(int64_t value);

class AccountPaging {
public:
    // Every domain lists from its first account.
    void Reset() { entries_.clear(); }
    // Some domain lists from elsewhere than its first account.
    bool Moved() const { return !entries_.empty(); }
    // A search from `start` in `domain`: that domain starts there, every
    // other one from its first account.
    void StartSearch(std::string_view domain, int32_t start);
    int32_t StartOf(std::string_view domain) const;
    // Moves the domain to the page after the listed one; false on the last.
    bool Next(std::string_view domain, const AccountPage& listed);
    // Moves the domain back to the page it came from (or one page size
    // before); false on the first.
    bool Previous(std::string_view domain, const AccountPage& listed, int32_t pageSize);

private:
    struct Entry {
        int32_t start = 0;
        std::vector<int32_t> earlier; // the starts Next came from
    };
    static std::string Key(std::string_view domain);
    std::map<std::string, Entry> entries_; // by domain name in lower case
};

} // namespace kestrova
