#pragma once
// The Control service's session log: one line per event (a connection, a
// log-in, each command, the end of a session), appended to controld.log in
// the installation's logs directory. Safe to use from every connection. The
// file is opened for every line, so a log that another program removed (or
// its directory) is made again by the next event.

#include <mutex>
#include <string>
#include <string_view>

namespace kestrova::controld {

class SessionLog {
public:
    // `path` is a host path; an empty path logs nothing.
    explicit SessionLog(std::string path) : path_(std::move(path)) {}
    void Write(std::string_view peer, std::string_view text);
    const std::string& Path() const { return path_; }

private:
    std::mutex mutex_;
    std::string path_;
};

} // namespace kestrova::controld
