#pragma once
// The client side of 4156 (a page of a served domain's accounts in A–Z
// order) and 4157 (what named accounts' mailboxes hold, measured by the
// service). Both are newer than the oldest servers the console works with:
// a server that does not know them says so, and the caller then lists the
// file's order, or shows no over-quota mark.

#include "remote/link/CommUnit.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/MailboxUsage.h"
#include "store/database/AccountCursor.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::remote {

// The refusal of a page whose pieces came from different orders: the
// domain's file changed while the page was read.
inline constexpr std::string_view kPageChangedMessage =
    "The domain's accounts changed while the page was read; list it again (F5).";

// Accounts asked for in each request after the first.
inline constexpr int32_t kAlphabeticalSlice = 50;

// Opens `listing` on the accounts at places [first, first + count) of the
// served domain's A–Z order (count at most 4156's MaxCount). The first
// account comes in a request of its own, so a caller that shows rows as
// they arrive shows it at once; the rest follow in slices of one pipelined
// run, each handed out as it arrives. Every slice must come from the order
// the first came from, or the listing fails with kPageChangedMessage.
// True when the listing is open (its Total is the domain's accounts, each
// record comes with its number in the file); false when the server keeps no
// such order (a server from before 4156, or accounts in the account
// database); a failure when the link broke or the server refused.
[[nodiscard]] StoreResult<bool> OpenAlphabeticalListing(TCommUnit& link, std::string_view domain,
                                                        int32_t first, int32_t count,
                                                        AccountListing& listing);

// The request of 4157 for these names (each an account's first alias) of
// a domain; at most 4157's MaxCount names, each cut to 255 characters.
[[nodiscard]] LinkBuffer MailboxUsageRequest(std::string_view domain,
                                             const std::vector<std::string>& names);
// The answers of a 4157 reply to a request of `names` names, in the
// request's order (nothing for a name the service could not measure);
// nothing at all when the reply is not one: a server from before 4157, a
// refusal, a short or inconsistent reply.
[[nodiscard]] std::optional<std::vector<std::optional<MailboxUsage>>>
ReadMailboxUsageReply(const std::optional<LinkBuffer>& reply, std::size_t names);

} // namespace kestrova::remote
