// The remote link on loopback against a real kestrova-controld serving a
// domain of KESTROVA_BENCH_ACCOUNTS accounts (100 000 unless the variable says
// otherwise):
//
//   BM_BaselineRawPingPong         a bare TCP round trip of the same sizes as a
//                                  NextAccount exchange (a 2864-byte buffer each
//                                  way, 2868 bytes on the wire with its length
//                                  word) with an echo thread in this process
//   BM_LinkNextAccount             the listing through RemoteStore/TCommUnit:
//                                  one NextAccount exchange per iteration,
//                                  compression off and on
//   BM_FrameNextAccount            the same exchange with the frame codec
//                                  driven directly on the socket, without the
//                                  client's worker thread: the share of the
//                                  service and the codec in the link's cost
//   BM_FrameCodecOnly              the codec's passes of that exchange (both
//                                  ends' seal and open) in this thread,
//                                  without a socket
//   BM_LinkReadSettings            command 4097 (20368-byte reply), compression
//                                  off and on
//   BM_AccountRecheck              the service's check before every command of
//                                  a session that its administrator is still
//                                  one (SessionAccount): with users.cfg
//                                  unchanged, and with the record re-read after
//                                  every change. over_listing is its time over
//                                  a NextAccount exchange of
//                                  BM_LinkNextAccount/compression:0 measured
//                                  earlier in the run; the target for the
//                                  unchanged file is at most 0.02
//
// Every benchmark reports exchanges_per_s. The link benchmarks also report
// over_raw, their time per exchange over the raw round trip's measured earlier
// in the same run (absent when the baseline was filtered out); the target for
// BM_LinkNextAccount/compression:0 is at most 2.

#include "RemoteTestSupport.h"
#include "remote/client/RemoteStore.h"
#include "remote/crypto/LinkCipher.h"
#include "remote/link/CommUnit.h"
#include "remote/link/LinkFrame.h"
#include "store/accounts/AccountFile.h"
#include "store/accounts/SessionAccount.h"
#include "store/database/AccountCursor.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/ServerSettings.h"
#include "store/settings/SettingsFile.h"
#include "support/Compression.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <libdeflate.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrova;
using remote::LinkBuffer;
using remote::LinkCommand;

constexpr const char* kDomain = "bench.example";
constexpr const char* kAdmin = "admin@bench.example";
constexpr const char* kAdminPassword = "bench-admin";
// A NextAccount request and its reply are 2864-byte buffers; a frame adds its
// 4-byte length word.
constexpr std::size_t kExchangeFrameBytes = 4 + 2864;

int32_t AccountCount() {
    const char* value = std::getenv("KESTROVA_BENCH_ACCOUNTS");
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : 100000;
}

std::string Alias(int32_t i) {
    return "user" + std::to_string(i);
}

// Seconds per exchange of the raw round trip, once the baseline ran.
double g_rawSecondsPerExchange = 0;
double g_listingSecondsPerExchange = 0;

