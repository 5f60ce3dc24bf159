// kestrova-admin trash: the mailboxes that deleting an account or a domain
// moved into the trash below the mail directory.

#include "cli/TrashCommands.h"

#include "cli/Json.h"
#include "remote/client/TrashClient.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/trash/TrashOperations.h"
#include "store/trash/TrashSource.h"
#include "support/Strings.h"

#include <ctime>
#include <optional>
#include <ostream>

namespace kestrova::cli {

namespace {

// The usage text goes to standard output with exit 0 for --help or -h, and to standard error with
// ExitUsage when trash is given no verb.
constexpr const char* kTrashUsage =
    "usage: kestrova-admin [--install DIR] trash list [--json]\n"
    "       kestrova-admin [--install DIR] trash restore ID\n"
    "       kestrova-admin [--install DIR] trash purge [--older-than DAYS]\n"
    "       kestrova-admin [--install DIR] trash purge ID\n"
    "       kestrova-admin [--install DIR] trash keep [DAYS]\n"
    "\n"
    "Deleting an account with its directory, or a domain with its mail, moves the\n"
    "directory into MAILDIR/.trash/YYYY-MM-DD/ (the day of the delete) instead of\n"
    "removing it.\n"
    "  list     the items: ID, and the directory below the mail directory\n"
    "  restore  puts an item back where it was, once its account (or domain) is\n"
    "           there again and the directory is free; nothing is overwritten\n"
    "  purge    removes the days older than the days the trash keeps (or DAYS),\n"
    "           or the one item ID for good\n"
    "  keep     shows, or sets, the days the trash keeps (trash.cfg in the\n"
    "           configuration directory; 30 when it is missing)\n"
    "list, restore and purge ID also work with --remote (the trash of the\n"
    "installation behind the Control service); purging by age and keep work\n"
    "on a local installation only.\n";

// Runs one trash verb. It keeps the context, the installation and, only with --remote, a
// TrashClient; each verb reads its own arguments from context_.args, from which RunTrashCommand
// has already removed the verb.
class TrashCommand {
public:
    // This dereferences context.installation without a check, so it must be set first; main sets
    // it before dispatching any command that needs the store, and trash is one of them.
    explicit TrashCommand(CliContext& context)
        : context_(context), installation_(*context.installation) {}

    // The remote client is set up, and keep refused, before the settings record is loaded; after
    // that the verb is chosen by exact string match.
    int Run(const std::string& verb) {
        if (context_.remote) {
            // The Control service's trash commands, as the console's Trash
            // window uses them.
            if (!context_.link)
                return Fail(ExitFailed, "trash with --remote needs the link to the service");
            // The client is built on the session's link. Once remote_ holds a value, List, Restore
            // and PurgeItem go to the service instead of the local mail directory.
            remote_.emplace(*context_.link);
            // keep is refused with --remote before the settings record is loaded, so the store is
            // never read for it.
            if (verb == "keep")
                return context_.RefuseRemote("trash keep");
        }
        // The settings record is loaded for every verb, local or remote; if loading fails, the
        // command ends with ExitFailed and the loader's message.
        if (const Status loaded = context_.store->LoadSettingsRecord(); !loaded)
            return Fail(ExitFailed, loaded.message());
        if (verb == "list")
            return List();
        if (verb == "restore")
            return Restore();
        if (verb == "purge")
            return Purge();
        if (verb == "keep")
            return Keep();
        return Fail(ExitUsage, "unknown trash command \"" + verb + "\" (see trash --help)");
    }

private:
    // Messages are converted from Latin-1 to UTF-8 before output, the encoding used here for store
    // IDs and paths.
    int Fail(int code, const std::string& message) {
        return context_.Fail(code, Latin1ToUtf8(message));
    }

    int List() {
        // --json is taken out of the arguments first, so it may stand anywhere; any other argument
        // left over is a usage error.
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return Fail(ExitUsage, "trash list takes no arguments but --json");
        if (remote_) {
            const auto listed = remote_->List();
            if (!listed)
                return Fail(ExitFailed, listed.message());
            // Remote listings are copied into TrashItem {id, day, original}, so Print formats both
            // sources the same way.
            std::vector<TrashItem> items;
            items.reserve(listed->size());
            for (const TrashListing& item : *listed)
                items.push_back({item.id, item.day, item.original});
            return Print(items, json);
        }
        // For a local installation the mail directory is resolved as this host sees it, and
        // MailTrash lists the items in its trash.
        auto mail = MailDirectoryOnHost(installation_);
        if (!mail)
            return Fail(ExitFailed, mail.message());
        const auto items = MailTrash(*mail).List();
        if (!items)
            return Fail(ExitFailed, items.message());
        return Print(*items, json);
    }

    // The same lines and JSON for the local trash and the service's.
    int Print(const std::vector<TrashItem>& items, bool json) {
        // The JSON form is an array of {id, day, path} objects with a comma only between elements,
        // so an empty trash prints "[]". id and path are converted from Latin-1; day is written as
        // it is.
        if (json) {
            context_.out << '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                const TrashItem& item = items[i];
                context_.out << (i ? "," : "") << "{\"id\":" << JsonString(Latin1ToUtf8(item.id))
                             << ",\"day\":" << JsonString(item.day)
                             << ",\"path\":" << JsonString(Latin1ToUtf8(item.original)) << '}';
            }
            context_.out << "]\n";
            return ExitSuccess;
        }
        // The text form is one "id TAB path" line per item, without the day; an empty trash prints
        // nothing and still succeeds.
        for (const TrashItem& item : items)
            context_.out << Latin1ToUtf8(item.id) << '\t' << Latin1ToUtf8(item.original) << '\n';
        return ExitSuccess;
    }

