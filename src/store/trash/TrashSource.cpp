#include "store/trash/TrashSource.h"

#include "store/domains/DomainOperations.h"
#include "store/files/ConfigWriter.h"
#include "store/install/Installation.h"
#include "store/install/InstallationLock.h"
#include "store/install/LocalStore.h"
#include "store/trash/MailTrash.h"
#include "store/trash/TrashJournal.h"
#include "store/trash/TrashOperations.h"
#include "support/ConfinedFs.h"
#include "support/DirectoryLock.h"
#include "support/PathForm.h"

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Counts the regular files below `path` and their bytes; links are neither
// entered nor counted.
void Measure(const fs::path& path, TrashListing& listing) {
    std::error_code error;
    fs::recursive_directory_iterator walk(path, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::file_status status = walk->symlink_status(error);
        if (error)
            break;
        if (status.type() != fs::file_type::regular)
            continue;
        const auto size = walk->file_size(error);
        if (error) {
            error.clear();
            continue;
        }
        listing.bytes += size;
        ++listing.files;
    }
}

} // namespace

StoreResult<std::vector<TrashListing>> ListMailTrashWithSizes(const Installation& installation) {
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    return ListMailTrashWithSizesIn(*mail);
}

StoreResult<std::vector<TrashListing>> ListMailTrashWithSizesIn(const std::string& mailDirectory) {
    auto items = MailTrash(mailDirectory).List();
    if (!items)
        return items.status();
    std::vector<TrashListing> listed;
    listed.reserve(items->size());
    const fs::path trash = fs::path(mailDirectory) / std::string(TrashDirectoryName);
    for (const TrashItem& item : *items) {
        TrashListing listing{item.id, item.day, item.original, 0, 0};
        std::error_code error;
        // The day and the item were checked to be directories, not links,
        // by the listing; one that went meanwhile is left out.
        const fs::path path = trash / item.id;
        if (fs::symlink_status(path, error).type() != fs::file_type::directory)
            continue;
        Measure(path, listing);
        listed.push_back(std::move(listing));
    }
    return listed;
}

StoreResult<std::string> TakeOutOfMailTrash(const InstallPaths& paths,
                                            const std::string& mailDirectory,
                                            const WriteContext& context, std::string_view id) {
    const MailTrash trash(mailDirectory);
    const std::string trashName(TrashDirectoryName);
    // The writer's lock, and the history's entry made under it the moment
    // the item leaves the trash, as the acting administrator.
    ConfigWriter::Transaction change(paths, context, "trash item purged");
    if (Status locked = change.Begin(); !locked)
        return locked;
    auto found = trash.Find(id);
    if (!found)
        return found.status();
    if (!found->has_value())
        return Status::Failure("the trash holds no item \"" + std::string(id) +
                               "\" (it was put back or purged meanwhile)");
    const TrashItem& item = **found;
    // A name no listing takes for an item, which the purge of old days
    // removes should this process die before it does.
    std::string flat = item.id;
    for (char& c : flat)
        if (c == '/')
            c = '-';
    std::string hidden = trashName + "/.purge-" + std::to_string(::getpid()) + "-item-" + flat;
    const ConfinedFs files(mailDirectory, ConfinedFs::Reach::NoLinks);
    if (const int error = files.Rename(trashName + "/" + item.id, hidden); error != 0)
        return Status::Failure("cannot remove " + mailDirectory + trashName + "/" + item.id + ": " +
                               std::error_code(error, std::generic_category()).message());
    change.Add(TrashJournalObject(item, false));
    change.Commit();
    return hidden;
}

Status DeleteTakenTrashItem(const std::string& mailDirectory, const std::string& taken) {
    const ConfinedFs files(mailDirectory, ConfinedFs::Reach::NoLinks);
    if (const int error = files.DeleteTree(taken); error != 0 && error != ENOENT)
        return Status::Failure("cannot remove " + mailDirectory + taken + ": " +
                               std::error_code(error, std::generic_category()).message());
    return Status::Ok();
}

