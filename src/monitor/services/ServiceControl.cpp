/*
 * Finds, starts and stops the programs of a local installation's services. ControlLocalService
 * looks up a service by index. For a stop it sends the close request over the service's channel
 * and needs the answer 1. For a start it resolves the program file in the program directory
 * through ProgramFile and hands it to Launch. Launch forks twice so the program runs detached in a
 * session of its own, and a close-on-exec pipe brings any chdir or exec error back to the caller.
 * RunDirectoryFor stands apart and picks the run directory from the environment or below the
 * program directory.
 */
#include "monitor/services/ServiceControl.h"

#include "monitor/services/ServiceTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrova::monitor {

namespace {

// Adds a slash only when dir is non-empty and lacks one: "/opt/k" and "/opt/k/" with "run" both
// give "/opt/k/run", while an empty dir gives just the name.
std::string Join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + std::string(name);
}

// True only for a regular file this process may execute; a directory with the execute bit, or a
// missing path, gives false.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string RunDirectoryFor(const std::string& programDir) {
    // An empty KESTROVA_RUN_DIR counts as unset, so the default below the program directory is
    // used.
    if (const char* configured = std::getenv("KESTROVA_RUN_DIR"); configured && *configured)
        return configured;
    return Join(programDir, "run");
}

std::string ServiceControl::ProgramFile(int index) const {
    const ServiceInfo* service = ServiceAt(index);
    if (!service)
        return {};
    // The table's name is tried first as it stands.
    const std::string full = Join(programDir_, service->programFile);
    if (IsExecutableFile(full))
        return full;
    std::string_view bare = service->programFile;
    // The second try drops the last four characters of the table's name, so a name "x.exe" is
    // looked for as "x".
    bare.remove_suffix(4); // ".exe"
    const std::string plain = Join(programDir_, bare);
    return IsExecutableFile(plain) ? plain : std::string();
}

Status ServiceControl::ControlLocalService(int index, bool start) const {
    const ServiceInfo* service = ServiceAt(index);
    if (!service)
        return Status::Failure("There is no service " + std::to_string(index) + ".");
    if (!start) {
        // A stop counts as delivered only when the channel answers 1; any other result becomes a
        // failure naming the service's socket path.
        if (channels_.PipeMessage(index, ServiceMessage::CloseRequest, 0, 0, false) != 1)
            return Status::Failure(std::string(service->serviceName) + " does not answer on " +
                                   channels_.Place().SocketPath(ServicePipeName(index)) + ".");
        return Status::Ok();
    }
    // Empty when neither the table's name nor its shortened form is an executable file in the
    // program directory.
    const std::string program = ProgramFile(index);
    if (program.empty())
        return Status::Failure("No program file " + std::string(service->programFile) + " in " +
                               programDir_ + ".");
    return Launch(program);
}

// Two forks, so that the service is nobody's child: the console does not
// collect its exit and the CLI may end before it. A pipe that closes on exec
// brings back the reason when the program could not be run.
Status ServiceControl::Launch(const std::string& program) const {
    int report[2];
    // Both ends close on exec, so a successful execv closes the child's write end and the parent's
    // read sees end of file, while a failed one leaves the end open to write the errno.
    if (pipe2(report, O_CLOEXEC) != 0)
        return Status::Failure(std::string("Cannot start ") + program + ": " +
                               std::strerror(errno));
    // Absolute, as the child changes its directory before it runs the file.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(program, ec).string();
    // A writable, null-terminated copy is made in the parent because execv takes char*, so the
    // child needs no allocation.
    std::vector<char> path(absolute.begin(), absolute.end());
    path.push_back('\0');
    char* const argv[] = {path.data(), nullptr};
    const std::string dir = programDir_;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return Status::Failure(std::string("Cannot start ") + program + ": " +
                               std::strerror(error));
    }
    if (child == 0) {
        // Only calls that are safe after a fork of a threaded process.
        close(report[0]);
        // setsid makes the intermediate child a session leader; the service forked from it is in
        // that new session but is not its leader.
        setsid();
        const pid_t service = fork();
        // The intermediate child exits at once: 0 when the second fork worked, 1 when it failed,
        // which the parent reads from waitpid.
        if (service != 0)
            _exit(service < 0 ? 1 : 0);
        int error = 0;
        // Standard input, output and error go to /dev/null; if it cannot be opened they stay as
        // inherited. dup2 does not carry the close-on-exec flag to 0, 1 and 2.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // A failed chdir skips the exec and its errno goes back through the pipe.
        if (chdir(dir.c_str()) != 0) {
            error = errno;
        } else {
            // Descriptors of this process (sockets, locks) are not the service's.
            if (report[1] != 3) {
                // Moving the write end to descriptor 3, still close-on-exec, lets close_range(4,
                // ...) close every other inherited descriptor while keeping it.
                dup3(report[1], 3, O_CLOEXEC);
                report[1] = 3;
            }
            close_range(4, ~0U, 0);
            execv(path.data(), argv);
            error = errno;
        }
        // Reached only when chdir or execv failed: the errno goes to the parent and 127 ends the
        // process.
        [[maybe_unused]] const ssize_t ignored = write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The parent keeps only the read end, so the read below ends once the service has exec'd or
    // exited.
    close(report[1]);
    int status = 0;
    // Waits only for the short-lived intermediate child, retrying on EINTR; the service itself is
    // never waited for.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        // Blocks until the service has exec'd (end of file, got 0) or written its errno (got
        // equals sizeof error).
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A reported errno takes priority over the intermediate child's exit status.
    if (got == static_cast<ssize_t>(sizeof error))
        return Status::Failure("Cannot start " + program + ": " + std::strerror(error));
    // A failed second fork shows here as exit code 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Status::Failure("Cannot start " + program + ".");
    return Status::Ok();
}

} // namespace kestrova::monitor
