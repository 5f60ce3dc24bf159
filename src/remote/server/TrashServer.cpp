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

namespace {

constexpr int32_t kFailed = 1;

LinkBuffer Compose(std::size_t size, int32_t status, const std::string& rest = {}) {
    LinkBuffer reply(size + rest.size());
    reply.SetI32(0, status);
    reply.SetBytes(size, rest);
    return reply;
}

LinkBuffer Failure(std::size_t head, const std::string& message) {
    HistoryWriter writer;
    writer.Text(message);
    return Compose(head, kFailed, writer.Bytes());
}

} // namespace

LinkBuffer TrashServer::Answer(LinkCommand command, const LinkBuffer& request) {
    LocalTrash trash(installation_);
    if (command == TrashListCommand) {
        namespace L = layout::TrashList;
        // The store lock only while the mail directory is read from the
        // settings: counting a large trash must not hold up other sessions.
        const auto mail = [&] {
            auto lock = TakeStoreLock(StoreLock::Link);
            return MailDirectoryOnHost(installation_);
        }();
        if (!mail)
            return Failure(L::ReplyItems, mail.message());
        const auto items = ListMailTrashWithSizesIn(*mail);
        if (!items)
            return Failure(L::ReplyItems, items.message());
        HistoryWriter writer;
        for (const TrashListing& item : *items) {
            writer.Text(item.id);
            writer.Text(item.day);
            writer.Text(item.original);
            writer.U64(item.bytes);
            writer.U64(item.files);
        }
        LinkBuffer reply = Compose(L::ReplyItems, 0, writer.Bytes());
        reply.SetI32(L::ReplyCount, static_cast<int32_t>(items->size()));
        return reply;
    }
    namespace L = layout::TrashItem;
    const std::string id = request.Text(L::Id);
    // The installation's lock before the process's own, as for every command
    // that writes; the trash operations take the first again (it nests).
    DirectoryLock installationLock;
    if (Status locked = LockInstallation(installation_.Paths(), installationLock); !locked)
        return Failure(L::ReplyHead, locked.message());
    auto lock = TakeStoreLock(StoreLock::Link);
    const Status done = command == TrashRestoreCommand ? trash.Restore(id) : trash.Purge(id);
    if (!done)
        return Failure(L::ReplyHead, done.message());
    return Compose(L::ReplyHead, 0);
}

} // namespace kestrova::remote
