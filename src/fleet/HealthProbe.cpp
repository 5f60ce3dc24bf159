/*
 * Probes servers for the fleet overview. ProbeServer opens a session, sends the service-state,
 * traffic-counter, health-figure and self-test-file requests in one ExchangeMany, and fills the
 * report from each reply by its index. It then takes the newest history entry and closes the
 * session. ProbeServers runs one ProbeServer per entry, each on its own thread writing only its
 * own slot of a presized vector. LastLook::Apply turns each reached report's current SMTP counts
 * into counts since the previous look, using a locked file of per-server counters.
 */
#include "fleet/HealthProbe.h"

#include "monitor/services/ServiceCounters.h"
#include "remote/client/HistoryClient.h"
#include "remote/client/RemoteFiles.h"
#include "support/FileSystem.h"
#include "support/Strings.h"

#include <cerrno>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace kestrova::fleet {

namespace {

using remote::LinkBuffer;
using remote::LinkCommand;

// Low word first; casting both halves to unsigned stops the low word's sign spreading, e.g. low 1,
// high 2 gives 2 * 2^32 + 1 = 8589934593.
int64_t I64(const LinkBuffer& buffer, std::size_t offset) {
    const auto low = static_cast<uint32_t>(buffer.I32(offset));
    const auto high = static_cast<uint32_t>(buffer.I32(offset + 4));
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void TakeStates(const LinkBuffer& reply, HealthReport& report) {
    namespace L = remote::layout::ServiceStates;
    report.running[0] = reply.U8(L::Smtp) != 0;
    report.running[1] = reply.U8(L::Pop3) != 0;
    report.running[2] = true; // it answered
    report.running[3] = reply.U8(L::InstantMessaging) != 0;
}

void TakeCounters(const LinkBuffer& reply, HealthReport& report) {
    namespace L = remote::layout::TrafficCounters;
    // Record i is copied from its slice of the reply starting at Records + i * RecordSize.
    std::array<monitor::TServiceCounters, monitor::kCounterRecordCount> records;
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].CopyAnswer(reply.Bytes(L::Records + i * L::RecordSize, L::RecordSize));
    using monitor::CounterRecord;
    const CounterRecord recordOf[kServiceCount] = {CounterRecord::Smtp, CounterRecord::Pop3,
                                                   CounterRecord::Control,
                                                   CounterRecord::InstantMessaging};
    // Only running services get a start time; the others keep 0, which the report reads as not
    // running.
    for (int s = 0; s < kServiceCount; ++s)
        if (report.running[static_cast<std::size_t>(s)])
            report.started[static_cast<std::size_t>(s)] =
                records[static_cast<std::size_t>(recordOf[s])].StartTime();
    const monitor::TServiceCounters& smtp = records[static_cast<std::size_t>(CounterRecord::Smtp)];
    namespace O = monitor::CounterOffset;
    // The counters are 32-bit words in the record.
    const auto word = [&smtp](std::size_t offset) {
        // Only the low 32 bits of the 64-bit read are kept, e.g. 0xFFFFFFFF00000005 gives 5.
        return static_cast<uint64_t>(static_cast<uint32_t>(smtp.U64(offset)));
    };
    report.messages.sent = word(O::MessagesSent);
    report.messages.received = word(O::MessagesReceived);
    report.messages.failed = word(O::MessagesFailed);
    report.messages.since = smtp.StartTime();
}

void TakeHealth(const LinkBuffer& reply, HealthReport& report) {
    namespace L = remote::layout::HealthFigures;
    // A server from before 4155 answers the status word alone.
    if (reply.Size() < L::ReplySize ||
        reply.I32(L::ReplyKnown) != static_cast<int32_t>(LinkCommand::HealthFigures) ||
        reply.I32(0) != 0)
        return;
    // Beyond the size check, the reply must echo the command number at ReplyKnown and carry a zero
    // status; otherwise healthKnown stays false and every figure stays empty.
    report.healthKnown = true;
    const auto present = static_cast<uint32_t>(reply.I32(L::Present));
    // Each figure is filled only when its bit is set in Present; an unset bit leaves that optional
    // empty.
    if (present & L::QueueBit) {
        report.queueMessages = I64(reply, L::QueueMessages);
        report.queueBytes = I64(reply, L::QueueBytes);
    }
    if (present & L::DiskBit) {
        report.diskFree = I64(reply, L::DiskFree);
        report.diskSize = I64(reply, L::DiskSize);
    }
    if (present & L::LoginFailuresBit)
        report.loginFailures = static_cast<uint64_t>(I64(reply, L::LoginFailures));
    if (present & L::CertificateBit)
        report.certificateExpiry = I64(reply, L::CertificateExpiry);
}

} // namespace

