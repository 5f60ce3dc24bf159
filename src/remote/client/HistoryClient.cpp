/*
 * Sends the history list, show and revert commands over the link and checks each reply before
 * using it. Every method builds a request from the command's layout and exchanges it with a reply
 * limit of kHistoryReplyLimit. Each then maps a missing reply, a short or inconsistent reply, and
 * a nonzero status to three different failures. Items, later changes and notes are decoded in
 * order by one HistoryReader over the bytes after the reply's fixed head.
 */
#include "remote/client/HistoryClient.h"

#include "remote/link/CommUnit.h"
#include "remote/link/HistoryWire.h"

#include <algorithm>

namespace kestrova::remote {

namespace {

Status LinkFailure() {
    return Status::Failure("the Control service did not answer the history command");
}

Status Damaged() {
    return Status::Failure("the Control service sent a damaged history reply");
}

Status Refusal(const LinkBuffer& reply, std::size_t head) {
    return RefusalIn(reply, head, "the Control service refused the history command");
}

} // namespace

StoreResult<HistoryPage> HistoryClient::List(const JournalFilter& filter, uint64_t before,
                                             std::size_t most) {
    namespace L = layout::HistoryList;
    // Both texts are checked before anything is sent.
    if (filter.who.size() > kTextCapacity || filter.objectPattern.size() > kTextCapacity)
        return Status::Failure("a name or object pattern of the history filter is longer than " +
                               std::to_string(kTextCapacity) + " characters");
    LinkBuffer request = LinkBuffer::Request(LinkCommand::HistoryList);
    uint8_t flags = 0;
    // Each bound is sent only together with its flag, so a time of zero is not mistaken for no
    // bound.
    if (filter.since) {
        flags |= L::SinceFlag;
        SetU64(request, L::Since, static_cast<uint64_t>(*filter.since));
    }
    if (filter.until) {
        flags |= L::UntilFlag;
        SetU64(request, L::Until, static_cast<uint64_t>(*filter.until));
    }
    request.SetU8(L::Flags, flags);
    SetU64(request, L::Before, before);
    // For example, most 0 asks for one item, and any value above HistoryPageLimit asks for the
    // limit. The clamped value also bounds the count the reply may claim.
    most = std::clamp<std::size_t>(most, 1, HistoryPageLimit);
    request.SetI32(L::Most, static_cast<int32_t>(most));
    request.SetText(L::Who, filter.who);
    request.SetText(L::Object, filter.objectPattern);
    const auto reply = link_.Exchange(request, kHistoryReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyItems)
        return Damaged();
    if (reply->I32(0) != 0)
        return Refusal(*reply, L::ReplyItems);
    const int32_t count = reply->I32(L::ReplyCount);
    if (count < 0 || static_cast<std::size_t>(count) > most)
        return Damaged();
    HistoryPage page;
    page.nextBefore = U64At(*reply, L::ReplyNextBefore);
    HistoryReader reader(reply->View().substr(L::ReplyItems));
    for (int32_t i = 0; i < count; ++i) {
        HistoryItem item;
        if (!reader.Item(item))
            return Damaged();
        // Newest first and below the page's start: anything else would loop
        // a caller that pages on.
        if ((before != 0 && item.id >= before) ||
            (!page.items.empty() && item.id >= page.items.back().id))
            return Damaged();
        page.items.push_back(std::move(item));
    }
    // A set nextBefore must not exceed the last item's id, and it must be zero when there are no
    // items. For example, items 90 and 80 allow a nextBefore of 80 but not 85.
    if (page.nextBefore != 0 && (page.items.empty() || page.nextBefore > page.items.back().id))
        return Damaged();
    return page;
}

StoreResult<std::optional<HistoryItem>> HistoryClient::Show(uint64_t id) {
    namespace L = layout::HistoryShow;
    LinkBuffer request = LinkBuffer::Request(LinkCommand::HistoryShow);
    SetU64(request, L::Id, id);
    const auto reply = link_.Exchange(request, kHistoryReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyItem)
        return Damaged();
    if (reply->I32(0) != 0)
        return Refusal(*reply, L::ReplyItem);
    // A found byte of 0 means there is no entry with that id: an empty result, not a failure.
    if (reply->U8(L::ReplyFound) == 0)
        return std::optional<HistoryItem>();
    HistoryReader reader(reply->View().substr(L::ReplyItem));
    HistoryItem item;
    // The decoded item must be the one asked for.
    if (!reader.Item(item) || item.id != id)
        return Damaged();
    return std::optional<HistoryItem>(std::move(item));
}

StoreResult<HistoryRevertAnswer> HistoryClient::Revert(uint64_t id, bool force) {
    namespace L = layout::HistoryRevert;
    LinkBuffer request = LinkBuffer::Request(LinkCommand::HistoryRevert);
    SetU64(request, L::Id, id);
    request.SetU8(L::Force, force ? 1 : 0);
    const auto reply = link_.Exchange(request, kHistoryReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyItems)
        return Damaged();
    const int32_t status = reply->I32(0);
    // RefusedStatus is a normal answer: later changes held the revert back, and the reply lists
    // them.
    if (status != 0 && status != L::RefusedStatus)
        return Refusal(*reply, L::ReplyItems);
    const int32_t count = reply->I32(L::ReplyCount);
    HistoryReader reader(reply->View().substr(L::ReplyItems));
    // Every item takes at least two bytes.
    if (count < 0 || static_cast<std::size_t>(count) > reader.Remaining() / 2)
        return Damaged();
    HistoryRevertAnswer answer;
    if (status == L::RefusedStatus) {
        // A refusal of a forced revert, or a refusal that lists no later changes, is taken as a
        // damaged reply.
        if (force || count == 0)
            return Damaged();
        for (int32_t i = 0; i < count; ++i) {
            LaterChange change;
            if (!reader.Later(change))
                return Damaged();
            answer.later.push_back(std::move(change));
        }
        return answer;
    }
    // Success: the reply carries the new entry's id and count notes.
    answer.done = true;
    answer.entryId = U64At(*reply, L::ReplyEntry);
    for (int32_t i = 0; i < count; ++i) {
        std::string note;
        if (!reader.Text(note))
            return Damaged();
        answer.notes.push_back(std::move(note));
    }
    return answer;
}

} // namespace kestrova::remote
