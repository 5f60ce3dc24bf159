/*
 * Client side of the message trace over a link to the Control service. It starts a search and
 * pulls further pages by handle, cancels what is left, and fetches one session's lines to rebuild
 * that session locally. RemoteTraceRun keeps handle_, remaining_ and started_ between calls, so
 * Start has to run before Next or Cancel can use the handle. RemoteTraceSearch drives one run up
 * to a limit. RemoteTraceSession reparses the fetched lines with the reader's own functions, so
 * its facts match the day log's.
 */
#include "monitor/trace/TraceRemote.h"

#include "monitor/trace/TraceReader.h"
#include "monitor/trace/TraceWire.h"
#include "remote/link/CommUnit.h"

namespace kestrova::monitor {

namespace {

Status LinkFailure() {
    return Status::Failure("the Control service did not answer the message trace");
}

Status Damaged() {
    return Status::Failure("the Control service sent a damaged message trace reply");
}

// The size of one reply the client takes: a page is about 1 MiB, a
// session's lines at most a remote file.
constexpr std::size_t kReplyLimit = 32u << 20;

// Reads a page into `result`; false for a damaged one.
bool ReadPage(const remote::LinkBuffer& reply, TraceResult& result, int32_t& handle,
              int32_t& remaining, std::size_t& count) {
    namespace L = remote::layout::TracePage;
    // The page is a fixed head holding the handle, the remaining count and the item and note
    // counts. Then come `items` encoded sessions and `notes` texts, each after a 4-byte length.
    if (reply.Size() < L::ReplyItems)
        return false;
    handle = reply.I32(L::ReplyHandle);
    remaining = reply.I32(L::ReplyRemaining);
    const int32_t items = reply.I32(L::ReplyCount);
    const int32_t notes = reply.I32(L::ReplyNotes);
    // Negative counts are rejected here, before they could drive the loops or the size_t cast at
    // the end.
    if (items < 0 || notes < 0 || remaining < 0)
        return false;
    std::string_view rest = reply.View().substr(L::ReplyItems);
    auto next = [&](std::string_view& piece) {
        if (rest.size() < 4)
            return false;
        uint32_t size = 0;
        // The length is read from the highest byte down, so it is little-endian: bytes 05 01 00 00
        // give 0x0105 = 261.
        for (int i = 3; i >= 0; --i)
            size = (size << 8) | static_cast<uint8_t>(rest[static_cast<std::size_t>(i)]);
        rest.remove_prefix(4);
        if (size > rest.size())
            return false;
        piece = rest.substr(0, size);
        rest.remove_prefix(size);
        return true;
    };
    for (int32_t i = 0; i < items; ++i) {
        std::string_view piece;
        TraceSession s;
        if (!next(piece) || !DecodeTraceSession(piece, s))
            return false;
        result.sessions.push_back(std::move(s));
    }
    for (int32_t i = 0; i < notes; ++i) {
        std::string_view piece;
        if (!next(piece))
            return false;
        result.notes.emplace_back(piece);
    }
    count = static_cast<std::size_t>(items);
    // Bytes left after the last note also mark the page as damaged, not only bytes that are
    // missing.
    return rest.empty();
}

} // namespace

StoreResult<TraceResult> RemoteTraceRun::Start(const TraceQuery& query, std::size_t pageSize) {
    remote::LinkBuffer request;
    if (!EncodeTraceQuery(query, pageSize, request))
        return Status::Failure("an address, IP pattern or text of the trace is longer than the "
                               "Control service takes (255 characters, 63 for the IP)");
    // kReplyLimit is passed as the most the client takes in one reply; an empty result is treated
    // as a link failure.
    const auto first = link_.Exchange(request, kReplyLimit);
    if (!first)
        return LinkFailure();
    // The status word at offset 0 is checked before any other field. StoppedStatus is the
    // service's time limit, and any other nonzero value is a general failure.
    const int32_t status = first->I32(0);
    if (status == remote::layout::TracePage::StoppedStatus)
        return Status::Failure("the Control service stopped the search: it ran longer than the "
                               "service allows; narrow it (--since, --until, an address)");
    if (status != 0)
        return Status::Failure("the Control service could not search its logs");
    TraceResult result;
    std::size_t count = 0;
    // ReadPage writes the handle and remaining count straight into the members, so later Next and
    // Cancel calls use them.
    if (!ReadPage(*first, result, handle_, remaining_, count))
        return Damaged();
    started_ = true;
    return result;
}

StoreResult<TraceResult> RemoteTraceRun::Next(std::size_t pageSize) {
    if (!More())
        return TraceResult();
    remote::LinkBuffer more = remote::LinkBuffer::Request(remote::LinkCommand::TraceNextPage);
    more.SetI32(remote::layout::TraceNextPage::Handle, handle_);
    more.SetI32(remote::layout::TraceNextPage::PageSize, static_cast<int32_t>(pageSize));
    const auto reply = link_.Exchange(more, kReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->I32(0) != 0)
        return Damaged();
    const int32_t before = remaining_;
    TraceResult page;
    std::size_t count = 0;
    // Each page has to carry at least one session and lower the remaining count. For example, a
    // reply saying 40 when 40 remained before is refused.
    if (!ReadPage(*reply, page, handle_, remaining_, count) || count == 0 || remaining_ >= before) {
        remaining_ = 0; // a page that does not move on would loop
        return Damaged();
    }
    return page;
}

Status RemoteTraceRun::Cancel() {
    if (!More())
        return Status::Ok();
    remote::LinkBuffer cancel = remote::LinkBuffer::Request(remote::LinkCommand::TraceCancel);
    cancel.SetI32(remote::layout::TraceCancel::Handle, handle_);
    // remaining_ is cleared before the request is sent, so it stays cleared even when the exchange
    // fails.
    remaining_ = 0;
    // Only a small reply is taken, and its content is not examined; any answer counts as success.
    if (!link_.Exchange(cancel, 64))
        return LinkFailure();
    return Status::Ok();
}

StoreResult<TraceResult> RemoteTraceSearch(remote::TCommUnit& link, const TraceQuery& query,
                                           std::size_t limit, std::size_t pageSize) {
    // The page size never exceeds the limit. With limit 30 and pageSize 100, the first page asks
    // for 30.
    if (limit > 0)
        pageSize = std::min(pageSize, limit);
    RemoteTraceRun run(link);
    auto first = run.Start(query, pageSize);
    if (!first)
        return first.status();
    TraceResult result = std::move(*first);
    while (run.More() && (limit == 0 || result.sessions.size() < limit)) {
        // Later pages ask only for what is missing. With limit 30 and 25 already held, the next
        // page asks for 5.
        const std::size_t want =
            limit == 0 ? pageSize : std::min(pageSize, limit - result.sessions.size());
        auto page = run.Next(want);
        if (!page)
            return page.status();
        // Only the sessions of later pages are added; their notes are not merged into the result.
        for (auto& s : page->sessions)
            result.sessions.push_back(std::move(s));
    }
    // What is left stays unread: the service need not keep it.
    if (Status dropped = run.Cancel(); !dropped)
        return dropped;
    // Trims the result in case the service sent more sessions than were asked for.
    if (limit > 0 && result.sessions.size() > limit)
        result.sessions.resize(limit);
    return result;
}

StoreResult<std::optional<TraceSession>> RemoteTraceSession(remote::TCommUnit& link,
                                                            const TraceKey& key, bool* cut) {
    namespace L = remote::layout::TraceSessionLines;
    // A day or clock too long for its fixed field gives "not found" rather than an error.
    if (key.day.size() > L::ShortCapacity || key.startClock.size() > L::ShortCapacity)
        return std::optional<TraceSession>();
    remote::LinkBuffer request = remote::LinkBuffer::Request(remote::LinkCommand::TraceSessionLines);
    request.SetU8(L::Family, static_cast<uint8_t>(key.family));
    request.SetI32(L::Identifier, static_cast<int32_t>(key.identifier));
    request.SetText(L::Day, key.day, L::ShortCapacity);
    request.SetText(L::Clock, key.startClock, L::ShortCapacity);
    const auto reply = link.Exchange(request, kReplyLimit);
    if (!reply)
        return LinkFailure();
    if (reply->Size() < L::ReplyLines)
        return Damaged();
    if (reply->I32(0) != 0)
        return Status::Failure("the Control service could not read the session");
    if (reply->U8(L::ReplyFound) == 0)
        return std::optional<TraceSession>();
    // `cut` is optional; it is written only when a session was found.
    if (cut)
        *cut = reply->U8(L::ReplyCut) != 0;
    const std::string_view text = reply->View().substr(L::ReplyLines);
    // Whole lines only, each with CR LF, as many as the head says.
    TraceSession session;
    std::size_t at = 0;
    // Each line has to end in CR LF. Trailing bytes without one make the reply damaged.
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos)
            return Damaged();
        session.lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    // The split line count has to equal the count in the reply's head, so lost or extra lines are
    // detected.
    if (static_cast<int32_t>(session.lines.size()) != reply->I32(L::ReplyLineCount))
        return Damaged();
    // The facts are read here from the lines, as the service would.
    session.family = key.family;
    session.day = key.day;
    session.identifier = key.identifier;
    session.startClock = key.startClock;
    TraceLogLine first;
    if (!session.lines.empty() && ParseTraceLine(session.lines.front(), first)) {
        // Takes the address, protocol, direction and start time from the first line, and only if
        // that line parses. A SYSTEM address is stored as an empty ip.
        session.ip = first.ip == "SYSTEM" ? "" : std::string(first.ip);
        session.protocol = std::string(first.protocol);
        session.direction = std::string(first.direction);
        session.start = first.time;
    }
    // Scans from the end for the last line that parses, which gives the end time and whether the
    // session ended. Lines that do not parse are skipped.
    for (auto it = session.lines.rbegin(); it != session.lines.rend(); ++it) {
        TraceLogLine last;
        if (ParseTraceLine(*it, last)) {
            session.end = last.time;
            session.ended = EndsTraceSession(last.text);
            break;
        }
    }
    // Runs last, after the lines and the header fields are in place.
    ComputeTraceFacts(session);
    return std::optional<TraceSession>(std::move(session));
}

} // namespace kestrova::monitor
