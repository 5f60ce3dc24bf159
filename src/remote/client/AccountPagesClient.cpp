/*
 * Fetches a served domain's accounts in A–Z order, and the measured size of named mailboxes, over
 * the link. OpenAlphabeticalListing sends one request for a single account, checks the reply
 * through ReadSlice and hands the remaining places [next, end) to an AlphabeticalSource that the
 * listing pulls from. That source sends every further slice in one pipelined run on first demand,
 * checks each reply's stamp against the opening reply's stamp, and queues the records in a deque
 * that Next drains. MailboxUsageRequest and ReadMailboxUsageReply build and check the mailbox
 * usage request and reply apart from the listing.
 */
#include "remote/client/AccountPagesClient.h"

#include "remote/client/RemoteStore.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

namespace kestrova::remote {

namespace {

using C = LinkCommand;
namespace P = layout::AccountPageAToZ;

// Joins two 32-bit words, low word first, into one 64-bit value. Each word passes through
// uint32_t, so a negative low word does not sign-extend over the high bits.
uint64_t U64At(const LinkBuffer& buffer, std::size_t offset) {
    return static_cast<uint32_t>(buffer.I32(offset)) |
           (uint64_t{static_cast<uint32_t>(buffer.I32(offset + 4))} << 32);
}

// Asks for `count` accounts starting at place `first`. The domain goes into a field of
// AccountCursorDomainCapacity bytes.
LinkBuffer PageRequest(std::string_view domain, int32_t first, int32_t count) {
    LinkBuffer request = LinkBuffer::Request(C::AccountPageAToZ);
    request.SetI32(P::First, first);
    request.SetText(P::Domain, domain, AccountCursorDomainCapacity);
    request.SetI32(P::Count, count);
    return request;
}

// Whether the reply is one of a server that knows 4156.
bool Known(const LinkBuffer& reply) {
    // The size is checked before ReplyKnown is read, so a reply holding the status word alone is
    // never read past its end. Such a reply, or one that does not echo the command, counts as not
    // known.
    return reply.Size() >= P::ReplyItems &&
           reply.I32(P::ReplyKnown) == static_cast<int32_t>(C::AccountPageAToZ);
}

// One account of a page: its number in the domain's file, which becomes the cursor's position, and
// its raw record bytes.
struct Item {
    int32_t position = 0;
    TAccountRecord record;
};

// One page reply of the places [first, ...): its items, or a reason why it
// cannot be taken.
struct Slice {
    // The domain's account count as the server reports it; it bounds the end of the listing.
    int32_t total = 0;
    // Names the order the page was read from. Every later slice must carry the opening page's
    // stamp.
    uint64_t stamp = 0;
    std::vector<Item> items;
    // Empty unless the reply was refused or inconsistent; in that case items stays empty.
    std::string failure;
};

// Turns one reply into items, checking the status first and then the shape. Every check happens
// before any item is copied, so a failed slice hands out nothing.
Slice ReadSlice(const LinkBuffer& reply, int32_t first) {
    Slice slice;
    if (!Known(reply) || reply.I32(layout::kStatus) != 0) {
        slice.failure = std::string(kRemoteOperationError);
        return slice;
    }
    const int32_t count = reply.I32(P::ReplyCount);
    slice.total = reply.I32(P::ReplyTotal);
    slice.stamp = U64At(reply, P::ReplyStamp);
    // Refuses a count that is negative, above MaxCount or larger than the bytes sent, and a page
    // whose first item is not at the place asked for. An empty page skips the ReplyFirst check
    // because it has no first item.
    if (count < 0 || count > P::MaxCount || slice.total < 0 ||
        reply.Size() < P::ReplyItems + static_cast<std::size_t>(count) * P::ItemSize ||
        (count > 0 && reply.I32(P::ReplyFirst) != first)) {
        slice.failure = "the server sent a page that does not hold what it says";
        return slice;
    }
    slice.items.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < slice.items.size(); ++i) {
        // Item i starts ItemSize bytes apart from ReplyItems. For example, item 2 is at ReplyItems
        // + 2 * ItemSize, and its record is the AccountRecordSize bytes at ItemRecord within it.
        const std::size_t at = P::ReplyItems + i * P::ItemSize;
        slice.items[i].position = reply.I32(at + P::ItemPosition);
        const std::string bytes = reply.Bytes(at + P::ItemRecord, AccountRecordSize);
        std::memcpy(slice.items[i].record.Data(), bytes.data(), AccountRecordSize);
    }
    return slice;
}

// The rest of an A–Z page after its first account: the slices go out in
// one pipelined run when the first of them is wanted, and each slice's
// accounts are handed out as its reply arrives.
class AlphabeticalSource final : public AccountListing::Source {
public:
    // firstItems are the accounts the opening request already read. next is the first place not
    // yet asked for, and end is one past the last wanted place.
    AlphabeticalSource(TCommUnit& link, std::string domain, std::vector<Item> firstItems,
                       int32_t next, int32_t end, uint64_t stamp)
        : link_(link), domain_(std::move(domain)), items_(firstItems.begin(), firstItems.end()),
          next_(next), end_(end), stamp_(stamp) {}

