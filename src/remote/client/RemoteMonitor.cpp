/*
 * Builds each request in a static function that only fills a buffer, and runs it on the link in
 * the matching instance method. The open sessions and a session's log lines reuse the read-file
 * command with a name that no file has. That name is a lead byte and a selector byte, followed for
 * a session by its 144-byte key. Replies are handed back raw without the 4-byte status word, and
 * the summary as its fixed record.
 */
#include "remote/client/RemoteMonitor.h"

#include "remote/client/RemoteStore.h"

namespace kestrova::remote {

namespace {
using C = LinkCommand;
} // namespace

LinkBuffer RemoteMonitor::SessionsRequest() {
    LinkBuffer request = LinkBuffer::Request(C::ReadFile);
    const char name[] = {static_cast<char>(layout::MonitorNames::Lead),
                         static_cast<char>(layout::MonitorNames::Sessions)};
    // The two-byte name goes in the path field with the same 253-character capacity as a file
    // path.
    request.SetText(layout::Files::Path, std::string_view(name, 2), 253);
    return request;
}

LinkBuffer RemoteMonitor::SessionExtractRequest(const std::array<uint8_t, 144>& key) {
    LinkBuffer request = LinkBuffer::Request(C::ReadFile);
    std::string name;
    name += static_cast<char>(layout::MonitorNames::Lead);
    name += static_cast<char>(layout::MonitorNames::SessionLog);
    // The key bytes are appended as they are, 146 characters in all, within that field.
    name.append(reinterpret_cast<const char*>(key.data()), key.size());
    request.SetText(layout::Files::Path, name, 253);
    return request;
}

LinkBuffer RemoteMonitor::ServerSummaryRequest(std::string_view domain, std::string_view account) {
    namespace L = layout::ServerSummary;
    LinkBuffer request = LinkBuffer::Request(C::ServerSummary);
    request.SetText(L::Domain, domain, L::TextCapacity);
    request.SetText(L::Account, account, L::TextCapacity);
    return request;
}

LinkBuffer RemoteMonitor::ExportRequest(std::string_view from, std::string_view to,
                                        std::string_view filter) {
    namespace L = layout::ExportUserStatistics;
    LinkBuffer request = LinkBuffer::Request(C::ExportUserStatistics);
    request.SetText(L::From, from);
    request.SetText(L::To, to);
    request.SetText(L::Filter, filter);
    return request;
}

StoreResult<std::string> RemoteMonitor::Bytes(const LinkBuffer& request) {
    // A non-zero status from the server is a failure, not content.
    auto reply = RunCommand(link_, request, 4, true);
    if (!reply)
        return reply.status();
    return reply->Bytes(4, reply->Size() - 4);
}

StoreResult<std::string> RemoteMonitor::OpenSessions() {
    return Bytes(SessionsRequest());
}

StoreResult<std::string> RemoteMonitor::SessionExtract(const std::array<uint8_t, 144>& key) {
    return Bytes(SessionExtractRequest(key));
}

StoreResult<std::string> RemoteMonitor::ServerSummary(std::string_view domain,
                                                      std::string_view account) {
    namespace L = layout::ServerSummary;
    // The reply must reach ReplySize, so the fixed-size record taken at ReplyRecord lies inside
    // it.
    auto reply = RunCommand(link_, ServerSummaryRequest(domain, account), L::ReplySize, true);
    if (!reply)
        return reply.status();
    return reply->Bytes(L::ReplyRecord, L::RecordSize);
}

StoreResult<std::string> RemoteMonitor::ExportUserStatistics(std::string_view from,
                                                             std::string_view to,
                                                             std::string_view filter) {
    return Bytes(ExportRequest(from, to, filter));
}

} // namespace kestrova::remote
