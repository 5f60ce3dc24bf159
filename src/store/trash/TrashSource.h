#pragma once
// The trash of deleted mailboxes as the console's Trash window reads it,
// whether the installation is on this machine (LocalTrash) or behind a
// Control service (the link's trash commands): the items with their day and
// size, putting one back, and purging one for good.

#include "store/install/WriteTarget.h"
#include "store/accounts/AccountOperations.h" // StoreResult
#include "store/accounts/AccountRecord.h"
#include "support/Status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

class Installation;
struct InstallPaths;

struct TrashListing {
    std::string id;       // "YYYY-MM-DD/name", as MailTrash names it
    std::string day;      // the local date of the delete, "YYYY-MM-DD"
    std::string original; // the directory's path below the mail directory
    uint64_t bytes = 0;   // the bytes of the regular files it holds
    uint64_t files = 0;   // how many regular files it holds

    bool operator==(const TrashListing&) const = default;
};

class TrashSource {
public:
    virtual ~TrashSource() = default;
    // Every item, by day and name.
    virtual StoreResult<std::vector<TrashListing>> List() = 0;
    // Puts the item back where it was (RestoreFromMailTrash); the history
    // records it.
    virtual Status Restore(std::string_view id) = 0;
    // Removes the item for good (PurgeMailTrashItem); the history records it.
    virtual Status Purge(std::string_view id) = 0;
};

// The trash's items with what each holds. The size is counted without
// entering a link; an item that vanishes while it is counted is left out.
StoreResult<std::vector<TrashListing>> ListMailTrashWithSizes(const Installation& installation);
// The same for the mail directory `mailDirectory` (a host path ending in
// "/", as MailDirectoryOnHost gives it): for a caller that must not hold the
// installation while the sizes are counted.
StoreResult<std::vector<TrashListing>> ListMailTrashWithSizesIn(const std::string& mailDirectory);

// Removes one item: under the installation's lock (which putting an item back
// holds too) it leaves the trash by one rename to a name that is no item,
// then it is deleted without the lock and without entering a link. The
// history records the purge, under that lock, as the thread's actor. An item
// the trash does not hold is a failure that names it.
Status PurgeMailTrashItem(const Installation& installation, const WriteContext& context,
                          std::string_view id);

// The two halves of that purge, for a caller that holds locks of its own
// (the Control service) and gives them up between the halves, so the long
// delete holds up no other writer. The first, under the installation's lock
// (taken, or nested in the caller's): the item of the trash below
// `mailDirectory` (a host path ending in "/") leaves it by one rename, and
// the history records the purge; returns the name it now has below the mail
// directory. The second, under no lock: deletes that name's tree.
StoreResult<std::string> TakeOutOfMailTrash(const InstallPaths& paths,
                                            const std::string& mailDirectory,
                                            const WriteContext& context, std::string_view id);
Status DeleteTakenTrashItem(const std::string& mailDirectory, const std::string& taken);

// The newest item that was the directory `relative` (below the mail
// directory, "/" between parts); empty when the trash holds none.
StoreResult<std::string> NewestTrashItemOf(const Installation& installation,
                                           std::string_view relative);

// Puts back the newest trash item that was the mailbox directory of
// `record` (a User), for an account that is there again (a revert of its
// delete). The item's ID; empty when the trash holds no such item.
StoreResult<std::string> PutBackMailboxFromTrash(Installation& installation,
                                                 const TAccountRecord& record);

class LocalTrash final : public TrashSource {
public:
    // The history names the target's actor for each restore and purge.
    explicit LocalTrash(const WriteTarget& target)
        : installation_(target.Target()), context_(target.Context()) {}
    StoreResult<std::vector<TrashListing>> List() override;
    Status Restore(std::string_view id) override;
    Status Purge(std::string_view id) override;

private:
    Installation& installation_;
    WriteContext context_;
};

} // namespace kestrova
