#pragma once
// The server side of the change history commands: 4140 lists a page of
// entries, 4141 shows one entry with its change lines, 4142 reverts one
// entry. They are answered through the same code as the local history
// (LocalHistory), so a remote administrator sees and does what a local one
// would; a revert runs under the installation's writer lock and is recorded
// as the session's administrator and address, like every other change the
// service makes for a session.

#include "remote/link/CommandTable.h"
#include "store/history/JournalActor.h"

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

class HistoryServer {
public:
    // A revert is journalled in `context` (the session's).
    HistoryServer(Installation& installation, WriteContext context)
        : installation_(installation), context_(std::move(context)) {}

    static bool Handles(LinkCommand command) {
        return command == LinkCommand::HistoryList || command == LinkCommand::HistoryShow ||
               command == LinkCommand::HistoryRevert;
    }
    // Listing and showing read the journal without a lock (its readers need
    // none); a revert takes the installation's lock and the store lock itself.
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request);

private:
    LinkBuffer List(const LinkBuffer& request);
    LinkBuffer Show(const LinkBuffer& request);
    LinkBuffer Revert(const LinkBuffer& request);

    Installation& installation_;
    WriteContext context_;
};

} // namespace kestrova::remote