void ReportRates(benchmark::State& state, double seconds) {
    const double perExchange =
        state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
    state.counters["exchanges_per_s"] = perExchange > 0 ? 1.0 / perExchange : 0;
    if (g_rawSecondsPerExchange > 0)
        state.counters["over_raw"] = perExchange / g_rawSecondsPerExchange;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Account i of the bench domain: 0 is the administrator, the others users.
TAccountRecord BenchAccount(int32_t i) {
    TAccountRecord record;
    record.SetKindOf(AccountKind::User);
    const std::string alias = i == 0 ? std::string("admin") : Alias(i);
    record.SetAlias(alias + ";" + alias + ".alias");
    record.SetNameComment("User " + std::to_string(i), "benchmark account");
    record.User().SetUsername(alias);
    record.User().SetPassword(i == 0 ? std::string(kAdminPassword)
                                     : "password-" + std::to_string(i));
    record.User().SetMailboxPath(std::string(kDomain) + "\\" + alias + "\\");
    if (i == 0)
        record.User().SetType(UserType::Administrator);
    return record;
}

// The installation the daemon serves, made once for the whole run: the
// default settings, one domain whose users.cfg holds an administrator
// followed by AccountCount() - 1 users, and a kestrova-controld on loopback.
class BenchServer {
public:
    static BenchServer& Get() {
        static BenchServer server;
        return server;
    }
    ~BenchServer() {
        daemon_.Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    int Port() const { return daemon_.Port(); }
    std::string ClientDir() const { return dir_ + "client/"; }
    std::string ServerDir() const { return server_; }

private:
    BenchServer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-link-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        dir_ = pattern + "/";
        server_ = dir_ + "server/";
        MakeInstallation();
        if (!daemon_.Start(server_))
            std::abort();
    }

    void MakeInstallation() {
        Installation inst(server_);
        // Written as the tools leave a record after a load.
        LoadSettingsBytes(inst, ScrambledSettingsBytes(inst));
        const TServerSettings& settings = inst.Settings();
        for (const std::string& sub :
             {inst.Paths().ConfigDir, settings.Text(SettingsOffset::TemporaryDirectory, 255),
              settings.Text(SettingsOffset::MailDirectory, 255),
              settings.Text(SettingsOffset::LogsDirectory, 255)})
            if (!ForceDirectories(sub))
                std::abort();
        if (!inst.Domains().AppendDomain(kDomain))
            std::abort();
        const int32_t count = AccountCount();
        std::vector<TAccountRecord> records(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            records[static_cast<std::size_t>(i)] = BenchAccount(i);
        const std::string domainDir = inst.Paths().ConfigDir + kDomain;
        if (!ForceDirectories(domainDir) ||
            !ReplaceAccountFile(ToHostPath(domainDir) + "/users.cfg", records) ||
            !SaveSettingsFile(inst))
            std::abort();
    }

    std::string dir_;
    std::string server_;
    test::ControldProcess daemon_;
};

// A logged-in link with the remote store over it.
struct Client {
    // The client's copies of the settings and the domain table; nothing is
    // written there.
    Installation local{BenchServer::Get().ClientDir()};
    remote::TCommUnit link;
    std::unique_ptr<remote::RemoteStore> store;

    bool Connect(bool compression) {
        if (!test::ConnectAndLogIn(link, BenchServer::Get().Port(), compression, kAdmin,
                                   kAdminPassword) ||
            link.CompressionOn() != compression)
            return false;
        store = std::make_unique<remote::RemoteStore>(local, link);
        return true;
    }
};

// --- the baseline ------------------------------------------------------------

bool ReadExactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteExactly(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// An echo server on loopback for one connection: every frame-sized message
// is sent straight back.
class EchoServer {
public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            std::abort();
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    void Serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::vector<char> message(kExchangeFrameBytes);
        while (ReadExactly(fd, message.data(), message.size()) &&
               WriteExactly(fd, message.data(), message.size())) {
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        std::abort();
    return fd;
}

void BM_BaselineRawPingPong(benchmark::State& state) {
    EchoServer echo;
    const int fd = ConnectLoopback(echo.Port());
    std::vector<char> out(kExchangeFrameBytes, 'x');
    std::vector<char> in(kExchangeFrameBytes);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!WriteExactly(fd, out.data(), out.size()) || !ReadExactly(fd, in.data(), in.size())) {
            state.SkipWithError("the echo connection broke");
            break;
        }
    }
    const double seconds = SecondsSince(start);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (state.iterations() > 0)
        g_rawSecondsPerExchange = seconds / static_cast<double>(state.iterations());
    ReportRates(state, seconds);
}
BENCHMARK(BM_BaselineRawPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// --- the link ----------------------------------------------------------------

// One NextAccount exchange per iteration; the listing is opened again when it
// reaches the end of the domain (untimed).
void BM_LinkNextAccount(benchmark::State& state) {
    BenchServer::Get();
    Client client;
    if (!client.Connect(state.range(0) != 0)) {
        state.SkipWithError("cannot log in to kestrova-controld");
        return;
    }
    AccountListing listing;
    const auto open = [&] {
        return client.store->OpenAccounts(kDomain, listing).ok();
    };
    if (!open() || listing.Total() != AccountCount()) {
        state.SkipWithError("cannot open the listing");
        return;
    }
    double seconds = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!listing.Next()) {
            if (listing.Failed()) {
                state.SkipWithError(listing.FailureMessage().c_str());
                break;
            }
            state.PauseTiming();
            seconds += SecondsSince(start);
            const bool reopened = open() && listing.Next();
            start = std::chrono::steady_clock::now();
            state.ResumeTiming();
            if (!reopened) {
                state.SkipWithError("cannot open the listing again");
                break;
            }
        }
        benchmark::DoNotOptimize(listing.Cursor().Data()[260]);
    }
    seconds += SecondsSince(start);
    listing.Close();
    if (state.range(0) == 0 && state.iterations() > 0)
        g_listingSecondsPerExchange = seconds / static_cast<double>(state.iterations());
    ReportRates(state, seconds);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(AccountRecordSize));
}
BENCHMARK(BM_LinkNextAccount)
    ->ArgName("compression")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The link's frames on a socket of this thread: sealed, written, read back
