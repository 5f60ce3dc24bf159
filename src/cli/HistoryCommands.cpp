// kestrova-admin history: who changed what in the installation, what it was
// before, and putting it back.

#include "cli/HistoryCommands.h"

#include "cli/HistoryRemote.h"
#include "store/history/ChangeJournal.h"
#include "store/history/HistoryListOptions.h"
#include "store/history/JournalRevert.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include <charconv>
#include <ctime>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kHistoryUsage =
    "usage: kestrova-admin [--install DIR] history list [--since T] [--until T] [--who NAME]\n"
    "                      [--object PATTERN] [--limit N] [--oldest-first] [--json]\n"
    "       kestrova-admin [--install DIR] history show ID [--json]\n"
    "       kestrova-admin [--install DIR] history revert ID [--force]\n"
    "       kestrova-admin [--install DIR] history retention [--days N] [--max-size MB]\n"
    "\n"
    "Every change of the settings, the domains, the accounts, the remote accounts,\n"
    "the list and policy files, restores and conversions is kept in the change\n"
    "history (config/history/): when, who, from which program, and the bytes before\n"
    "and after.\n"
    "  list       the changes, newest first. T is YYYY-MM-DD[ HH:MM[:SS]] (UTC),\n"
    "             today, yesterday, or an age such as 90m, 24h or 7d. PATTERN\n"
    "             matches \"KIND NAME\" or NAME (* and ? as in the shell), for\n"
    "             example 'account alice@*' or settings\n"
    "  show       what one change did, field by field\n"
    "  revert     puts back exactly what that change changed, as a new change;\n"
    "             refused when a later change touched the same object, unless\n"
    "             --force\n"
    "  retention  shows, or sets, how long changes are kept (days, 0: no limit)\n"
    "             and how large the history may grow (MB, 0: no limit)\n"
    "list, show and revert work on a local installation and with --remote;\n"
    "retention only locally.\n";

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        value < 0)
        return std::nullopt;
    return value;
}

class HistoryCommand {
public:
    explicit HistoryCommand(CliContext& context)
        : context_(context), journal_(context.installation->Paths().ConfigDir) {}

    int Run(const std::string& verb) {
        if (verb == "list")
            return List();
        if (verb == "show")
            return Show();
        if (verb == "revert")
            return Revert();
        if (verb == "retention")
            return Retention();
        return Fail(ExitUsage, "unknown history command \"" + verb + "\" (see history --help)");
    }

private:
    int Fail(int code, const std::string& message) {
        return context_.Fail(code, Latin1ToUtf8(message));
    }

    bool TakeValue(const std::string& name, std::optional<std::string>& value) {
        return TakeOptionValue(context_.args, name, value);
    }

    std::optional<uint64_t> TakeId() {
        if (context_.args.empty())
            return std::nullopt;
        std::string text = context_.args.front();
        if (!text.empty() && text.front() == '@')
            text.erase(0, 1);
        const auto id = Number(text);
        if (!id || *id == 0)
            return std::nullopt;
        context_.args.erase(context_.args.begin());
        return static_cast<uint64_t>(*id);
    }

    int List() {
        auto options = ParseHistoryListOptions(std::move(context_.args), Now());
        context_.args.clear();
        if (!options)
            return Fail(ExitUsage, options.message());
        const JournalFilter& filter = options->filter;
        const bool json = options->json;
        const std::optional<uint64_t> most = options->limit;
        uint64_t shown = 0;
        if (json)
            context_.out << '[';
        const Status read = journal_.Read(
            filter, options->oldestFirst ? JournalOrder::OldestFirst : JournalOrder::NewestFirst,
            [&](const JournalEntry& entry) {
                WriteHistoryItem(context_.out, ListedHistoryItem(entry), json, shown != 0, false);
                ++shown;
                return !most || shown < *most;
            });
        if (json)
            context_.out << "]\n";
        if (!read)
            return Fail(ExitFailed, read.message());
        return ExitSuccess;
    }

    int Show() {
        const bool json = context_.TakeFlag("--json");
        const auto id = TakeId();
        if (!id || !context_.args.empty())
            return Fail(ExitUsage, "history show takes the ID of one change");
        const auto found = journal_.Find(*id);
        if (!found)
            return Fail(ExitFailed, found.message());
        if (!found->has_value())
            return Fail(ExitFailed,
                        "there is no entry " + std::to_string(*id) + " in the change history");
        const HistoryItem item = ShownHistoryItem(**found);
        if (json) {
            WriteHistoryItem(context_.out, item, true, false, true);
            context_.out << '\n';
            return ExitSuccess;
        }
        WriteShownHistoryItem(context_.out, item);
        return ExitSuccess;
    }

    int Revert() {
        const bool force = context_.TakeFlag("--force");
        const auto id = TakeId();
        if (!id || !context_.args.empty())
            return Fail(ExitUsage, "history revert takes the ID of one change (and --force)");
        const auto reverted = RevertJournalEntry(*context_.installation, *id, force);
        if (!reverted)
            return Fail(ExitFailed, reverted.message());
        for (const std::string& note : reverted->notes)
            context_.err << "kestrova-admin: " << Latin1ToUtf8(note) << '\n';
        if (reverted->entryId == 0)
            context_.out << "Change " << *id << " is reverted; nothing needed to change.\n";
        else
            context_.out << "Change " << *id << " is reverted by change " << reverted->entryId
                         << ".\n";
        return ExitSuccess;
    }

    int Retention() {
        std::optional<std::string> days, size;
        if (!TakeValue("--days", days) || !TakeValue("--max-size", size))
            return Fail(ExitUsage, "an option of history retention lacks its value");
        if (!context_.args.empty())
            return Fail(ExitUsage,
                        "history retention does not take \"" + context_.args.front() + "\"");
        auto current = journal_.LoadRetention();
        if (!current)
            return Fail(ExitFailed, current.message());
        JournalRetention retention = *current;
        if (days) {
            const auto value = Number(*days);
            if (!value || *value > 1000000)
                return Fail(ExitUsage, "--days takes a number of days from 0 (no limit)");
            retention.days = static_cast<int32_t>(*value);
        }
        if (size) {
            const auto value = Number(*size);
            if (!value || *value > (int64_t(1) << 40))
                return Fail(ExitUsage, "--max-size takes a number of MB from 0 (no limit)");
            retention.maxBytes = *value << 20;
        }
        if (days || size) {
            if (const Status saved = journal_.SaveRetention(retention); !saved)
                return Fail(ExitFailed, saved.message());
            const auto last = journal_.LastId();
            if (last && *last != 0)
                (void)journal_.ApplyRetention(*last);
        }
        context_.out << "The change history keeps "
                     << (retention.days == 0
                             ? std::string("changes of any age")
                             : "changes of the last " + std::to_string(retention.days) + " days")
                     << " and "
                     << (retention.maxBytes == 0
                             ? std::string("grows without a size limit")
                             : "at most " + std::to_string(retention.maxBytes >> 20) + " MB")
                     << ".\n";
        return ExitSuccess;
    }

    CliContext& context_;
    ChangeJournal journal_;
};

} // namespace

int RunHistoryCommand(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kHistoryUsage);
    if (context.remote)
        return RunRemoteHistoryCommand(context);
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    return HistoryCommand(context).Run(verb);
}

} // namespace kestrova::cli
