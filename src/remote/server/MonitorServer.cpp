/*
 * Routes the monitor commands of the link to the MonitorHost that the daemon sets, and builds each
 * answer as a reply buffer with a status word first. Handles decides by the command code and, for
 * file reads, by the path's lead byte. Answer fails with the command's sent size when no host is
 * set. Host results are checked or cut so that no reply carries more than kMaxRemoteFileSize bytes
 * of payload.
 */
#include "remote/server/MonitorServer.h"

#include "remote/client/RemoteFiles.h"

namespace kestrova::remote {

namespace {

using C = LinkCommand;
constexpr int32_t kFailed = 1;

LinkBuffer Failed(std::size_t size) {
    // The size is raised to four, so even a command with a smaller sent size still has room for
    // the status word.
    LinkBuffer reply(size < 4 ? 4 : size);
    reply.SetI32(0, kFailed);
    return reply;
}

// The status word and the bytes, as a file of 4117 travels.
LinkBuffer WithBytes(std::string_view bytes) {
    // The status word is left at zero, which reads as success, and the bytes start right after it.
    LinkBuffer reply(4 + bytes.size());
    reply.SetBytes(4, bytes);
    return reply;
}

std::string PathBytes(const LinkBuffer& request) {
    return request.Text(layout::Files::Path, kRemotePathCapacity);
}

} // namespace

bool MonitorServer::Handles(const LinkBuffer& request) {
    const int32_t code = request.I32(0);
    if (code == static_cast<int32_t>(C::ServerSummary) ||
        code == static_cast<int32_t>(C::ExportUserStatistics))
        return true;
    if (code != static_cast<int32_t>(C::ReadFile))
        return false;
    const std::string path = PathBytes(request);
    // Only a non-empty path whose first byte is the monitor lead is claimed, so ordinary file
    // reads pass on to the file commands.
    return !path.empty() && static_cast<uint8_t>(path[0]) == layout::MonitorNames::Lead;
}

LinkBuffer MonitorServer::Answer(const LinkBuffer& request) {
    const auto command = static_cast<C>(request.I32(0));
    if (!host_)
        return Failed(SentSize(command));
    switch (command) {
    case C::ServerSummary: {
        namespace L = layout::ServerSummary;
        const auto summary = host_->ServerSummary(request.Text(L::Domain, L::TextCapacity),
                                                  request.Text(L::Account, L::TextCapacity));
        // A summary of any length other than the record size is a failure; it is neither padded
        // nor cut.
        if (!summary || summary->size() != L::RecordSize)
            return Failed(L::ReplySize);
        LinkBuffer reply(L::ReplySize);
        reply.SetBytes(L::ReplyRecord, *summary);
        return reply;
    }
    case C::ExportUserStatistics: {
        namespace L = layout::ExportUserStatistics;
        const auto text = host_->UserStatistics(request.Text(L::From), request.Text(L::To),
                                                request.Text(L::Filter));
        if (!text || text->size() > kMaxRemoteFileSize)
            return Failed(4);
        return WithBytes(*text);
    }
    case C::ReadFile: {
        namespace N = layout::MonitorNames;
        const std::string path = PathBytes(request);
        if (path.size() == 2 && static_cast<uint8_t>(path[1]) == N::Sessions) {
            std::string sessions = host_->OpenSessions();
            // Whole records, and no more than one message carries.
            const std::size_t most = kMaxRemoteFileSize - kMaxRemoteFileSize % 351;
            if (sessions.size() > most)
                sessions.resize(most);
            return WithBytes(sessions);
        }
        // The key is everything after the lead and kind bytes, so the path must be exactly those
        // two bytes plus the key size.
        if (path.size() == 2 + N::SessionKeySize &&
            static_cast<uint8_t>(path[1]) == N::SessionLog) {
            std::string extract = host_->SessionExtract(std::string_view(path).substr(2));
            // A long extract is cut at the size limit rather than refused, so its last line may be
            // partial.
            if (extract.size() > kMaxRemoteFileSize)
                extract.resize(kMaxRemoteFileSize);
            return WithBytes(extract);
        }
        return Failed(4); // no other name of this kind exists
    }
    default:
        return Failed(SentSize(command));
    }
}

} // namespace kestrova::remote