// whole and opened, with nothing between the calls.
class FrameClient {
public:
    explicit FrameClient(int port)
        : fd_(ConnectLoopback(port)), cipher_(remote::CreateLinkCipher()) {}
    ~FrameClient() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    std::optional<LinkBuffer> Exchange(const LinkBuffer& request) {
        if (!remote::WriteAll(fd_, remote::SealFrame(*cipher_, request.View(), compression_),
                              10000))
            return std::nullopt;
        remote::FrameReadOptions options;
        options.pollBudgetMs = 10000;
        options.pieceSize = 4096;
        if (remote::ReadFrame(fd_, frame_, options) != remote::FrameRead::Complete)
            return std::nullopt;
        auto plain = remote::OpenFrame(*cipher_, frame_, compression_);
        if (!plain)
            return std::nullopt;
        return LinkBuffer(*plain);
    }
    // Payloads after the reply to an accepted offer (4137) are compressed.
    bool OfferCompression() {
        LinkBuffer offer = LinkBuffer::Request(LinkCommand::NegotiateCompression);
        offer.SetI32(4, 1);
        const auto reply = Exchange(offer);
        compression_ = reply && reply->I32(0) == 0 && reply->U8(4) != 0;
        return compression_;
    }

private:
    int fd_;
    std::unique_ptr<remote::TCipher_Cast256> cipher_;
    std::string frame_;
    bool compression_ = false;
};

bool StatusOk(const std::optional<LinkBuffer>& reply) {
    return reply && reply->Size() >= 4 && reply->I32(0) == 0;
}

void BM_FrameNextAccount(benchmark::State& state) {
    FrameClient client(BenchServer::Get().Port());
    LinkBuffer logIn = LinkBuffer::Request(LinkCommand::LogIn);
    logIn.SetText(4, kAdmin);
    logIn.SetText(260, kAdminPassword);
    LinkBuffer open = LinkBuffer::Request(LinkCommand::OpenAccounts);
    open.SetText(8, kDomain, AccountCursorDomainCapacity);
    if ((state.range(0) != 0 && !client.OfferCompression()) || !StatusOk(client.Exchange(logIn)) ||
        !StatusOk(client.Exchange(open))) {
        state.SkipWithError("cannot log in and open the listing");
        return;
    }
    const LinkBuffer next = LinkBuffer::Request(LinkCommand::NextAccount);
    double seconds = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto reply = client.Exchange(next);
        if (!StatusOk(reply) || reply->Size() != remote::SentSize(LinkCommand::NextAccount)) {
            state.SkipWithError("NextAccount failed");
            break;
        }
        if (reply->U8(2860) != 0) {
            state.PauseTiming();
            seconds += SecondsSince(start);
            const bool reopened = StatusOk(client.Exchange(open));
            start = std::chrono::steady_clock::now();
            state.ResumeTiming();
            if (!reopened) {
                state.SkipWithError("cannot open the listing again");
                break;
            }
        }
    }
    seconds += SecondsSince(start);
    ReportRates(state, seconds);
}
BENCHMARK(BM_FrameNextAccount)
    ->ArgName("compression")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The codec's share of one NextAccount exchange, in this thread without a
