#pragma once
// The server side of the file commands of the remote link (read, write or
// delete a file, delete a directory tree, find a free numbered file name),
// answered from the installation's own directories.
//
// Every path stays inside the installation: its configuration, mail and
// program directories, by what the path resolves to. An absolute path (digit
// "0") and a path with a ".." part are refused unless the service was started
// to allow any path; a symbolic link that leads out of the base directory is
// refused whatever the spelling. Deletions never go through a link (a tree
// delete removes a link itself, never what it points to). The base
// directories, the directories above them, the logs directory, the
// service's log file, its own program and the account database library are
// never deleted or replaced. No program or library (a regular file with an
// execute bit, a name ending in .so, .exe or .dll) is written, replaced or
// deleted, wherever it lies. A file is written through a temporary file
// beside it that replaces the target only once it is complete, with mode
// 0600 whatever the old file's mode was.

#include "remote/client/RemoteFiles.h"
#include "remote/link/CommandTable.h"
#include "store/history/JournalActor.h"
#include "support/ConfinedFs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

// The Control service's session log in the installation's logs directory.
inline constexpr std::string_view kSessionLogFileName = "controld.log";

// The mode of every file the file commands write: the mail server's services
// run as the service user that owns the installation, so no file needs to be
// readable by anyone else.
inline constexpr unsigned kWrittenFileMode = 0600;

class FileServer {
public:
    explicit FileServer(const Installation& installation) : installation_(installation) {}

    void SetAllowAnyPath(bool allow) { allowAnyPath_ = allow; }
    bool AllowAnyPath() const { return allowAnyPath_; }
    // From now on the three base directories are those the installation has
    // at this moment: a settings write through the link that moves the mail
    // directory elsewhere does not widen what the file commands reach (until
    // the service starts again).
    void FixDirectories();

    // Whether `command` is one of the file commands this class answers.
    static bool Handles(LinkCommand command);
    // The reply to a file command whose request holds at least its fixed size.
    // What a write changes is journalled in `context` (the session's).
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request,
                      const WriteContext& context) const;

    // What a write of a file found and did.
    enum class WriteOutcome { Done, Failed, Refused, Changed };
    // Gets what the file holds before a checked write: its bytes (a missing
    // file holds none); false leaves the file as it is.
    using WriteCheck = std::function<bool(std::string_view current)>;
    // Writes `bytes` to the file an encoded path names, or with `remove`
    // deletes it, as 4118 does (confined, through a temporary file, into the
    // change journal). With a `check`, the file's present bytes are read first
    // and nothing is done unless the check agrees (Changed); the caller holds
    // the installation's writer lock, so the check and the write are one step.
    WriteOutcome WriteChecked(std::string_view encoded, bool remove, std::string_view bytes,
                              const WriteContext& context, const WriteCheck& check = {}) const;

    // Reads the file an encoded path names with the confinement of 4117:
    // 0, EPERM or EXDEV for a path that is refused, or another errno value.
    int ReadConfined(std::string_view encoded, std::size_t maxBytes, std::string& bytes) const;

    // The host path an encoded path names (normalised), or nothing when the
    // path is refused.
    std::optional<std::string> Resolve(std::string_view encoded) const;

    // The logs directory (host path, normalised) of an installation's settings.
    static std::string LogsDirectoryOf(const Installation& installation);

private:
    // Where a path leads: a base directory and the path below it.
    struct Target {
        std::string base;
        std::string relative;
        ConfinedFs::Reach reach;
    };
    std::optional<Target> Locate(std::string_view encoded) const;
    std::unique_ptr<ConfinedFs> Open(const Target& target) const;
    RemoteDirectories Directories() const;
    std::string LogsDirectory() const;
    LinkBuffer ReadFile(const LinkBuffer& request) const;
    LinkBuffer WriteFile(const LinkBuffer& request, const WriteContext& context) const;
    LinkBuffer DeleteTree(const LinkBuffer& request) const;
    LinkBuffer FindFreeFileName(const LinkBuffer& request) const;

    const Installation& installation_;
    bool allowAnyPath_ = false;
    std::optional<RemoteDirectories> fixed_;
    std::optional<std::string> fixedLogs_;
};

} // namespace kestrova::remote
