/*
 * Answers the four message trace commands for one connection, keeping that connection's last
 * search in the TraceResults the caller passes in. A search takes every record from the host,
 * gives them a new handle and answers the first page. A next-page request must name that handle
 * and continues from `next`, a cancel drops the records, and a session-lines request goes straight
 * to the host. Page writes each record, then each note, as a 4-byte length followed by its bytes.
 * Without a host every command answers a failure status.
 */
#include "remote/server/TraceServer.h"

#include "remote/client/RemoteFiles.h"

#include <algorithm>

namespace kestrova::remote {

namespace {

constexpr int32_t kFailed = 1;

// A reply holding only the failure status, never shorter than the 4 bytes that status needs.
LinkBuffer Failed(std::size_t size) {
    LinkBuffer reply(size < 4 ? 4 : size);
    reply.SetI32(0, kFailed);
    return reply;
}

// Low byte first: 5 becomes 05 00 00 00.
void AppendU32(std::string& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// Zero or less asks for the default of 100, and larger asks are held to kTracePageSessions, so
// 5000 gives 1000.
std::size_t PageSizeOf(int32_t asked) {
    if (asked <= 0)
        return 100;
    return std::min<std::size_t>(static_cast<std::size_t>(asked), kTracePageSessions);
}

} // namespace

LinkBuffer TraceServer::Page(TraceResults& results, std::size_t pageSize,
                             const std::vector<std::string>* notes, int32_t status) {
    namespace L = layout::TracePage;
    std::string items;
    uint32_t count = 0;
    // A page ends at pageSize sessions or when the next record would pass kTracePageBytes, the 4
    // counting its length prefix.
    while (results.next < results.records.size() && count < pageSize) {
        const std::string& record = results.records[results.next];
        // At least one session a page, however large, so paging always moves on.
        if (count > 0 && items.size() + record.size() + 4 > kTracePageBytes)
            break;
        AppendU32(items, static_cast<uint32_t>(record.size()));
        items += record;
        ++count;
        ++results.next;
    }
    // Notes are not counted against the page limits and come only on the first page, the only
    // caller that passes them.
    uint32_t noteCount = 0;
    if (notes)
        for (const std::string& note : *notes) {
            AppendU32(items, static_cast<uint32_t>(note.size()));
            items += note;
            ++noteCount;
        }
    LinkBuffer reply(L::ReplyItems + items.size());
    reply.SetI32(0, status);
    reply.SetI32(L::ReplyHandle, results.handle);
    reply.SetI32(L::ReplyTotal, static_cast<int32_t>(results.records.size()));
    reply.SetI32(L::ReplyCount, static_cast<int32_t>(count));
    // With 2500 records and pages of 1000, the first reply says 1500 remain.
    reply.SetI32(L::ReplyRemaining, static_cast<int32_t>(results.records.size() - results.next));
    reply.SetI32(L::ReplyNotes, static_cast<int32_t>(noteCount));
    reply.SetBytes(L::ReplyItems, items);
    // The handle is kept; only the records are let go.
    if (results.next >= results.records.size())
        results.records.clear(); // all sent: nothing is kept
    return reply;
}

LinkBuffer TraceServer::Answer(LinkCommand command, const LinkBuffer& request,
                               TraceResults& results) {
    // Each failure is as long as its command's own reply layout.
    if (!host_)
        return Failed(command == LinkCommand::TraceSessionLines ? layout::TraceSessionLines::ReplyLines
                      : command == LinkCommand::TraceCancel      ? layout::TraceCancel::ReplySize
                                                                 : layout::TracePage::ReplyItems);
    switch (command) {
    case LinkCommand::TraceSearch: {
        namespace L = layout::TraceSearch;
        TraceHost::Found found = host_->Search(request);
        results.records = std::move(found.records);
        results.next = 0;
        // A handle that comes out zero or less is set back to 1, so 0 keeps meaning no search.
        results.handle = ++results.lastHandle;
        if (results.handle <= 0)
            results.handle = results.lastHandle = 1;
        return Page(results, PageSizeOf(request.I32(L::PageSize)), &found.notes,
                    found.stopped ? layout::TracePage::StoppedStatus : 0);
    }
    case LinkCommand::TraceNextPage: {
        namespace L = layout::TraceNextPage;
        // Handle 0 means nothing is kept (none searched or cancelled), so it never matches.
        if (request.I32(L::Handle) != results.handle || results.handle == 0)
            return Failed(layout::TracePage::ReplyItems);
        return Page(results, PageSizeOf(request.I32(L::PageSize)), nullptr, 0);
    }
    case LinkCommand::TraceCancel: {
        namespace L = layout::TraceCancel;
        LinkBuffer reply(L::ReplySize);
        const int32_t handle = request.I32(L::Handle);
        reply.SetI32(L::ReplyHandle, handle);
        // The handle asked for is echoed even when the cancel fails.
        if (handle != results.handle || handle == 0) {
            reply.SetI32(0, kFailed);
            return reply;
        }
        results.records.clear();
        // Frees the memory of a large search, not just its contents.
        results.records.shrink_to_fit();
        results.next = 0;
        results.handle = 0;
        return reply;
    }
    case LinkCommand::TraceSessionLines: {
        namespace L = layout::TraceSessionLines;
        const uint8_t family = request.U8(L::Family);
        const auto id = static_cast<uint32_t>(request.I32(L::Identifier));
        const std::string day = request.Text(L::Day, L::ShortCapacity);
        const std::string clock = request.Text(L::Clock, L::ShortCapacity);
        // Only the 's' and 'p' day log families are looked up.
        if (family != 's' && family != 'p')
            return Failed(L::ReplyLines);
        // The budget leaves room for the reply's fixed fields within kMaxRemoteFileSize.
        const auto lines = host_->SessionLines(static_cast<char>(family), day, id, clock,
                                               kMaxRemoteFileSize - L::ReplyLines);
        LinkBuffer reply(L::ReplyLines + (lines ? lines->text.size() : 0));
        // The found flag stays 0 in the zeroed reply.
        if (!lines)
            return reply; // found 0
        reply.SetU8(L::ReplyFound, 1);
        reply.SetU8(L::ReplyCut, lines->cut ? 1 : 0);
        reply.SetI32(L::ReplyLineCount, static_cast<int32_t>(lines->count));
        reply.SetBytes(L::ReplyLines, lines->text);
        return reply;
    }
    default:
        // Any other command routed here answers the bare failure status.
        return Failed(4);
    }
}

} // namespace kestrova::remote