// socket: the request sealed and opened, the reply sealed and opened, as the
// two ends do it. The reply holds a real account record, so that its
// compressed size is the one the link sends.
void BM_FrameCodecOnly(benchmark::State& state) {
    const bool compression = state.range(0) != 0;
    auto client = remote::CreateLinkCipher();
    auto server = remote::CreateLinkCipher();
    const LinkBuffer request = LinkBuffer::Request(LinkCommand::NextAccount);
    LinkBuffer reply(remote::SentSize(LinkCommand::NextAccount));
    const TAccountRecord record = BenchAccount(12345);
    reply.SetBytes(8, std::span<const uint8_t>(record.Data(), AccountRecordSize));
    reply.SetI32(2856, 12345);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto in = remote::OpenFrame(
            *server, remote::SealFrame(*client, request.View(), compression), compression);
        const auto out = remote::OpenFrame(
            *client, remote::SealFrame(*server, reply.View(), compression), compression);
        if (!in || !out || out->size() != reply.Size()) {
            state.SkipWithError("the codec failed");
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
    ReportRates(state, SecondsSince(start));
}
BENCHMARK(BM_FrameCodecOnly)
    ->ArgName("compression")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The deflate of a listing's replies (a NextAccount reply with a real record,
// and the settings reply): zlib's stream at its default level (level:-1, what
// the link used before) against the whole-buffer deflate at levels 1 to 9.
// bytes_per_reply is the compressed size; compare time and bytes with
// level:-1 of the same run. The link's level (kLinkDeflateLevel) is the one
// that keeps the bytes within a few percent for the least time.
void BM_PayloadDeflate(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    LinkBuffer reply(remote::SentSize(LinkCommand::NextAccount));
    const TAccountRecord record = BenchAccount(12345);
    reply.SetBytes(8, std::span<const uint8_t>(record.Data(), AccountRecordSize));
    reply.SetI32(2856, 12345);
    const std::string plain(reply.View());
    libdeflate_compressor* compressor = level > 0 ? libdeflate_alloc_compressor(level) : nullptr;
    std::string out(plain.size() + 1024, '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (level > 0) {
            bytes = libdeflate_zlib_compress(compressor, plain.data(), plain.size(), out.data(),
                                             out.size());
        } else {
            const auto packed = DeflateStream(plain);
            bytes = packed ? packed->size() : 0;
        }
        if (bytes == 0) {
            state.SkipWithError("the deflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (compressor)
        libdeflate_free_compressor(compressor);
    state.counters["bytes_per_reply"] = static_cast<double>(bytes);
    state.counters["plain_bytes"] = static_cast<double>(plain.size());
}
BENCHMARK(BM_PayloadDeflate)
    ->ArgName("level")
    ->Arg(-1)
    ->DenseRange(1, 9)
    ->Unit(benchmark::kMicrosecond);

// Command 4097: the version and the 20344-byte settings record. wire_bytes is
// the reply frame's size (the compressed size when compression is on).
void BM_LinkReadSettings(benchmark::State& state) {
    BenchServer::Get();
    Client client;
    const bool compression = state.range(0) != 0;
    if (!client.Connect(compression)) {
        state.SkipWithError("cannot log in to kestrova-controld");
        return;
    }
    const LinkBuffer request = LinkBuffer::Request(LinkCommand::ReadSettings);
    const std::size_t replySize = remote::kSettingsHeaderSize + ServerSettingsSize;
    std::size_t wireBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto reply = client.link.Exchange(request, replySize);
        if (!StatusOk(reply) || reply->Size() != replySize) {
            state.SkipWithError("the settings read failed");
            break;
        }
        if (wireBytes == 0) {
            const auto packed = remote::DeflatePayload(reply->View());
            wireBytes = 4 + (compression && packed ? packed->size() : reply->Size());
        }
    }
    ReportRates(state, SecondsSince(start));
    state.counters["wire_bytes"] = static_cast<double>(wireBytes);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(replySize));
}
BENCHMARK(BM_LinkReadSettings)
    ->ArgName("compression")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The check the service makes before each command of a session, on the
// bench's installation (the administrator is the first of its accounts):
// users.cfg unchanged (a stat), or touched before every check (the record is
// read again where it was found).
void BM_AccountRecheck(benchmark::State& state) {
    BenchServer& server = BenchServer::Get();
    Installation installation(server.ServerDir());
    if (!LocalStore(installation).LoadSettingsRecord()) {
        state.SkipWithError("cannot load the bench installation");
        return;
    }
    const bool touched = state.range(0) != 0;
    const std::string users = ToHostPath(installation.Paths().ConfigDir) + kDomain + "/users.cfg";
    // The file's times are trusted once a second old.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    SessionAccount account;
    account.Take(installation, AuthenticatedAccount{std::string(kDomain), BenchAccount(0)});
    std::string why;
    int64_t stamp = 1;
    double seconds = 0; // in the checks only
    for (auto _ : state) {
        if (touched) {
            // Another second back each time: a changed file.
            const timespec times[2] = {{0, UTIME_OMIT}, {1000000 + stamp++, 0}};
            ::utimensat(AT_FDCWD, users.c_str(), times, 0);
        }
        const auto start = std::chrono::steady_clock::now();
        const bool allowed = account.StillAdministrator(installation, why);
        seconds += SecondsSince(start);
        if (!allowed) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    if (state.iterations() > 0 && g_listingSecondsPerExchange > 0)
        state.counters["over_listing"] =
            seconds / static_cast<double>(state.iterations()) / g_listingSecondsPerExchange;
}
BENCHMARK(BM_AccountRecheck)
    ->ArgName("changed")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
