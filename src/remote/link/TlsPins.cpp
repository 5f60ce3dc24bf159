/*
 * Keeps a text file of pinned certificate fingerprints, one "server fingerprint" line per server,
 * with blank lines and lines starting with '#' skipped. Lookup reads the file under a shared flock
 * and compares the stored fingerprint with the presented one. Pin rereads the file under an
 * exclusive flock before appending, so two processes pinning the same server at once add only one
 * line. ServerKey builds the name the file is keyed by, and the two message methods point the user
 * at path_.
 */
#include "remote/link/TlsPins.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::remote {

namespace {

// The pinned fingerprint of `server` in the file's text; empty when none.
std::string Find(const std::string& text, const std::string& server) {
    // Returns the second word of the first line whose first word is the server; lines with fewer
    // than two words never match, and any further words are ignored.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        std::string fingerprint;
        if (words >> name >> fingerprint && name == server)
            return fingerprint;
    }
    return {};
}

std::string ReadFd(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

TlsPins::TlsPins(std::string path) : path_(path.empty() ? DefaultPath() : std::move(path)) {}

std::string TlsPins::DefaultPath() {
    // A non-empty KESTROVA_TLS_PINS wins; XDG_CONFIG_HOME counts only when it is absolute, and
    // without HOME the path falls back to the current directory.
    if (const char* pins = std::getenv("KESTROVA_TLS_PINS"); pins && *pins)
        return pins;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/kestrova/tls-pins";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/kestrova/tls-pins";
}

std::string TlsPins::ServerKey(const std::string& host, int port) {
    std::string key = host;
    // Lowercasing makes Example.ORG and example.org on port 443 share the key example.org:443.
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key + ":" + std::to_string(port);
}

TlsPins::Result TlsPins::Lookup(const std::string& server, const std::string& fingerprint) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing or unreadable file means no pins and returns the default Result.
    if (fd < 0)
        return {};
    ::flock(fd, LOCK_SH);
    const std::string pinned = Find(ReadFd(fd), server);
    ::close(fd);
    if (pinned.empty())
        return {};
    if (pinned == fingerprint)
        return {Check::Pinned, pinned};
    return {Check::Changed, pinned};
}

bool TlsPins::HasPin(const std::string& server) const {
    // The empty fingerprint only decides between Pinned and Changed, and both count as a pin here.
    return Lookup(server, {}).check != Check::Unknown;
}

Status TlsPins::Pin(const std::string& server, const std::string& fingerprint) const {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
    // The directory is created and limited to its owner only when it did not exist, so the mode of
    // an existing directory is left as it is.
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        ::chmod(parent.c_str(), 0700);
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::Failure("cannot open the pin file " + path_ + ": " + std::strerror(errno));
    ::flock(fd, LOCK_EX);
    const std::string text = ReadFd(fd);
    // Rereading under the exclusive lock catches a pin written by another process after this one's
    // Lookup; nothing is written then, and only a different fingerprint is a failure.
    const std::string pinned = Find(text, server);
    Status result = Status::Ok();
    if (!pinned.empty()) {
        if (pinned != fingerprint)
            result = Status::Failure("another certificate was pinned for " + server +
                                     " meanwhile (" + pinned + ")");
    } else {
        std::string line = server + " " + fingerprint + "\n";
        // When the last line has no newline, one is put first so the new entry does not join it.
        if (!text.empty() && text.back() != '\n')
            line.insert(line.begin(), '\n');
        // A short write or a failed fsync both fail, with errno's text in the message.
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(fd) != 0)
            result =
                Status::Failure("cannot write the pin file " + path_ + ": " + std::strerror(errno));
    }
    ::close(fd);
    return result;
}

std::string TlsPins::ChangedWarning(const std::string& server, const std::string& pinned,
                                    const std::string& presented) const {
    return "WARNING: the TLS certificate of " + server +
           " has changed. Someone may be intercepting the connection. Pinned: " + pinned +
           "; presented now: " + presented +
           ". The connection is refused. If the server's "
           "certificate was replaced on purpose, remove the line of " +
           server + " from " + path_ + ".";
}

std::string TlsPins::UnknownNotice(const std::string& server, const std::string& presented) const {
    return "The server " + server + " is not known yet. Its TLS certificate has the fingerprint " +
           presented +
           " (kestrova-controld prints it when it starts). Once trusted, it is "
           "pinned in " +
           path_ + ".";
}

} // namespace kestrova::remote
