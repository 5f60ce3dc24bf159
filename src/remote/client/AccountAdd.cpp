#include "remote/client/AccountAdd.h"

#include "remote/client/RemoteStore.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/StoreAccess.h"
#include "support/DirectoryLock.h"

namespace kestrova::remote {

StoreResult<std::optional<int32_t>> AddAccountWhileAliasFree(StoreAccess& store,
                                                             Installation& installation,
                                                             int32_t domainIndex,
                                                             const TAccountRecord& record) {
    if (auto* remote = dynamic_cast<RemoteStore*>(&store)) {
        const auto saved = remote->AddAccountWhileAliasFree(domainIndex, record);
        if (saved)
            return std::optional<int32_t>(*saved);
        // The service's refusal of an append whose alias is taken.
        if (IsStaleRecordRefusal(saved.status()))
            return std::optional<int32_t>();
        return saved.status();
    }
    // The lock nests: a caller that holds it already (the command line's
    // local add) keeps it, and no other program adds in between.
    DirectoryLock lock;
    if (const Status locked = LockInstallation(installation.Paths(), lock); !locked)
        return locked;
    if (domainIndex < 0 || domainIndex >= installation.Domains().Count())
        return Status::Failure("no such domain");
    const auto free =
        store.IsAliasFree(installation.Domains().GetDomainName(domainIndex), record.Alias());
    if (!free)
        return free.status();
    if (!*free)
        return std::optional<int32_t>();
    const auto saved = store.SaveAccount(domainIndex, record, -1);
    if (!saved)
        return saved.status();
    return std::optional<int32_t>(*saved);
}

} // namespace kestrova::remote
