// kestrova-controld: the Control service's remote administration. Listens for
// the console's command link and answers every store command from the local
// installation.

#include "controld/ControlService.h"
#include "controld/SessionLog.h"
#include "store/Installation.h"
#include "store/LocalStore.h"
#include "store/SettingsFields.h"
#include "support/PathForm.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: kestrova-controld --install DIR [--listen ADDR:PORT] [--allow-any-path]\n"
    "\n"
    "  --install DIR       the program directory of the installation to serve\n"
    "  --listen ADDR:PORT  the IPv4 address and port to listen on (default\n"
    "                      127.0.0.1:32000; port 0 picks a free one)\n"
    "  --allow-any-path    let the file commands name any path of this machine\n"
    "                      (by default only the configuration, mail and\n"
    "                      program directories, without \"..\")\n"
    "\n"
    "Prints \"listening on ADDR:PORT\" once it accepts connections. Sessions are\n"
    "logged to controld.log in the installation's logs directory.\n";

bool ParseListen(const std::string& text, std::string& address, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string installDir;
    std::string address = "127.0.0.1";
    int port = 32000;
    bool allowAnyPath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--install" && i + 1 < argc) {
            installDir = argv[++i];
        } else if (arg == "--allow-any-path") {
            allowAnyPath = true;
        } else if (arg == "--listen" && i + 1 < argc) {
            if (!ParseListen(argv[++i], address, port)) {
                std::cerr << "kestrova-controld: --listen takes ADDR:PORT\n";
                return 2;
            }
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (installDir.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(installDir, ec)) {
        std::cerr << "kestrova-controld: no such directory: " << installDir << "\n";
        return 2;
    }
    kestrova::Installation installation(std::filesystem::absolute(installDir, ec).string());
    kestrova::LocalStore store(installation);
    if (const kestrova::Status loaded = store.LoadSettingsRecord(); !loaded) {
        std::cerr << "kestrova-controld: " << loaded.message() << "\n";
        return 1;
    }
    std::string logsDir;
    if (const kestrova::Status found =
            kestrova::SettingsDirectory(installation.Paths(), installation.Settings(),
                                        kestrova::SettingsOffset::LogsDirectory, logsDir);
        !found)
        std::cerr << "kestrova-controld: " << found.message() << " Sessions are not logged.\n";
    logsDir = kestrova::ToHostPath(logsDir);
    if (!logsDir.empty())
        std::filesystem::create_directories(logsDir, ec);
    kestrova::controld::SessionLog log(
        logsDir.empty() ? std::string()
                        : (std::filesystem::path(logsDir) / "controld.log").string());

    kestrova::controld::ControlService service(installation, log);
    service.SetAllowAnyPath(allowAnyPath);
    std::string error;
    const int bound = service.Listen(address, port, error);
    if (bound < 0) {
        std::cerr << "kestrova-controld: cannot listen on " << address << ":" << port << ": "
                  << error << "\n";
        return 1;
    }
    std::cout << "listening on " << address << ":" << bound << std::endl;
    service.Run();
    return 1;
}
