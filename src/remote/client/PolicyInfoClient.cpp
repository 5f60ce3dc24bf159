/*
 * Asks the service for antivirus engine details, spam database counters and an account's IMAP
 * folder names. A missing reply gives nothing. For the first two queries, a short reply or one
 * with a nonzero status gives an answer marked unavailable. The folder query gives nothing in
 * those cases.
 */
#include "remote/client/PolicyInfoClient.h"

#include "remote/link/CommUnit.h"
#include "support/Strings.h"

namespace kestrova::remote {

std::optional<RemoteEngineInfo> QueryAntivirusInfo(TCommUnit& link) {
    namespace L = layout::AntivirusInfo;
    const auto reply = link.Exchange(LinkBuffer::Request(LinkCommand::AntivirusInfo), L::ReplySize);
    if (!reply)
        return std::nullopt;
    RemoteEngineInfo info;
    // When available is false, the other fields keep their defaults.
    info.available = reply->Size() >= L::ReplySize && reply->I32(0) == 0;
    if (info.available) {
        info.version = Trim(reply->Text(L::ReplyVersion, L::VersionCapacity));
        info.date = reply->I32(L::ReplyDate);
        info.count = reply->I32(L::ReplyCount);
    }
    return info;
}

std::optional<RemoteSpamCounters> QuerySpamDatabaseInfo(TCommUnit& link) {
    namespace L = layout::SpamDatabaseInfo;
    const auto reply =
        link.Exchange(LinkBuffer::Request(LinkCommand::SpamDatabaseInfo), L::ReplySize);
    if (!reply)
        return std::nullopt;
    RemoteSpamCounters counters;
    counters.available = reply->Size() >= L::ReplySize && reply->I32(0) == 0;
    if (counters.available) {
        counters.first = reply->Text(L::ReplySecond);
        counters.second = reply->Text(L::ReplyFirst);
    }
    return counters;
}

std::optional<std::vector<std::string>> QueryImapFolders(TCommUnit& link,
                                                         std::string_view address) {
    namespace L = layout::ImapFolders;
    LinkBuffer request = LinkBuffer::Request(LinkCommand::ImapFolders);
    request.SetText(L::Address, address);
    const auto reply = link.Exchange(request, L::ReplyNames + L::MaxNames);
    if (!reply || reply->Size() < L::ReplyNames || reply->I32(0) != 0)
        return std::nullopt;
    const int32_t length = reply->I32(L::ReplyLength);
    // The claimed length must lie within the reply before the names are cut out.
    if (length < 0 || !reply->Holds(L::ReplyNames, static_cast<std::size_t>(length)))
        return std::nullopt;
    // The names arrive as one ';'-separated text; for example, INBOX;Sent gives two names.
    return SplitList(reply->View().substr(L::ReplyNames, static_cast<std::size_t>(length)), ';');
}

} // namespace kestrova::remote
