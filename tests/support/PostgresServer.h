#pragma once
// A PostgreSQL server for the tests and benchmarks of the database storage
// mode. A test run under ctest shares one server, started by the
// kestrova_postgres fixture (see kestrova_postgres_fixture) and named in a
// state file; a test process run on its own starts one on first use, on a
// free loopback port as the postgres user in a temporary directory, and stops
// it when the process ends.

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

class PostgresServer {
public:
    static PostgresServer& Instance() {
        static PostgresServer server;
        return server;
    }

    // A connection text to a new, empty database; nothing (with `why`) when
    // no server can run here.
    std::optional<std::string> NewDatabase(std::string& why) {
        if (!started_ && why_.empty()) {
#ifdef KESTROVA_POSTGRES_STATE_FILE
            if (!Attach(KESTROVA_POSTGRES_STATE_FILE))
#endif
                Start();
        }
        if (!started_) {
            why = why_;
            return std::nullopt;
        }
        // Test processes share the server: the process id keeps the names
        // apart.
        const std::string name =
            "kestrova_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
        if (!Run(As("createdb") + " -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres " +
                 name)) {
            why = "createdb failed";
            return std::nullopt;
        }
        // The settings keep the connection text without blanks, so the
        // driver is named by its file.
        return "DRIVER=" + driver_ + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
               ";Database=" + name + ";Uid=postgres;Pwd=unused";
    }

    // For the fixture: starts a server that outlives this process and names
    // it in `stateFile`. False (with the reason in `why`) when none can run
    // here; the tests then say why they skip.
    bool StartShared(const std::string& stateFile, std::string& why) {
        StopShared(stateFile); // what a broken run left behind
        Start();
        if (!started_) {
            why = why_;
            return false;
        }
        std::ofstream out(stateFile, std::ios::trunc);
        out << port_ << '\n' << dir_ << '\n' << bin_ << '\n' << driver_ << '\n';
        if (!out.flush()) {
            why = "cannot write " + stateFile;
            return false;
        }
        owned_ = false;
        return true;
    }

    // For the fixture: stops the server named in `stateFile` and removes its
    // directory and the file.
    static void StopShared(const std::string& stateFile) {
        PostgresServer shared;
        if (shared.Read(stateFile)) {
            shared.owned_ = true;
            shared.started_ = true;
        }
        std::error_code ec;
        std::filesystem::remove(stateFile, ec);
    }

    ~PostgresServer() {
        if (!owned_)
            return;
        if (started_)
            (void)Run(As("pg_ctl") + " -D " + dir_ + "/data -m immediate stop");
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    PostgresServer() = default;

    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string As(const std::string& program) const {
        return "runuser -u postgres -- " + bin_ + "/" + program;
    }

    // The first line a command prints, without its line end; empty when it
    // fails.
    static std::string FirstLine(const std::string& command, const std::string& prefix = {}) {
        FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            return {};
        std::string found;
        char line[4096];
        while (found.empty() && std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            if (text.rfind(prefix, 0) == 0)
                found = text.substr(prefix.size());
        }
        ::pclose(pipe);
        return found;
    }

    // The file of the ANSI PostgreSQL ODBC driver as unixODBC registers it;
    // a bare file name is looked for in this architecture's ODBC directory.
    static std::string DriverFile() {
        std::string driver = FirstLine("odbcinst -q -d -n 'PostgreSQL ANSI'", "Driver=");
        if (driver.empty())
            driver = "psqlodbca.so";
        if (driver.front() != '/') {
            const std::string arch = FirstLine("dpkg-architecture -qDEB_HOST_MULTIARCH");
            if (arch.empty())
                return {};
            driver = "/usr/lib/" + arch + "/odbc/" + driver;
        }
        std::error_code ec;
        return std::filesystem::exists(driver, ec) ? driver : std::string();
    }

    // Takes the shared server of the run when the state file names one that
    // answers on its port.
    bool Attach(const std::string& stateFile) {
        if (!Read(stateFile) || !Answers(port_)) {
            port_ = 0;
            dir_.clear();
            return false;
        }
        started_ = true;
        owned_ = false;
        return true;
    }

    bool Read(const std::string& stateFile) {
        std::ifstream in(stateFile);
        std::string port;
        if (!std::getline(in, port) || !std::getline(in, dir_) || !std::getline(in, bin_) ||
            !std::getline(in, driver_) ||
            (dir_.rfind("/dev/shm/kestrova-pg-", 0) != 0 &&
             dir_.rfind("/tmp/kestrova-pg-", 0) != 0))
            return false;
        port_ = std::atoi(port.c_str());
        return port_ > 0;
    }

    void Start() {
        if (::geteuid() != 0) {
            why_ = "starting PostgreSQL as its own user needs root";
            return;
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
            if (std::filesystem::exists(entry.path() / "bin/initdb"))
                bin_ = (entry.path() / "bin").string();
        driver_ = DriverFile();
        if (bin_.empty() || driver_.empty()) {
            why_ = "PostgreSQL or its ODBC driver is not installed";
            return;
        }
        // In memory where the machine offers it: a database cluster is
        // written and removed in a fraction of the time it takes on disk.
        std::string pattern = std::string(TemporaryBase()) + "/kestrova-pg-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            why_ = "no temporary directory";
            return;
        }
        dir_ = pattern;
        owned_ = true;
        port_ = FreePort();
        if (port_ == 0 || !Run("chown postgres " + dir_) ||
            !Run(As("initdb") + " -D " + dir_ +
                 "/data -E LATIN1 --locale=C --auth=trust -U postgres") ||
            !Run(As("pg_ctl") + " -D " + dir_ + "/data -o \"-h 127.0.0.1 -p " +
                 std::to_string(port_) + " -k " + dir_ + " -c fsync=off\" -l " + dir_ +
                 "/server.log -w start")) {
            why_ = "the PostgreSQL server did not start (see " + dir_ + ")";
            return;
        }
        started_ = true;
    }

    static const char* TemporaryBase() {
        return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    }

    static bool Answers(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool answers =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        return answers;
    }

    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    std::string bin_, dir_, driver_, why_;
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
    bool owned_ = false; // this process stops the server and removes its directory
};

} // namespace kestrova::test
