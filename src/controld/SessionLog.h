#pragma once
// The Control service's session log: one line per event (a connection, a
// log-in, each command, the end of a session), appended to controld.log in
// the installation's logs directory. Safe to use from every connection.
//
// The file stays open between lines and each line goes out in one append
// write, so several services logging to the same file never split a line.
// Before each line the path is looked at again: when the file there is not
// the one held open (a rotation renamed it, another program removed it or
// its directory), the path is opened afresh, its directory made again if it
// went.

#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrova::controld {

class SessionLog {
public:
    // `path` is a host path; an empty path logs nothing.
    explicit SessionLog(std::string path) : path_(std::move(path)) {}
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    void Write(std::string_view peer, std::string_view text);
    const std::string& Path() const { return path_; }

private:
    // True when `fd_` is the file the path names now; opens it otherwise.
    bool EnsureOpen();
    void Close();

    std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace kestrova::controld
