// A stand-in for one of the suite's services on its local channel, for the
// tests of the service panel, kestrova-admin and the Control service. It is
// installed as a program file of a test installation (smtp, pop3, im or
// control, with or without ".exe") and takes its part from its file name or
// from --role. Its working directory is the program directory; the channel
// is the Unix socket of the service's pipe name in the run directory.
//
// It answers the channel requests as a service would: post and send
// messages (recorded, one line "code message first second" each, in
// run/<pipe name>.messages), counters that move with every request, and a
// session list of two sessions (or, when run/<pipe name>.sessions exists,
// its bytes: the records a test wrote, read at every request; kill
// messages 1441 are recorded like every other). The close request (message 16) ends it, as
// does SIGTERM. At start it writes its process id to run/<pipe name>.pid and
// a day's session log (s or p + yyyymmdd + ".log") in the installation's
// logs directory.
//
// run/<pipe name>.mode, read at every request, makes it misbehave:
//   hang       reads the request and never answers
//   short      answers the first 60 bytes (counters), 2 bytes (send
//              message) or a session list that ends early, then closes
//   oversized  answers 120 + 200 bytes of counters, 64 bytes for a send
//              message, or announces a session list of 2^31 - 1 bytes
//   close      closes the connection without a byte
//   dribble    answers after 100 ms, 8 bytes at a time 5 ms apart
//   flood      answers, then sends bytes without end until the client leaves

#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceCounters.h"
#include "monitor/services/ServiceTable.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/ByteRecord.h"
#include "support/PathForm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrova::monitor;
namespace O = CounterOffset;

struct Peer {
    int index = 0;
    std::string runDir;
    std::string pipeName;
    std::string logsDir;
    std::mutex mutex;
    TServiceCounters main;   // selector 0
    TServiceCounters second; // selector 1 (the POP3 service's IMAP record)
    int listener = -1;
};

Peer gPeer;
std::atomic<bool> gStop{false};

std::string RunFile(const std::string& suffix) {
    return gPeer.runDir + "/" + gPeer.pipeName + suffix;
}

std::string Mode() {
    std::ifstream in(RunFile(".mode"));
    std::string mode;
    in >> mode;
    return mode;
}

void Record(int32_t code, int32_t message, int32_t first, int32_t second) {
    const std::string line = std::to_string(code) + " " + std::to_string(message) + " " +
                             std::to_string(first) + " " + std::to_string(second) + "\n";
    const int fd =
        open(RunFile(".messages").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t ignored = write(fd, line.data(), line.size());
        close(fd);
    }
}

