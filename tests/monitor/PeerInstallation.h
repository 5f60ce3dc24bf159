#pragma once
// A test installation whose services are the service peer, installed as
// program files, started and stopped the way the console does it.

#include "TestSupport.h"
#include "monitor/services/ServiceControl.h"
#include "monitor/services/ServiceTable.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test {

// Waits until `done` holds, for the slow start of a process on a busy
// machine; false when it never did.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds patience = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The lines of `text` in sorted order: messages posted on separate
// connections reach a service in no fixed order.
inline std::string SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line + "\n";
    return sorted;
}

class PeerInstallation {
public:
    // `programDir` is a host path; it is created when missing.
    explicit PeerInstallation(std::string programDir)
        : programDir_(std::move(programDir)), runDir_(monitor::RunDirectoryFor(programDir_)) {
        std::filesystem::create_directories(programDir_);
    }
    ~PeerInstallation() { StopAll(); }
    PeerInstallation(const PeerInstallation&) = delete;
    PeerInstallation& operator=(const PeerInstallation&) = delete;

    const std::string& ProgramDir() const { return programDir_; }
    const std::string& RunDir() const { return runDir_; }
    monitor::ChannelPlace
    Place(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000)) const {
        return monitor::ChannelPlace(runDir_, deadline);
    }
    monitor::ServiceControl
    Control(std::chrono::milliseconds deadline = std::chrono::milliseconds(2000)) const {
        return monitor::ServiceControl(programDir_, Place(deadline));
    }

    // Copies the peer into the program directory as `fileName`.
    bool Install(const std::string& fileName) const {
        std::error_code ec;
        const auto target = std::filesystem::path(programDir_) / fileName;
        std::filesystem::copy_file(KESTROVA_SERVICE_PEER_EXE, target,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return !ec;
    }
    // Installs the peer under the service's program file name without
    // ".exe" and starts it as the console would; true once it answers.
    bool Start(int index) {
        const monitor::ServiceInfo* service = monitor::ServiceAt(index);
        std::string file(service->programFile);
        file.resize(file.size() - 4);
        if (!std::filesystem::exists(std::filesystem::path(programDir_) / file) &&
            !std::filesystem::exists(std::filesystem::path(programDir_) / service->programFile) &&
            !Install(file))
            return false;
        const monitor::ServiceControl control = Control();
        if (!control.ControlLocalService(index, true))
            return false;
        return WaitUntil([&] { return control.IsServiceRunning(index); });
    }
    // Stops it with the close request; true once its channel is gone.
    bool Stop(int index) {
        const monitor::ServiceControl control = Control();
        if (!control.ControlLocalService(index, false))
            return false;
        return WaitUntil([&] { return !control.IsServiceRunning(index); });
    }
    // What the peer of a service reads in its mode file at every request.
    void SetMode(int index, const std::string& mode) const {
        std::ofstream(runDir_ + "/" + monitor::ServicePipeName(index) + ".mode", std::ios::trunc)
            << mode;
    }
    // The messages the peer of a service recorded, one line each.
    std::string Messages(int index) const {
        return ReadAll(runDir_ + "/" + monitor::ServicePipeName(index) + ".messages");
    }
    // Ends every peer still running (by the process id it published).
    void StopAll() {
        for (int index = 0; index < monitor::kServiceCount; ++index) {
            const std::string pidFile = runDir_ + "/" + monitor::ServicePipeName(index) + ".pid";
            std::ifstream in(pidFile);
            pid_t pid = 0;
            if (in >> pid && pid > 0) {
                kill(pid, SIGTERM);
                const monitor::ServiceControl control = Control();
                [[maybe_unused]] const bool gone =
                    WaitUntil([&] { return !control.IsServiceRunning(index); });
            }
        }
    }

private:
    std::string programDir_;
    std::string runDir_;
};

} // namespace kestrova::test
