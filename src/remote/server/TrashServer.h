#pragma once
// The server side of the trash commands: 4152 lists the trash of deleted
// mailboxes with each item's size, 4153 puts an item back, 4154 purges one.
// They run the same store code as the local Trash window (LocalTrash), so a
// putting back and a purge exclude each other through the installation's
// lock whichever program asks. Only a logged-in administrator reaches them,
// as every command after the log-in.

#include "remote/link/TrashWire.h"
#include "store/history/JournalActor.h"

namespace kestrova {
class Installation;
}

namespace kestrova::remote {

class TrashServer {
public:
    // `writes`: the session's context, whose actor the history names.
    TrashServer(Installation& installation, const WriteContext& writes)
        : installation_(installation), writes_(writes) {}

    static bool Handles(LinkCommand command) {
        return command == TrashListCommand || command == TrashRestoreCommand ||
               command == TrashPurgeCommand;
    }
    LinkBuffer Answer(LinkCommand command, const LinkBuffer& request);

private:
    Installation& installation_;
    const WriteContext& writes_;
};

} // namespace kestrova::remote
