#include "remote/server/TrashServer.h"

#include "remote/link/HistoryWire.h"
#include "remote/link/TrashWire.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/trash/TrashOperations.h"
#include "store/trash/TrashSource.h"
#include "support/DirectoryLock.h"
#include "support/LockTable.h"

namespace kestrova::remote {

LinkBuffer TrashServer::Answer(LinkCommand command, const LinkBuffer& request) {
    LocalTrash trash(WriteTarget(installation_, writes_));
    if (command == TrashListCommand) {
        namespace L = layout::TrashList;
        // The store lock only while the mail directory is read from the
        // settings: counting a large trash must not hold up other sessions.
        const auto mail = [&] {
            auto lock = TakeStoreLock(StoreLock::InstallationCopy);
            return MailDirectoryOnHost(installation_);
        }();
        if (!mail)
            return RefusedReply(L::ReplyItems, mail.message());
        const auto items = ListMailTrashWithSizesIn(*mail);
        if (!items)
            return RefusedReply(L::ReplyItems, items.message());
        HistoryWriter writer;
        for (const TrashListing& item : *items) {
            writer.Text(item.id);
            writer.Text(item.day);
            writer.Text(item.original);
            writer.U64(item.bytes);
            writer.U64(item.files);
        }
        LinkBuffer reply = StatusReply(L::ReplyItems, 0, writer.Bytes());
        reply.SetI32(L::ReplyCount, static_cast<int32_t>(items->size()));
        return reply;
    }
    namespace L = layout::TrashItem;
    const std::string id = request.Text(L::Id);
    if (command == TrashPurgeCommand) {
        // The item leaves the trash under the installation's lock; its files
        // are deleted once every lock is given up again, so a purge of a
        // large mailbox holds up no other session's write. A putting back
        // waits for the same lock and then finds the item gone or whole.
        std::string mail;
        std::string taken;
        {
            DirectoryLock installationLock;
            if (Status locked = LockInstallation(installation_.Paths(), installationLock); !locked)
                return RefusedReply(L::ReplyHead, locked.message());
            const auto directory = [&] {
                auto lock = TakeStoreLock(StoreLock::InstallationCopy);
                return MailDirectoryOnHost(installation_);
            }();
            if (!directory)
                return RefusedReply(L::ReplyHead, directory.message());
            mail = *directory;
            const auto out = TakeOutOfMailTrash(installation_.Paths(), mail, writes_, id);
            if (!out)
                return RefusedReply(L::ReplyHead, out.message());
            taken = *out;
        }
        if (const Status deleted = DeleteTakenTrashItem(mail, taken); !deleted)
            return RefusedReply(L::ReplyHead, deleted.message());
        return StatusReply(L::ReplyHead, 0);
    }
    // The installation's lock before the process's own, as for every command
    // that writes; the trash operations take the first again (it nests).
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation_.Paths(), installationLock); !locked)
        return RefusedReply(L::ReplyHead, locked.message());
    auto lock = TakeStoreLock(StoreLock::InstallationCopy);
    const Status done = trash.Restore(id);
    if (!done)
        return RefusedReply(L::ReplyHead, done.message());
    return StatusReply(L::ReplyHead, 0);
}

} // namespace kestrova::remote