    // Queued accounts are handed out before anything else. Only an empty queue starts the run or
    // waits for a reply, so accounts received before a failure are still returned before Next
    // reports false.
    bool Next(TAccountCursor& cursor) override {
        for (;;) {
            if (!items_.empty()) {
                cursor.SetRecord(items_.front().record);
                cursor.SetPosition(items_.front().position);
                items_.pop_front();
                return true;
            }
            if (!failure_.empty() || ended_)
                return false;
            if (!run_ && !StartRun())
                return false;
            std::size_t index = 0;
            LinkBuffer reply;
            // The run has no more replies. EndRun drains and finishes it, and the loop comes round
            // again to return any accounts still queued.
            if (!run_->Next(index, reply)) {
                EndRun();
                ended_ = true;
                continue;
            }
            Take(index, reply);
        }
    }

    // A run in flight is stopped and then drained through EndRun before it is dropped. Afterwards
    // Next returns only what is already queued.
    void Close(TAccountCursor&) override {
        if (run_) {
            run_->Stop();
            EndRun();
        }
        ended_ = true;
    }

    std::string FailureMessage() const override { return failure_; }

private:
    // Builds one request per kAlphabeticalSlice places from next_ up to end_, and records each
    // request's first place in firsts_ so Take can match replies by index. For example, next_ 1
    // and end_ 120 give requests at 1, 51 and 101 for 50, 50 and 19 accounts. The window equals
    // the number of requests, so they all go out at once.
    bool StartRun() {
        // Everything wanted came with the opening page, so the listing ends without using the
        // link.
        if (next_ >= end_) {
            ended_ = true;
            return false;
        }
        std::vector<LinkBuffer> requests;
        for (int32_t place = next_; place < end_; place += kAlphabeticalSlice) {
            firsts_.push_back(place);
            requests.push_back(
                PageRequest(domain_, place, std::min(kAlphabeticalSlice, end_ - place)));
        }
        RunShape shape;
        shape.window = requests.size();
        run_ = link_.StartRun(requests, {}, 0, shape);
        if (!run_) {
            failure_ = link_.LastFailure();
            return false;
        }
        return true;
    }

    // An index that matches no request is ignored.
    void Take(std::size_t index, const LinkBuffer& reply) {
        if (index >= firsts_.size())
            return;
        Slice slice = ReadSlice(reply, firsts_[index]);
        // A stamp other than the opening page's means the domain's file changed between requests,
        // and slices from two orders would otherwise mix.
        if (slice.failure.empty() && slice.stamp != stamp_)
            slice.failure = std::string(kPageChangedMessage);
        if (!slice.failure.empty()) {
            failure_ = slice.failure;
            run_->Stop();
            return;
        }
        // A slice shorter than asked: the order ends there.
        const int32_t wanted = std::min(kAlphabeticalSlice, end_ - firsts_[index]);
        for (Item& item : slice.items)
            items_.push_back(std::move(item));
        // For example, asking for 50 at place 51 and getting 30 means the order now ends at place
        // 80, so the later requests are stopped.
        if (static_cast<int32_t>(slice.items.size()) < wanted)
            run_->Stop();
    }

    // Reads off any replies still pending, then finishes the run. A finish failure is recorded
    // only when no earlier failure was, so the first reason stands.
    void EndRun() {
        std::size_t index = 0;
        LinkBuffer reply;
        while (run_->Next(index, reply)) {
        }
        if (!run_->Finish() && failure_.empty())
            failure_ =
                link_.LastFailure().empty() ? "the link to the server broke" : link_.LastFailure();
        run_.reset();
    }

