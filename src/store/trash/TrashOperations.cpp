/*
 * Connects the mail trash to an installation through the keep-days setting in its configuration
 * file, the mail directory from its settings, and move, purge and restore calls that lock and
 * journal around MailTrash. MoveToMailTrash turns a host path into a path below the mail directory
 * before MailTrash::Move sees it. PurgeMailTrash gives Purge the installation lock for each day
 * and writes one history transaction per purged day. RestoreFromMailTrash holds that same lock
 * through lookup, checks and PutBack, so a day cannot be purged in between.
 */
#include "store/trash/TrashOperations.h"

#include "store/accounts/AccountOperations.h"
#include "store/files/ConfigWriter.h"
#include "store/install/InstallPaths.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "store/trash/TrashJournal.h"
#include "support/DirectoryLock.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"
#include "support/Strings.h"

#include <filesystem>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// A host path as a normal directory path without a trailing "/".
fs::path NormalDirectory(std::string_view hostPath) {
    // lexically_normal keeps a trailing separator as an empty filename, so "/srv/mail/" stays
    // "/srv/mail/" until parent_path gives "/srv/mail". The root itself is kept as it is.
    fs::path path = fs::path(std::string(hostPath)).lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path;
}

} // namespace

StoreResult<int> TrashKeepDays(const InstallPaths& paths) {
    const std::string file = paths.ConfigFile(TrashConfigFileName);
    const auto bytes = ReadFileBytes(file, 4096);
    // A failed read gives the default only when the file does not exist; a file that exists but
    // cannot be read is a failure.
    if (!bytes) {
        if (!PathExists(file))
            return DefaultTrashKeepDays;
        return Status::Failure("cannot read " + ToHostPath(file));
    }
    // The file holds one number, trimmed of surrounding blanks. Any value outside 0 to
    // MaximumTrashKeepDays is refused, not clamped.
    const auto days = ParseInt(Trim(*bytes));
    if (!days || *days < 0 || *days > MaximumTrashKeepDays)
        return Status::Failure(ToHostPath(file) + " does not hold a number of days from 0 to " +
                               std::to_string(MaximumTrashKeepDays));
    return static_cast<int>(*days);
}

Status SetTrashKeepDays(const InstallPaths& paths, const WriteContext& context, int days) {
    // Out-of-range days are refused before anything is locked or written.
    if (days < 0 || days > MaximumTrashKeepDays)
        return Status::Failure("the trash keeps from 0 to " + std::to_string(MaximumTrashKeepDays) +
                               " days");
    // The lock first only to make a missing configuration directory; the
    // write itself is the one writer's (lock, write, journal).
    DirectoryLock lock;
    if (Status locked = LockInstallation(paths, lock, true); !locked)
        return locked;
    const std::string file = paths.ConfigFile(TrashConfigFileName);
    ConfigWriter writer(paths, context);
    // The file gets the number and a newline. The last argument describes the change, as "trash
    // keeps 1 day" or "trash keeps 30 days".
    if (!writer.Replace(file, std::to_string(days) + "\n",
                        "trash keeps " + std::to_string(days) + (days == 1 ? " day" : " days")))
        return Status::Failure("cannot write " + ToHostPath(file));
    return Status::Ok();
}

StoreResult<std::string> MailDirectoryOnHost(const Installation& installation) {
    std::string mail;
    if (Status found = SettingsDirectory(installation.Paths(), installation.Settings(),
                                         SettingsOffset::MailDirectory, mail);
        !found)
        return found;
    // The trailing "/" lets MailTrash put a relative path right after the directory in its
    // messages.
    std::string host = ToHostPath(mail);
    if (host.empty() || host.back() != '/')
        host += '/';
    return host;
}

StoreResult<std::string> MoveToMailTrash(const Installation& installation, std::string_view path,
                                         std::time_t now) {
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    const fs::path base = NormalDirectory(*mail);
    const fs::path target = NormalDirectory(ToHostPath(path));
    // Example: base "/srv/mail" and target "/srv/mail/example.com/john" give "example.com/john".
    // The mail directory itself gives ".", a path above or beside it starts with "..", and paths
    // that cannot be related give an empty string.
    const std::string relative = target.lexically_relative(base).generic_string();
    if (relative.empty() || relative == "." || relative.starts_with(".."))
        return Status::Failure(target.string() + " lies outside the mail directory " + *mail +
                               ": it is not moved to the trash and stays where it is");
    return MailTrash(*mail).Move(relative, now);
}

StoreResult<int> PurgeMailTrash(const Installation& installation, int days, std::time_t now) {
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    const InstallPaths& paths = installation.Paths();
    // Each day that goes is an entry of the history, made under the lock
    // its rename held, as the acting administrator.
    return MailTrash(*mail).Purge(
        days, now, [&paths](DirectoryLock& lock) { return LockInstallation(paths, lock); },
        [&paths, &installation](const std::vector<TrashItem>& items) {
            // Runs once per purged day while Purge still holds that day's lock, crediting the
            // change to installation.Writes().
            ConfigWriter::Transaction change(paths, installation.Writes(), "trash day purged");
            // When the transaction cannot begin, the day is already gone and nothing of it is
            // recorded.
            if (!change.Begin())
                return;
            for (const TrashItem& item : items)
                change.Add(TrashJournalObject(item, false));
            change.Commit();
        });
}

Status RestoreFromMailTrash(Installation& installation, std::string_view id) {
    DirectoryLock lock;
    // The lock is taken before anything is read and held until PutBack returns; it is the same
    // lock Purge holds while renaming a day.
    if (Status locked = LockInstallation(installation.Paths(), lock); !locked)
        return locked;
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    const MailTrash trash(*mail);
    auto found = trash.Find(id);
    if (!found)
        return found.status();
    if (!found->has_value())
        return Status::Failure("the trash holds no item \"" + std::string(id) +
                               "\" (trash list shows them)");
    const TrashItem& item = **found;
    // With no "/" the find gives npos and substr returns the whole path, so a domain's own
    // directory needs only its domain.
    const std::string domainPart = item.original.substr(0, item.original.find('/'));
    const auto domainIndex = installation.Domains().IndexOf(domainPart);
    if (!domainIndex)
        return Status::Failure("there is no domain \"" + domainPart + "\" to put " + item.id +
                               " back to: add the domain again first");
    // Paths with a "/" are mailboxes and also need an owning account.
    if (item.original.find('/') != std::string::npos) {
        // A mailbox goes back only to an account whose directory it is.
        const std::string domain = installation.Domains().GetDomainName(*domainIndex);
        const fs::path wanted = NormalDirectory(*mail + item.original);
        LocalStore store(installation);
        AccountListing listing;
        if (Status opened = store.OpenAccounts(domain, listing); !opened)
            return opened;
        bool owned = false;
        // Stops at the first account whose normalized mailbox directory equals the item's; an
        // account without a mailbox directory never matches.
        while (!owned && listing.Next()) {
            const auto directory = MailboxDirectory(installation, listing.Record());
            owned = directory && NormalDirectory(ToHostPath(*directory)) == wanted;
        }
        // A listing that stopped on an error fails the restore instead of reading as "no owner".
        if (listing.Failed())
            return Status::Failure(listing.FailureMessage());
        if (!owned)
            return Status::Failure("no account of \"" + domain + "\" has the mailbox directory " +
                                   wanted.string() + ": add the account again first");
    }
    return trash.PutBack(item);
}

} // namespace kestrova
