/*
 * Answers the three change-history commands by turning each request buffer into a LocalHistory
 * call and the result back into a reply buffer. Answer picks the handler by command, and any code
 * other than list or show goes to Revert, so callers must check Handles first. List and Show build
 * a LocalHistory without a write context and take no lock. Revert takes the installation lock and
 * then the store lock, builds LocalHistory with the session's context, and after a completed
 * revert reloads the cached accounts, settings and domain table.
 */
#include "remote/server/HistoryServer.h"

#include "remote/link/HistoryWire.h"
#include "store/history/LocalHistory.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "support/DirectoryLock.h"
#include "support/LockTable.h"

namespace kestrova::remote {

LinkBuffer HistoryServer::Answer(LinkCommand command, const LinkBuffer& request) {
    if (command == LinkCommand::HistoryList)
        return List(request);
    if (command == LinkCommand::HistoryShow)
        return Show(request);
    return Revert(request);
}

LinkBuffer HistoryServer::List(const LinkBuffer& request) {
    namespace L = layout::HistoryList;
    JournalFilter filter;
    const uint8_t flags = request.U8(L::Flags);
    // The since and until bounds are set only when their flag bit is present, so a request with no
    // flags lists with an open time range.
    if (flags & L::SinceFlag)
        filter.since = static_cast<int64_t>(U64At(request, L::Since));
    if (flags & L::UntilFlag)
        filter.until = static_cast<int64_t>(U64At(request, L::Until));
    filter.who = request.Text(L::Who);
    filter.objectPattern = request.Text(L::Object);
    const int32_t most = request.I32(L::Most);
    LocalHistory history(installation_);
    // A page size of zero or less is raised to one entry: most 0 or -5 asks for one item, and 20
    // asks for 20. Before is passed through as the paging cursor, and each reply's next-before
    // value supplies the cursor for the following page.
    const auto page = history.List(filter, U64At(request, L::Before),
                                   most <= 0 ? 1 : static_cast<std::size_t>(most));
    if (!page)
        return RefusedReply(L::ReplyItems, page.message());
    HistoryWriter writer;
    // One budget serves every item of the page and is passed by reference, so each Item call draws
    // it down for the ones after it.
    std::size_t budget = kHistoryLineBudget;
    for (const HistoryItem& item : page->items)
        writer.Item(item, budget);
    LinkBuffer reply = StatusReply(L::ReplyItems, 0, writer.Bytes());
    reply.SetI32(L::ReplyCount, static_cast<int32_t>(page->items.size()));
    SetU64(reply, L::ReplyNextBefore, page->nextBefore);
    return reply;
}

LinkBuffer HistoryServer::Show(const LinkBuffer& request) {
    namespace L = layout::HistoryShow;
    LocalHistory history(installation_);
    const auto shown = history.Show(U64At(request, L::Id));
    if (!shown)
        return RefusedReply(L::ReplyItem, shown.message());
    // An id that names no entry is a success with no item bytes and the found byte left at zero,
    // which differs from a failed read, which is refused.
    if (!shown->has_value())
        return StatusReply(L::ReplyItem, 0);
    HistoryWriter writer;
    std::size_t budget = kHistoryLineBudget;
    writer.Item(**shown, budget);
    LinkBuffer reply = StatusReply(L::ReplyItem, 0, writer.Bytes());
    reply.SetU8(L::ReplyFound, 1);
    return reply;
}

LinkBuffer HistoryServer::Revert(const LinkBuffer& request) {
    namespace L = layout::HistoryRevert;
    // The installation's lock before the process's own, as for every other
    // command that writes; LocalHistory takes the first again (it nests).
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation_.Paths(), installationLock); !locked)
        return RefusedReply(L::ReplyItems, locked.message());
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    LocalHistory history(installation_, context_);
    const auto answer = history.Revert(U64At(request, L::Id), request.U8(L::Force) != 0);
    if (!answer)
        return RefusedReply(L::ReplyItems, answer.message());
    HistoryWriter writer;
    // A revert that was not carried out answers the refused status with the later changes that
    // blocked it and their count, and leaves the in-memory state untouched.
    if (!answer->done) {
        for (const LaterChange& change : answer->later)
            writer.Later(change);
        LinkBuffer reply = StatusReply(L::ReplyItems, L::RefusedStatus, writer.Bytes());
        reply.SetI32(L::ReplyCount, static_cast<int32_t>(answer->later.size()));
        return reply;
    }
    // The service goes on with what is on disk now: the settings, the domain
    // table and the accounts it holds in memory may have been put back.
    installation_.AccountCache().Clear();
    // The reload results are discarded: the revert is already done and journalled, so the reply
    // reports it as done either way.
    LocalStore store(installation_);
    (void)store.LoadSettingsRecord();
    (void)store.RefreshDomainTable();
    for (const std::string& note : answer->notes)
        writer.Text(note);
    LinkBuffer reply = StatusReply(L::ReplyItems, 0, writer.Bytes());
    SetU64(reply, L::ReplyEntry, answer->entryId);
    reply.SetI32(L::ReplyCount, static_cast<int32_t>(answer->notes.size()));
    return reply;
}

} // namespace kestrova::remote
