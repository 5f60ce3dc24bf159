#pragma once
// The server side of the conditional file write (4143): the writer says what
// it read of the file (a digest of the bytes), and the file is written or
// deleted only while it still holds exactly that. The service answers every
// command under the installation's writer lock, so the comparison and the
// replacement are one step for every program that writes the installation.

#include "remote/link/CommandTable.h"
#include "store/history/JournalActor.h"

namespace kestrova::remote {

class FileServer;

class ConditionalWriteServer {
public:
    explicit ConditionalWriteServer(const FileServer& files) : files_(files) {}

    static bool Handles(LinkCommand command) {
        return command == LinkCommand::WriteFileIfUnchanged;
    }
    // Always a reply of the command's full size with the code echoed, so a
    // client tells this answer from an older server's refusal of a code it
    // does not know.
    // The write is journalled in `context` (the session's).
    LinkBuffer Answer(const LinkBuffer& request, const WriteContext& context) const;

private:
    const FileServer& files_;
};

} // namespace kestrova::remote