    int Restore() {
        if (context_.args.size() != 1)
            return Fail(ExitUsage, "trash restore needs exactly one ID (trash list shows them)");
        // The ID arrives as UTF-8 from the command line and is converted to Latin-1 to match the
        // store's IDs; a character outside Latin-1 is a usage error, not a failed lookup.
        const auto id = Utf8ToLatin1(context_.args[0]);
        if (!id)
            return Fail(ExitUsage, "an ID takes Latin-1 characters only");
        // A successful restore, remote or local, prints nothing.
        if (remote_) {
            if (const Status restored = remote_->Restore(*id); !restored)
                return Fail(ExitFailed, restored.message());
            return ExitSuccess;
        }
        // The domain table is read again under the lock, and the history
        // records the item put back.
        if (const Status restored = LocalTrash(installation_).Restore(*id); !restored)
            return Fail(ExitFailed, restored.message());
        return ExitSuccess;
    }

    // purge ID: one item, for good.
    int PurgeItem(const std::string& text) {
        // The text is converted the same way as in Restore; the original UTF-8 text is kept for
        // the confirmation line.
        const auto id = Utf8ToLatin1(text);
        if (!id)
            return Fail(ExitUsage, "an ID takes Latin-1 characters only");
        const Status purged =
            remote_ ? remote_->Purge(*id) : LocalTrash(installation_).Purge(*id);
        if (!purged)
            return Fail(ExitFailed, purged.message());
        // The confirmation echoes the ID as it was typed, not its Latin-1 form.
        context_.out << "removed " << text << " from the trash\n";
        return ExitSuccess;
    }

    int Purge() {
        // A single argument that does not start with "-" is read as an item ID. "purge
        // --older-than 7" has two arguments and takes the age path; "purge --older-than" alone
        // falls through and fails the check below.
        if (context_.args.size() == 1 && !context_.args[0].starts_with("-"))
            return PurgeItem(context_.args[0]);
        if (remote_)
            return Fail(ExitUsage, "with --remote, trash purge takes the ID of one item (trash "
                                   "list shows them); purging by age works on a local "
                                   "installation only");
        // The default cutoff is the keep days from TrashKeepDays; --older-than replaces it for
        // this run only and changes no file.
        auto days = TrashKeepDays(installation_.Paths());
        if (!days)
            return Fail(ExitFailed, days.message());
        int keep = *days;
        auto& args = context_.args;
        // --older-than is accepted only as exactly these two arguments in this order; 0 days is
        // allowed.
        if (args.size() == 2 && args[0] == "--older-than") {
            const auto given = ParseInt(args[1]);
            if (!given || *given < 0)
                return Fail(ExitUsage, "--older-than takes a number of days (0 or more)");
            keep = *given;
        } else if (!args.empty()) {
            return Fail(ExitUsage, "trash purge takes only --older-than DAYS");
        }
        // The age is measured from the current time. The result is the number of days removed: 1
        // prints "day" and any other count prints "days", so nothing removed reads "removed 0
        // days".
        const auto removed = PurgeMailTrash(installation_, keep, std::time(nullptr));
        if (!removed)
            return Fail(ExitFailed, removed.message());
        context_.out << "removed " << *removed << (*removed == 1 ? " day" : " days")
                     << " from the trash\n";
        return ExitSuccess;
    }

    int Keep() {
        if (context_.args.empty()) {
            const auto days = TrashKeepDays(installation_.Paths());
            if (!days)
                return Fail(ExitFailed, days.message());
            context_.out << *days << '\n';
            return ExitSuccess;
        }
        // Two or more arguments give nullopt, so they get the same usage error as a bad number.
        // The accepted range is 0 to MaximumTrashKeepDays inclusive.
        const auto days = context_.args.size() == 1 ? ParseInt(context_.args[0]) : std::nullopt;
        if (!days || *days < 0 || *days > MaximumTrashKeepDays)
            return Fail(ExitUsage, "trash keep takes a number of days from 0 to " +
                                       std::to_string(MaximumTrashKeepDays));
        // The new value is written through the installation's write settings; success prints
        // nothing.
        if (const Status set =
                SetTrashKeepDays(installation_.Paths(), installation_.Writes(), *days);
            !set)
            return Fail(ExitFailed, set.message());
        return ExitSuccess;
    }

    CliContext& context_;
    Installation& installation_;
    std::optional<remote::TrashClient> remote_;
};

} // namespace

int RunTrashCommand(CliContext& context) {
    // --help and -h are taken from anywhere in the arguments, before the verb is read.
    const bool help = context.TakeFlag("--help") || context.TakeFlag("-h");
    if (help || context.args.empty()) {
        (help ? context.out : context.err) << kTrashUsage;
        return help ? ExitSuccess : ExitUsage;
    }
    // The verb is copied before erase, because front() would refer to the removed element.
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    return TrashCommand(context).Run(verb);
}

} // namespace kestrova::cli
