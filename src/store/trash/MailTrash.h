#pragma once
// The trash of deleted mailboxes: a directory ".trash" below the mail
// directory, one directory per day ("YYYY-MM-DD", the local date of the
// delete), and in it one entry per deleted directory. An entry's name is the
// directory's path below the mail directory with "/" written "%2F" ("%" as
// "%25", "~" as "%7E"), followed by "~N" when the day held that name already:
// "2026-12-13/example.com%2Fjohn" is john's mailbox of example.com deleted on
// that day; the entry's ID is that path below ".trash".
//
// Moving into the trash is one rename on the mail directory's file system, so
// it is atomic and costs nothing whatever the mailbox holds. No link is ever
// followed below the mail directory; purging removes a planted link, never
// what it points to. The mail server never reads the trash.

#include "store/accounts/AccountOperations.h"
#include "support/DirectoryLock.h"
#include "support/Status.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

constexpr std::string_view TrashDirectoryName = ".trash";

struct TrashItem {
    std::string id;       // "YYYY-MM-DD/name"
    std::string day;      // "YYYY-MM-DD"
    std::string original; // the directory's path below the mail directory, "/" between parts
};

class MailTrash {
public:
    // `mailDirectory`: the mail directory as a host path.
    explicit MailTrash(std::string mailDirectory);

    // Moves the directory `relative` (below the mail directory, "/" between
    // parts, no "." or ".." part) into the trash of the day of `now`; the
    // item's ID.
    StoreResult<std::string> Move(std::string_view relative, std::time_t now) const;

    // Every item, by day and name. Entries that are not items (a link, a file,
    // a name that is not a date) are left out.
    StoreResult<std::vector<TrashItem>> List() const;

    // Puts an item back where it was; refuses, changing nothing, when that
    // place is taken.
    Status PutBack(const TrashItem& item) const;

    // Removes the day directories more than `days` days before the day of
    // `now` (a planted link is removed itself); how many went.
    //
    // Each day first leaves the trash by one rename to a name that is no day
    // (".purge-..."), made while `lock` holds the lock that putting an item
    // back holds too; only then is it deleted, without that lock. So a purge
    // never deletes through an item that was put back meanwhile, and an item
    // put back is whole. A ".purge-" tree left by a purge that was killed is
    // removed by the next one.
    //
    // `taken`, when given, hears of the items of each day that left the
    // trash, right after its rename and while `lock` still holds.
    using LockFunction = std::function<Status(DirectoryLock&)>;
    using TakenFunction = std::function<void(const std::vector<TrashItem>&)>;
    StoreResult<int> Purge(int days, std::time_t now, const LockFunction& lock = {},
                           const TakenFunction& taken = {}) const;

    // The item with this ID, when the trash holds it.
    StoreResult<std::optional<TrashItem>> Find(std::string_view id) const;

    // The entry name of a path, and back (nothing for a name that is not one).
    static std::string EncodeName(std::string_view relative);
    static std::optional<std::string> DecodeName(std::string_view name);
    // "YYYY-MM-DD" of the local date of `when`.
    static std::string DayOf(std::time_t when);

private:
    std::string mailDirectory_;
};

} // namespace kestrova
