#include "remote/server/ConditionalWriteServer.h"

#include "store/files/FileVersions.h"
#include "remote/client/RemoteFiles.h"
#include "remote/server/FileServer.h"

#include <algorithm>
#include <exception>

namespace kestrova::remote {

namespace {

namespace L = layout::WriteFileIfUnchanged;

constexpr int32_t kFailed = 1;
constexpr int32_t kRefused = 2;

} // namespace

LinkBuffer ConditionalWriteServer::Answer(const LinkBuffer& request,
                                          const WriteContext& context) const {
    LinkBuffer reply(L::ReplySize);
    reply.SetI32(L::ReplyKnown, static_cast<int32_t>(LinkCommand::WriteFileIfUnchanged));
    int32_t status = kFailed;
    try {
        const std::string expected = request.Bytes(L::Expected, L::DigestSize);
        const bool remove = request.U8(L::DeleteFlag) != 0;
        const std::size_t length = request.Size() > L::Data ? request.Size() - L::Data : 0;
        if (expected.size() == L::DigestSize && (remove || length <= kMaxRemoteFileSize)) {
            const std::string bytes = remove ? std::string() : request.Bytes(L::Data, length);
            // What the writer read is there; or what it writes is there
            // already (a retry after a reply that was lost), which replaces
            // nobody's change.
            const auto holdsExpected = [&expected, &bytes](std::string_view current) {
                const FileDigest digest = DigestOf(current);
                return std::equal(digest.begin(), digest.end(), expected.begin(),
                                  [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) ||
                       current == bytes;
            };
            switch (files_.WriteChecked(request.Text(L::Path, kRemotePathCapacity), remove, bytes,
                                        context, holdsExpected)) {
            case FileServer::WriteOutcome::Done:
                status = 0;
                break;
            case FileServer::WriteOutcome::Changed:
                status = L::ChangedStatus;
                break;
            case FileServer::WriteOutcome::Refused:
                status = kRefused;
                break;
            case FileServer::WriteOutcome::Failed:
                break;
            }
        }
    } catch (const std::exception&) {
        // Still the full reply: a bare status word would read as a server
        // that does not know the command, and the client would write plainly.
        status = kFailed;
    }
    reply.SetI32(layout::kStatus, status);
    return reply;
}

} // namespace kestrova::remote