Status PurgeMailTrashItem(const Installation& installation, const WriteContext& context,
                          std::string_view id) {
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    const auto taken = TakeOutOfMailTrash(installation.Paths(), *mail, context, id);
    if (!taken)
        return taken.status();
    return DeleteTakenTrashItem(*mail, *taken);
}

StoreResult<std::string> NewestTrashItemOf(const Installation& installation,
                                           std::string_view relative) {
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    auto items = MailTrash(*mail).List();
    if (!items)
        return items.status();
    // By day, then by name: a later "~N" of one day is a later delete.
    std::string newest;
    std::string newestDay;
    int newestNumber = -1;
    for (const TrashItem& item : *items) {
        if (item.original != relative)
            continue;
        const std::size_t tilde = item.id.rfind('~');
        const int number = tilde == std::string::npos ? 0 : std::atoi(item.id.c_str() + tilde + 1);
        if (item.day > newestDay || (item.day == newestDay && number > newestNumber)) {
            newest = item.id;
            newestDay = item.day;
            newestNumber = number;
        }
    }
    return newest;
}

StoreResult<std::string> PutBackMailboxFromTrash(Installation& installation,
                                                 const TAccountRecord& record) {
    const auto directory = MailboxDirectory(installation, record);
    if (!directory)
        return std::string();
    auto mail = MailDirectoryOnHost(installation);
    if (!mail)
        return mail.status();
    fs::path base = fs::path(*mail).lexically_normal();
    if (!base.has_filename() && base.has_parent_path())
        base = base.parent_path();
    fs::path target = fs::path(ToHostPath(*directory)).lexically_normal();
    if (!target.has_filename() && target.has_parent_path())
        target = target.parent_path();
    std::string relative = target.lexically_relative(base).generic_string();
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    if (relative.empty() || relative == "." || relative.starts_with(".."))
        return std::string(); // outside the mail directory: never in its trash
    auto id = NewestTrashItemOf(installation, relative);
    if (!id || id->empty())
        return id;
    if (Status restored = RestoreFromMailTrash(installation, *id); !restored)
        return restored;
    return id;
}

StoreResult<std::vector<TrashListing>> LocalTrash::List() {
    return ListMailTrashWithSizes(installation_);
}

JournalObject TrashJournalObject(const TrashItem& item, bool restored) {
    JournalObject object;
    object.kind = JournalKind::Trash;
    object.name = item.id;
    object.existedBefore = !restored;
    object.existsAfter = restored;
    // A path below the mail directory is far below the journal's ceiling.
    (void)(restored ? object.SetAfter(item.original) : object.SetBefore(item.original));
    return object;
}

Status LocalTrash::Restore(std::string_view id) {
    // Whether the item's domain is there is read from the table on disk, as
    // another program may have added it since this one last read it. The
    // writer's lock is held throughout, and the history's entry is made under
    // it once the item is back.
    ConfigWriter::Transaction change(installation_.Paths(), context_,
                                     "trash item restored");
    if (Status locked = change.Begin(); !locked)
        return locked;
    if (installation_.Domains().HasContentToSave())
        MergeDomainTable(installation_); // keeps this program's changes not saved yet
    else
        (void)LoadDomainTable(installation_);
    if (Status read = LocalStore(installation_).RefreshDomainTable(); !read)
        return read;
    auto mail = MailDirectoryOnHost(installation_);
    if (!mail)
        return mail.status();
    auto found = MailTrash(*mail).Find(id);
    if (!found)
        return found.status();
    if (Status restored = RestoreFromMailTrash(installation_, id); !restored)
        return restored;
    if (found->has_value())
        change.Add(TrashJournalObject(**found, true));
    change.Commit();
    return Status::Ok();
}

Status LocalTrash::Purge(std::string_view id) {
    return PurgeMailTrashItem(installation_, context_, id);
}

} // namespace kestrova