    TCommUnit& link_;
    std::string domain_;
    std::deque<Item> items_;
    int32_t next_;
    int32_t end_;
    uint64_t stamp_;
    std::vector<int32_t> firsts_; // the first place each request of the run asks for
    // Present only between StartRun and EndRun.
    std::unique_ptr<TCommUnit::Run> run_;
    std::string failure_;
    // Set once the run is exhausted, closed or never needed; from then on Next only drains the
    // queue.
    bool ended_ = false;
};

} // namespace

// Closes any earlier listing first, so a failed open leaves it closed. first is raised to 0 and
// count is clamped to [0, MaxCount]. The opening request asks for one account, or for none when
// count is 0.
StoreResult<bool> OpenAlphabeticalListing(TCommUnit& link, std::string_view domain, int32_t first,
                                          int32_t count, AccountListing& listing) {
    listing.Close();
    first = std::max(first, 0);
    count = std::clamp(count, 0, P::MaxCount);
    const auto reply = link.Exchange(PageRequest(domain, first, count > 0 ? 1 : 0));
    if (!reply)
        return Status::Failure(link.LastFailure().empty() ? "the link to the server broke"
                                                          : link.LastFailure());
    // A server from before 4156 answers the status word alone.
    if (!Known(*reply) || reply->I32(layout::kStatus) == P::NoOrderStatus)
        return false;
    Slice slice = ReadSlice(*reply, first);
    if (!slice.failure.empty())
        return Status::Failure(slice.failure);
    // Places past the end of the order give an empty range. For example, first 10, count 50 and
    // total 30 give start 10 and end 30, and with one item read, next is 11. First 40 with total
    // 30 gives start and end 30.
    const int32_t start = std::min(first, slice.total);
    // The sum is taken in 64 bits, so a first near the int32 maximum plus count cannot overflow
    // before it is clamped to total.
    const int32_t end =
        static_cast<int32_t>(std::min<int64_t>(int64_t{start} + count, slice.total));
    const int32_t next = start + static_cast<int32_t>(slice.items.size());
    listing.Start(std::make_unique<AlphabeticalSource>(
                      link, std::string(domain), std::move(slice.items), next, end, slice.stamp),
                  domain, slice.total, -1, 0);
    return true;
}

// Each name is sent as one length byte followed by its bytes, which is why names are cut to 255.
// For example, "ann" becomes the byte 3 followed by ann. Names beyond MaxCount are dropped, and
// Count carries the number kept.
LinkBuffer MailboxUsageRequest(std::string_view domain, const std::vector<std::string>& names) {
    namespace L = layout::MailboxUsage;
    const std::size_t count = std::min<std::size_t>(names.size(), L::MaxCount);
    std::string tail;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = std::string_view(names[i]).substr(0, 255);
        tail += static_cast<char>(name.size());
        tail += name;
    }
    // The buffer is sized to the fixed head up to Names plus the packed names exactly.
    LinkBuffer request(L::Names + tail.size());
    request.SetI32(0, static_cast<int32_t>(C::MailboxUsage));
    request.SetText(L::Domain, domain, AccountCursorDomainCapacity);
    request.SetI32(L::Count, static_cast<int32_t>(count));
    request.SetBytes(L::Names, tail);
    return request;
}

// The reply is accepted only when it echoes the command, reports success, answers exactly `names`
// items and holds all their bytes. An item whose state is not Measured stays empty in the result.
std::optional<std::vector<std::optional<MailboxUsage>>>
ReadMailboxUsageReply(const std::optional<LinkBuffer>& reply, std::size_t names) {
    namespace L = layout::MailboxUsage;
    if (!reply || reply->Size() < L::ReplyItems ||
        reply->I32(L::ReplyKnown) != static_cast<int32_t>(C::MailboxUsage) ||
        reply->I32(layout::kStatus) != 0 ||
        reply->I32(L::ReplyCount) != static_cast<int32_t>(names) ||
        reply->Size() < L::ReplyItems + names * L::ItemSize)
        return std::nullopt;
    std::vector<std::optional<MailboxUsage>> out(names);
    for (std::size_t i = 0; i < names; ++i) {
        const std::size_t at = L::ReplyItems + i * L::ItemSize;
        if (reply->U8(at + L::ItemState) != L::Measured)
            continue;
        MailboxUsage usage;
        usage.bytes = U64At(*reply, at + L::ItemBytes);
        usage.files = static_cast<uint32_t>(reply->I32(at + L::ItemFiles));
        out[i] = usage;
    }
    return out;
}

} // namespace kestrova::remote