std::string HealthReport::State(int64_t now) const {
    // Checks run in order: an unreached server reports its reach's name before any service or
    // certificate is looked at.
    if (reach != Reach::Reached)
        return std::string(ReachName(reach));
    for (bool up : running)
        if (!up)
            return "degraded";
    // 14 days is 1209600 seconds; a certificate expiring in 10 days, or one already expired (a
    // negative difference), makes the state "degraded".
    constexpr int64_t kCertificateWarning = 14 * 86400;
    if (certificateExpiry && *certificateExpiry - now < kCertificateWarning)
        return "degraded";
    return "ok";
}

HealthReport ProbeServer(const ServerEntry& server, const ProbeOptions& options) {
    const auto began = std::chrono::steady_clock::now();
    HealthReport report;
    report.entry = server;
    ServerSession session(server, options.programDir);
    // Without a password callback the session is opened with an empty password.
    const std::string password = options.password ? options.password(server) : std::string();
    report.reach = session.Open(password, options.timeoutMs);
    // Captures report by reference, so every return path stamps the elapsed time just before
    // returning the report.
    const auto finish = [&] {
        report.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        return report;
    };
    if (report.reach != Reach::Reached) {
        report.why = session.Why();
        return finish();
    }
    // The four requests go out together: one round trip.
    std::vector<LinkBuffer> requests;
    requests.push_back(LinkBuffer::Request(LinkCommand::ServiceStates));
    requests.push_back(LinkBuffer::Request(LinkCommand::TrafficCounters));
    requests.push_back(LinkBuffer::Request(LinkCommand::HealthFigures));
    // The self-test's verdict file, named below the server's program
    // directory ("2" + the name, as the file commands take it).
    LinkBuffer verdict = LinkBuffer::Request(LinkCommand::ReadFile);
    verdict.SetText(remote::layout::Files::Path,
                    "2" + std::string(monitor::kSelfTestVerdictFileName),
                    remote::kRemotePathCapacity);
    requests.push_back(std::move(verdict));
    // Cleared only by a short or failed service-state or counters reply; the health figures and
    // the verdict file may fail without making the server unreachable.
    bool complete = true;
    const bool ran =
        session.Link().ExchangeMany(requests, [&](std::size_t index, LinkBuffer& reply) {
            if (index == 0) {
                if (reply.Size() < remote::layout::ServiceStates::ReplySize)
                    complete = false;
                else
                    TakeStates(reply, report);
            } else if (index == 1) {
                if (reply.Size() < remote::layout::TrafficCounters::ReplySize || reply.I32(0) != 0)
                    complete = false;
                else
                    TakeCounters(reply, report);
            } else if (index == 2) {
                TakeHealth(reply, report);
            } else if (reply.Size() >= remote::layout::Files::ReplyData && reply.I32(0) == 0) {
                // A missing file comes back empty: the self-test never ran.
                constexpr std::size_t kLongest = 256;
                // Example: an empty file gives size 0 and selfTestRead true with no verdict (never
                // ran); over 256 bytes nothing is parsed and selfTestRead stays false.
                const std::size_t size = reply.Size() - remote::layout::Files::ReplyData;
                if (size > 0 && size <= kLongest)
                    report.selfTest = monitor::ParseSelfTestVerdict(
                        reply.Bytes(remote::layout::Files::ReplyData, size));
                // A file that is no verdict is reported as unknown, not as never run.
                report.selfTestRead = size == 0 || report.selfTest.has_value();
            }
            return true;
        });
    if (!ran || !complete) {
        // The session opened, but a server whose service replies could not be exchanged or read is
        // reported as NoAnswer.
        report.reach = Reach::NoAnswer;
        report.why = ran ? "the server's answer to the service commands could not be read"
                         : "no answer to the service commands: " + session.Link().LastFailure();
        return finish();
    }
    // A plain link's server tells the expiry itself; on a TLS link the
    // certificate in use says it too.
    if (!report.certificateExpiry && session.Certificate().Known())
        report.certificateExpiry = session.Certificate().notAfter;
    remote::HistoryClient history(session.Link());
    // A failed or empty history read leaves the last-change fields empty and does not change the
    // reach.
    if (const auto page = history.List({}, 0, 1); page && !page.value().items.empty()) {
        const HistoryItem& newest = page.value().items.front();
        report.lastChangeTime = newest.time;
        report.lastChangeBy = Latin1ToUtf8(newest.who);
        report.lastChangeWhat = Latin1ToUtf8(newest.summary);
    }
    session.Close();
    return finish();
}

