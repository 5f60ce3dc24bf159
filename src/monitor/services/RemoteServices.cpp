/*
 * Builds the link requests for the service commands, exchanges them on the caller's link and
 * decodes the replies into plain values. The state and counter queries yield nothing when there is
 * no reply or the reply is shorter than the layout's size, rather than returning partial data.
 */
#include "monitor/services/RemoteServices.h"

#include "remote/link/CommUnit.h"

namespace kestrova::monitor {

using remote::LinkBuffer;
using remote::LinkCommand;
namespace States = remote::layout::ServiceStates;
namespace Traffic = remote::layout::TrafficCounters;
namespace Message = remote::layout::ServiceMessage;

std::optional<RemoteServiceStates> QueryServiceStates(remote::TCommUnit& link, bool set,
                                                      const RemoteServiceStates& wanted) {
    LinkBuffer request = LinkBuffer::Request(LinkCommand::ServiceStates);
    // The set flag goes out on every request. The wanted states are written only when it is set; a
    // plain query leaves those bytes untouched.
    request.SetU8(States::Set, set ? 1 : 0);
    if (set) {
        request.SetU8(States::Smtp, wanted.smtp ? 1 : 0);
        request.SetU8(States::Pop3, wanted.pop3 ? 1 : 0);
        request.SetU8(States::InstantMessaging, wanted.instantMessaging ? 1 : 0);
    }
    const auto reply = link.Exchange(request, States::ReplySize);
    if (!reply || reply->Size() < States::ReplySize)
        return std::nullopt;
    RemoteServiceStates states;
    states.status = reply->I32(0);
    states.smtp = reply->U8(States::Smtp) != 0;
    states.pop3 = reply->U8(States::Pop3) != 0;
    states.instantMessaging = reply->U8(States::InstantMessaging) != 0;
    // The directory service and the antivirus engine come back as bits of one flags byte, not as
    // bytes of their own, and are only read, never set.
    const uint8_t flags = reply->U8(States::Flags);
    states.directoryService = (flags & States::DirectoryFlag) != 0;
    states.antivirusEngine = (flags & States::AntivirusFlag) != 0;
    return states;
}

std::optional<CounterRecords> QueryTrafficCounters(remote::TCommUnit& link) {
    const auto reply =
        link.Exchange(LinkBuffer::Request(LinkCommand::TrafficCounters), Traffic::ReplySize);
    // Besides a full-size reply, the counters need a zero status word; any other status discards
    // the whole reply.
    if (!reply || reply->Size() < Traffic::ReplySize || reply->I32(0) != 0)
        return std::nullopt;
    CounterRecords records;
    // Record i starts at Records + i × RecordSize, so record 2 begins two record sizes past the
    // first.
    for (std::size_t i = 0; i < Traffic::RecordCount; ++i)
        records[i].CopyAnswer(
            reply->Bytes(Traffic::Records + i * Traffic::RecordSize, Traffic::RecordSize));
    return records;
}

std::optional<int32_t> SendRemoteServiceMessage(remote::TCommUnit& link, int index, int32_t message,
                                                int32_t first, int32_t second) {
    LinkBuffer request = LinkBuffer::Request(LinkCommand::ServiceMessage);
    request.SetU8(Message::Service, static_cast<uint8_t>(index));
    request.SetI32(Message::Message, message);
    request.SetI32(Message::First, first);
    request.SetI32(Message::Second, second);
    const auto reply = link.Exchange(request);
    if (!reply)
        return std::nullopt;
    return reply->I32(0);
}

} // namespace kestrova::monitor
