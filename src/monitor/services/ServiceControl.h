#pragma once
// Starting, stopping and testing the four services of a local installation.
//
// A service runs when its channel accepts a connection. Start launches the
// program file from the program directory (the table's name, or the same
// name without ".exe"), with the program directory as working directory, no
// arguments, standard input and output on /dev/null, in a session of its
// own, and does not wait for it. Stop sends the close request: a post
// message (request 4096) with message 16 and parameters 0, 0 on the
// service's channel; a service for this platform ends when it reads it.

#include "monitor/services/ServiceChannels.h"
#include "support/Status.h"

#include <string>

namespace kestrova::monitor {

class ServiceControl {
public:
    // `programDir` is a host path.
    ServiceControl(std::string programDir, ChannelPlace place)
        : programDir_(std::move(programDir)), channels_(std::move(place)) {}

    const ServiceChannels& Channels() const { return channels_; }
    const std::string& ProgramDir() const { return programDir_; }

    bool IsServiceRunning(int index) const { return channels_.ChannelAnswers(index); }
    // The program file of a service found in the program directory (host
    // path), or empty.
    std::string ProgramFile(int index) const;
    // Starts or stops without waiting; the failure says why nothing
    // happened (the service panel ignores it, the CLI reports it).
    Status ControlLocalService(int index, bool start) const;

private:
    Status Launch(const std::string& program) const;

    std::string programDir_;
    ServiceChannels channels_;
};

// The run directory of an installation: KESTROVA_RUN_DIR when set, otherwise
// "run" below the program directory (host paths).
std::string RunDirectoryFor(const std::string& programDir);

} // namespace kestrova::monitor
