#pragma once
// The server side of the file commands of the remote link (read, write or
// delete a file, delete a directory tree, find a free numbered file name),
// answered from the installation's own directories.
//
// Every path stays inside the installation: its configuration, mail and
// program directories. An absolute path (digit "0") and a path with a ".."
// part are refused unless the service was started to allow any path. The
// installation's base directories themselves, and their parents, are never
// deleted as a tree. A file is written through a temporary file beside it
// that replaces the target only once it is complete.

#include "remote/CommandTable.h"
#include "remote/RemoteFiles.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

class FileServer {
public:
    explicit FileServer(const Installation& installation) : installation_(installation) {}

    void SetAllowAnyPath(bool allow) { allowAnyPath_ = allow; }
    bool AllowAnyPath() const { return allowAnyPath_; }
    // From now on the three base directories are those the installation has
    // at this moment: a settings write through the link that moves the mail
    // directory elsewhere does not widen what the file commands reach (until
    // the service starts again).
    void FixDirectories() { fixed_ = DirectoriesOf(installation_); }

    // Whether `command` is one of the file commands this class answers.
    static bool Handles(LinkCommand command);
    // The reply to a file command whose request holds at least its fixed size.
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request) const;

    // The host path an encoded path names (normalised), or nothing when the
    // path is refused.
    std::optional<std::string> Resolve(std::string_view encoded) const;

private:
    RemoteDirectories Directories() const;
    LinkBuffer ReadFile(const LinkBuffer& request) const;
    LinkBuffer WriteFile(const LinkBuffer& request) const;
    LinkBuffer DeleteTree(const LinkBuffer& request) const;
    LinkBuffer FindFreeFileName(const LinkBuffer& request) const;

    const Installation& installation_;
    bool allowAnyPath_ = false;
    std::optional<RemoteDirectories> fixed_;
};

} // namespace kestrova::remote
