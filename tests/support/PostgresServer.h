#pragma once
// A PostgreSQL server for the tests and benchmarks of the database storage
// mode, started on first use on a free loopback port as the postgres user in a
// temporary directory, and stopped when the process ends.

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

// A PostgreSQL server of the test run: started on loopback on first use (as
// the postgres user, in a temporary directory), stopped when the run ends.
class PostgresServer {
public:
    static PostgresServer& Instance() {
        static PostgresServer server;
        return server;
    }

    // A connection text to a new, empty database; nothing (with `why`) when
    // no server can run here.
    std::optional<std::string> NewDatabase(std::string& why) {
        if (!started_ && why_.empty())
            Start();
        if (!started_) {
            why = why_;
            return std::nullopt;
        }
        const std::string name = "kestrova" + std::to_string(++databases_);
        if (!Run(As("createdb") + " -h 127.0.0.1 -p " + std::to_string(port_) + " -U postgres " +
                 name)) {
            why = "createdb failed";
            return std::nullopt;
        }
        // The settings keep the connection text without blanks, so the
        // driver is named by its file.
        return "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so;Server=127.0.0.1;Port=" +
               std::to_string(port_) + ";Database=" + name + ";Uid=postgres;Pwd=unused";
    }

    ~PostgresServer() {
        if (started_)
            (void)Run(As("pg_ctl") + " -D " + dir_ + "/data -m immediate stop");
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    static bool Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    std::string As(const std::string& program) const {
        return "runuser -u postgres -- " + bin_ + "/" + program;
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
        if (bin_.empty() || !std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so")) {
            why_ = "PostgreSQL or its ODBC driver is not installed";
            return;
        }
        char pattern[] = "/tmp/kestrova-pg-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why_ = "no temporary directory";
            return;
        }
        dir_ = pattern;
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

    std::string bin_, dir_, why_;
    int port_ = 0;
    int databases_ = 0;
    bool started_ = false;
};

} // namespace kestrova::test
