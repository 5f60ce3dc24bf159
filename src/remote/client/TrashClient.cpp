/*
 * Lists, restores and purges trash items over the Control link, one request and one reply per
 * call. Each call sorts failures the same way: no reply is a link failure, a reply shorter than
 * its fixed head is damaged, and a non-zero first status word is a refusal whose reason is read
 * after that head. List decodes the items after the head with a HistoryReader and demands that
 * they fill the reply exactly. Restore and Purge share Item, which differs only in the command
 * sent.
 */
#include "remote/client/TrashClient.h"

#include "remote/link/CommUnit.h"
#include "remote/link/HistoryWire.h"
#include "remote/link/TrashWire.h"

#include <algorithm>

namespace kestrova::remote {

namespace {

// A listing of a trash with this many items is more than any reply holds.
constexpr std::size_t kTrashReplyLimit = 64u << 20;

Status LinkFailure() {
    return Status::Failure("the Control service did not answer the trash command");
}

Status Damaged() {
    return Status::Failure("the Control service sent a damaged trash reply");
}

Status Refusal(const LinkBuffer& reply, std::size_t head) {
    return RefusalIn(reply, head, "the Control service refused the trash command");
}

} // namespace

StoreResult<std::vector<TrashListing>> TrashClient::List() {
    namespace L = layout::TrashList;
    const auto reply = link_.Exchange(LinkBuffer::Request(TrashListCommand), kTrashReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyItems)
        return Damaged();
    if (reply->I32(0) != 0)
        return Refusal(*reply, L::ReplyItems);
    const int32_t count = reply->I32(L::ReplyCount);
    HistoryReader reader(reply->View().substr(L::ReplyItems));
    // Every item takes at least 22 bytes (three empty texts, two numbers).
    if (count < 0 || static_cast<std::size_t>(count) > reader.Remaining() / 22)
        return Damaged();
    std::vector<TrashListing> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        TrashListing item;
        if (!reader.Text(item.id) || !reader.Text(item.day) || !reader.Text(item.original) ||
            !reader.U64(item.bytes) || !reader.U64(item.files))
            return Damaged();
        items.push_back(std::move(item));
    }
    // Bytes left over mean the count and the item data disagree, which is treated as damage rather
    // than ignored.
    if (reader.Remaining() != 0)
        return Damaged();
    return items;
}

Status TrashClient::Item(LinkCommand command, std::string_view id) {
    namespace L = layout::TrashItem;
    // Empty or overlong IDs never reach the link; they are reported as absent, with no round trip.
    if (id.empty() || id.size() > kTextCapacity)
        return Status::Failure("the trash holds no item \"" + std::string(id) + "\"");
    LinkBuffer request = LinkBuffer::Request(command);
    request.SetText(L::Id, id);
    // The reply limit passed here is 1 << 20 bytes, as the reply only needs its status head.
    const auto reply = link_.Exchange(request, 1u << 20);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyHead)
        return Damaged();
    if (reply->I32(0) != 0)
        return Refusal(*reply, L::ReplyHead);
    return Status::Ok();
}

Status TrashClient::Restore(std::string_view id) {
    return Item(TrashRestoreCommand, id);
}

Status TrashClient::Purge(std::string_view id) {
    return Item(TrashPurgeCommand, id);
}

} // namespace kestrova::remote