std::vector<HealthReport> ProbeServers(const std::vector<ServerEntry>& servers,
                                       const ProbeOptions& options) {
    // Presized so each thread writes only reports[i], needing no lock; servers and options are
    // captured by reference and stay valid until the joins.
    std::vector<HealthReport> reports(servers.size());
    std::vector<std::thread> threads;
    threads.reserve(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i)
        threads.emplace_back([&, i] { reports[i] = ProbeServer(servers[i], options); });
    // All threads are joined before returning, so the call lasts as long as the slowest server's
    // probe.
    for (std::thread& thread : threads)
        thread.join();
    return reports;
}

Status LastLook::Apply(std::vector<HealthReport>& reports, bool record) const {
    // One line per server: NAME SINCE SENT RECEIVED FAILED. Read and written
    // under its lock, so two overviews at once do not undo each other's look.
    UniqueFd lock;
    if (Status locked = LockBeside(path_, lock); !locked)
        return locked;
    std::map<std::string, MessageCounts> seen;
    std::string bytes;
    // A missing file (ENOENT) is a first look with nothing seen; the read is capped at 1 MiB.
    if (const int error = ReadRegularFile(path_, 1024 * 1024, bytes); error != 0 && error != ENOENT)
        return Status::Failure(FileReadProblem(path_, error));
    std::istringstream lines(bytes);
    std::string name;
    MessageCounts counts;
    // Parsing stops at the first malformed line, ignoring the rest; a repeated name keeps its last
    // line.
    while (lines >> name >> counts.since >> counts.sent >> counts.received >> counts.failed)
        seen[name] = counts;
    for (HealthReport& report : reports) {
        if (report.reach != Reach::Reached)
            continue;
        const MessageCounts& now = report.messages;
        const auto before = seen.find(report.entry.name);
        MessageCounts since = now;
        // Subtracts only when the SMTP start time matches and no counter fell. Example: before
        // since S, sent 100; now since S, sent 130 gives 30. A different start means a restart, so
        // the full counts are used.
        if (before != seen.end() && before->second.since == now.since &&
            before->second.sent <= now.sent && before->second.received <= now.received &&
            before->second.failed <= now.failed) {
            since.sent -= before->second.sent;
            since.received -= before->second.received;
            since.failed -= before->second.failed;
            since.since = before->second.since;
        }
        report.sinceLastLook = since;
        // Only reached servers are updated; an unreached server keeps its old line in the file.
        if (record)
            seen[report.entry.name] = now;
    }
    if (!record)
        return Status::Ok();
    std::ostringstream text;
    // Seventeen significant digits let the double start time round-trip exactly, so the equality
    // test above still holds on the next run.
    text.precision(17);
    for (const auto& [server, look] : seen)
        text << server << ' ' << look.since << ' ' << look.sent << ' ' << look.received << ' '
             << look.failed << '\n';
    // The file is replaced first and then restricted to 0600; a failure of either reports that it
    // cannot be written.
    if (!WriteFileReplacing(path_, text.str()) || ::chmod(path_.c_str(), 0600) != 0)
        return Status::Failure("cannot write " + path_);
    return Status::Ok();
}

} // namespace kestrova::fleet