bool ReadAll(int fd, void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t rc = read(fd, bytes + done, count - done);
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

bool SendAll(int fd, std::string_view bytes, bool dribble = false) {
    std::size_t done = 0;
    if (dribble)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (done < bytes.size()) {
        if (dribble && done > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t piece =
            dribble ? std::min<std::size_t>(8, bytes.size() - done) : bytes.size() - done;
        const ssize_t rc = send(fd, bytes.data() + done, piece, MSG_NOSIGNAL);
        if (rc <= 0)
            return false;
        done += static_cast<std::size_t>(rc);
    }
    std::lock_guard lock(gPeer.mutex);
    gPeer.main.SetU64(O::ServerBytesB, gPeer.main.U64(O::ServerBytesB) + bytes.size());
    return true;
}

// After the answer: bytes without end, until the client closes.
void Flood(int fd) {
    const std::string junk(4096, '\x5A');
    while (send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
    }
}

std::string I32Bytes(int32_t value) {
    uint8_t word[4];
    kestrova::WriteI32(word, value);
    return std::string(reinterpret_cast<const char*>(word), 4);
}

void Bump(TServiceCounters& record, std::size_t offset, int32_t by) {
    record.SetI32(offset, record.I32(offset) + by);
}

// Two sessions of this service, as the session monitor gets them.
std::string SessionList() {
    std::string list;
    for (uint32_t id = 1; id <= 2; ++id) {
        kestrova::ByteRecord<351> session;
        session.SetU8(0, 1);
        TServiceCounters time; // borrow the f64 writer
        time.SetStartTime(gPeer.main.StartTime());
        std::memcpy(session.Data() + 1, time.Data() + O::StartTime, 8);
        kestrova::WriteU32(session.Data() + 17, static_cast<uint32_t>(gPeer.index));
        kestrova::WriteU32(session.Data() + 21, id + 0x100 * static_cast<uint32_t>(gPeer.index));
        session.SetU8(25, 1);
        session.SetU8(26, static_cast<uint8_t>(gPeer.index == 1 ? id : 0));
        kestrova::WriteU32(session.Data() + 27, 1000 * id);
        session.SetText(31, 63, "127.0.0.1");
        session.SetText(95, 63, "NOOP");
        session.SetText(159, 63, "250 OK");
        session.SetText(223, 124, "user" + std::to_string(id) + "@example.test");
        list.append(reinterpret_cast<const char*>(session.Data()), session.Size);
    }
    return list;
}

// The records a test set for this service, or the two built-in sessions.
std::string SessionListToSend() {
    std::ifstream in(RunFile(".sessions"), std::ios::binary);
    if (!in)
        return SessionList();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Serve(int fd) {
    {
        std::lock_guard lock(gPeer.mutex);
        Bump(gPeer.main, O::ServerConnections, 1);
        if (gPeer.main.I32(O::ServerConnections) > gPeer.main.I32(O::ServerPeak))
            gPeer.main.SetI32(O::ServerPeak, gPeer.main.I32(O::ServerConnections));
        Bump(gPeer.main, O::ConnectionsTotal, 1);
        Bump(gPeer.second, O::ServerConnections, 1);
        Bump(gPeer.second, O::ConnectionsTotal, 1);
    }
    for (;;) {
        uint8_t head[4];
        if (!ReadAll(fd, head, 4))
            break;
        const int32_t code = kestrova::ReadI32(head);
        {
            std::lock_guard lock(gPeer.mutex);
            gPeer.main.SetU64(O::ServerBytesA, gPeer.main.U64(O::ServerBytesA) + 4);
        }
        const std::string mode = Mode();
        if (code == PipeRequest::PostMessage || code == PipeRequest::SendMessage) {
            uint8_t body[12];
            if (!ReadAll(fd, body, 12))
                break;
            const int32_t message = kestrova::ReadI32(body);
            Record(code, message, kestrova::ReadI32(body + 4), kestrova::ReadI32(body + 8));
            if (message == ServiceMessage::CloseRequest) {
                gStop = true;
                shutdown(gPeer.listener, SHUT_RDWR);
                break;
            }
            if (code == PipeRequest::PostMessage)
                continue;
            if (mode == "hang") {
                char c;
                while (read(fd, &c, 1) > 0) {
                }
                break;
            }
            if (mode == "close")
                break;
            const int32_t answer = message == ServiceMessage::DirectoryServiceActive ? 1 : 7;
            std::string reply = I32Bytes(answer);
            if (mode == "short")
                reply.resize(2);
            if (mode == "oversized")
                reply.resize(64, 'x');
            if (!SendAll(fd, reply, mode == "dribble") || mode == "short")
                break;
            if (mode == "flood") {
                Flood(fd);
                break;
            }
        } else if (code == PipeRequest::Counters) {
            uint8_t selector = 0;
            if (!ReadAll(fd, &selector, 1))
                break;
            std::string reply;
            {
                std::lock_guard lock(gPeer.mutex);
                Bump(gPeer.main, O::MessagesReceived, 2);
                Bump(gPeer.main, O::MessagesSent, 1);
                Bump(gPeer.second, O::MessagesReceived, 1);
                const TServiceCounters& record =
                    selector == 1 && gPeer.index == 1 ? gPeer.second : gPeer.main;
                reply.assign(record.View());
            }
            if (mode == "hang") {
                char c;
                while (read(fd, &c, 1) > 0) {
                }
                break;
            }
            if (mode == "close")
                break;
            if (mode == "short")
                reply.resize(60);
            if (mode == "oversized")
                reply.append(200, '\xEE');
            if (!SendAll(fd, reply, mode == "dribble") || mode == "short")
                break;
            if (mode == "flood") {
                Flood(fd);
                break;
            }
        } else if (code == PipeRequest::Sessions) {
            if (mode == "hang") {
                char c;
                while (read(fd, &c, 1) > 0) {
                }
                break;
            }
            if (mode == "close")
                break;
            const std::string list = SessionListToSend();
            if (mode == "oversized") {
                SendAll(fd, I32Bytes(0x7FFFFFFF) + list);
                break;
            }
            if (mode == "short") {
                SendAll(fd, I32Bytes(static_cast<int32_t>(list.size())) +
                                list.substr(0, list.size() / 2));
                break;
            }
            if (!SendAll(fd, I32Bytes(static_cast<int32_t>(list.size())) + list, mode == "dribble"))
                break;
            if (mode == "flood") {
                Flood(fd);
                break;
            }
        } else {
            break; // not a request of the channel
        }
    }
    close(fd);
    std::lock_guard lock(gPeer.mutex);
    Bump(gPeer.main, O::ServerConnections, -1);
    Bump(gPeer.second, O::ServerConnections, -1);
}

std::string LogsDirectory(const std::string& programDir) {
    kestrova::Installation installation(programDir + "/");
    kestrova::LocalStore store(installation);
    std::string dir;
    if (store.LoadSettingsRecord() &&
        kestrova::SettingsDirectory(installation.Paths(), installation.Settings(),
                                    kestrova::SettingsOffset::LogsDirectory, dir))
        return kestrova::ToHostPath(dir);
    return programDir + "/logs/";
}

// The day's session log: two sessions, each from "Connected" to
// "Disconnected", as the session viewer extracts them.
void WriteSessionLog() {
    if (gPeer.index != 0 && gPeer.index != 1)
        return;
    std::error_code ec;
    std::filesystem::create_directories(gPeer.logsDir, ec);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    char date[16];
    char clock[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(date, sizeof date, "%Y/%m/%d", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    const std::string protocol = gPeer.index == 0 ? "SMTP" : "POP3";
    std::string text =
        "SYSTEM [00000000] " + protocol + " - " + date + " at " + clock + " Service started\n";
    for (uint32_t id = 1; id <= 2; ++id) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "[%08X]", id + 0x100 * static_cast<uint32_t>(gPeer.index));
        const std::string head =
            std::string("127.0.0.1 ") + hex + " " + protocol + " in " + date + " at " + clock + " ";
        text += head + "Connected\n" + head + "NOOP\n" + head + "Disconnected\n";
    }
    std::ofstream out(gPeer.logsDir + (gPeer.index == 0 ? "s" : "p") + day + ".log", std::ios::app);
    out << text;
}

void OnSignal(int) {
    gStop = true;
    shutdown(gPeer.listener, SHUT_RDWR);
}

int RoleFromName(std::string name) {
    const auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 4 && name.substr(name.size() - 4) == ".exe")
        name.resize(name.size() - 4);
    const ServiceInfo* service = FindService(name);
    return service ? service->index : -1;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    int role = RoleFromName(argv[0]);
    std::string programDir = std::filesystem::current_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--role")
            role = RoleFromName(argv[i + 1]);
        else if (option == "--dir")
            programDir = argv[i + 1];
    }
    if (role < 0) {
        std::cerr << "kestrova-service-peer: unknown role (name it smtp, pop3, control or im)\n";
        return 2;
    }
    gPeer.index = role;
    gPeer.pipeName = ServicePipeName(role);
    gPeer.runDir = RunDirectoryFor(programDir);
    gPeer.logsDir = LogsDirectory(programDir);
    if (!gPeer.logsDir.empty() && gPeer.logsDir.back() != '/')
        gPeer.logsDir += '/';
    std::error_code ec;
    std::filesystem::create_directories(gPeer.runDir, ec);

    const double started = DateTimeNow();
    gPeer.main.SetStartTime(started);
    gPeer.second.SetStartTime(started);

    const std::string path = gPeer.runDir + "/" + gPeer.pipeName;
    // A socket left behind by a peer that died is taken over; one that
    // answers belongs to a running peer.
    if (ServiceChannels(ChannelPlace(gPeer.runDir)).ChannelAnswers(role)) {
        std::cerr << "kestrova-service-peer: " << path << " is served already\n";
        return 1;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        unlink(path.c_str());
    gPeer.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::cerr << "kestrova-service-peer: socket path too long: " << path << "\n";
        return 1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(gPeer.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(gPeer.listener, 64) != 0) {
        std::cerr << "kestrova-service-peer: cannot listen on " << path << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    WriteSessionLog();
    {
        std::ofstream pid(RunFile(".pid"), std::ios::trunc);
        pid << getpid() << "\n";
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    while (!gStop) {
        const int fd = accept4(gPeer.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        std::thread(Serve, fd).detach();
    }
    // Gone from the channel before the process ends, so "not running" is
    // true as soon as the stop is over.
    unlink(path.c_str());
    close(gPeer.listener);
    unlink(RunFile(".pid").c_str());
    std::_Exit(0);
}
