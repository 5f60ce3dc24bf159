// kestrova-admin history: who changed what in the installation, what it was
// before, and putting it back.

#include "cli/HistoryCommands.h"

#include "cli/HistoryRemote.h"
#include "store/history/ChangeJournal.h"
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

    // Takes "--name VALUE" from the arguments; false when the option is
    // there without a value.
    bool TakeValue(const std::string& name, std::optional<std::string>& value) {
        auto& args = context_.args;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] != name)
                continue;
            if (i + 1 >= args.size())
                return false;
            value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                       args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return true;
        }
        return true;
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
        const bool json = context_.TakeFlag("--json");
        const bool oldestFirst = context_.TakeFlag("--oldest-first");
        std::optional<std::string> since, until, who, object, limit;
        if (!TakeValue("--since", since) || !TakeValue("--until", until) ||
            !TakeValue("--who", who) || !TakeValue("--object", object) ||
            !TakeValue("--limit", limit))
            return Fail(ExitUsage, "an option of history list lacks its value");
        if (!context_.args.empty())
            return Fail(ExitUsage, "history list does not take \"" + context_.args.front() + "\"");
        JournalFilter filter;
        const int64_t now = Now();
        if (since) {
            filter.since = ParseHistoryTime(*since, now);
            if (!filter.since)
                return Fail(ExitUsage, "--since takes YYYY-MM-DD[ HH:MM[:SS]], today, yesterday "
                                       "or an age such as 24h, not \"" +
                                           *since + "\"");
        }
        if (until) {
            filter.until = ParseHistoryTime(*until, now);
            if (!filter.until)
                return Fail(ExitUsage, "--until takes YYYY-MM-DD[ HH:MM[:SS]], today, yesterday "
                                       "or an age such as 24h, not \"" +
                                           *until + "\"");
        }
        if (who) {
            const auto latin1 = Utf8ToLatin1(*who);
            if (!latin1)
                return Fail(ExitUsage, "--who takes Latin-1 characters only");
            filter.who = *latin1;
        }
        if (object) {
            const auto latin1 = Utf8ToLatin1(*object);
            if (!latin1)
                return Fail(ExitUsage, "--object takes Latin-1 characters only");
            filter.objectPattern = *latin1;
        }
        std::optional<int64_t> most;
        if (limit) {
            most = Number(*limit);
            if (!most || *most == 0)
                return Fail(ExitUsage, "--limit takes a number of 1 or more");
        }
        int64_t shown = 0;
        if (json)
            context_.out << '[';
        const Status read = journal_.Read(
            filter, oldestFirst ? JournalOrder::OldestFirst : JournalOrder::NewestFirst,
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

std::optional<int64_t> ParseHistoryTime(std::string_view text, int64_t now) {
    const int64_t day = 86400;
    if (text == "today")
        return now - now % day;
    if (text == "yesterday")
        return now - now % day - day;
    if (text.size() >= 2 && (text.back() == 'm' || text.back() == 'h' || text.back() == 'd')) {
        const auto count = Number(text.substr(0, text.size() - 1));
        if (!count || *count > 100000 * day)
            return std::nullopt;
        const int64_t unit = text.back() == 'm' ? 60 : text.back() == 'h' ? 3600 : day;
        return now - *count * unit;
    }
    std::tm when{};
    int consumed = 0;
    std::string copy(text);
    int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0;
    const int fields =
        std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &dayOfMonth, &consumed);
    if (fields != 3)
        return std::nullopt;
    std::string_view rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty()) {
        if (rest.front() != ' ' && rest.front() != 'T')
            return std::nullopt;
        std::string time(rest.substr(1));
        if (!time.empty() && time.back() == 'Z')
            time.pop_back();
        int used = 0;
        if (std::sscanf(time.c_str(), "%2d:%2d:%2d%n", &hour, &minute, &second, &used) == 3 &&
            used == static_cast<int>(time.size())) {
        } else if (second = 0, used = 0;
                   std::sscanf(time.c_str(), "%2d:%2d%n", &hour, &minute, &used) == 2 &&
                   used == static_cast<int>(time.size())) {
        } else {
            return std::nullopt;
        }
    }
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31 || hour > 23 || minute > 59 ||
        second > 60 || year < 1970)
        return std::nullopt;
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = dayOfMonth;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return static_cast<int64_t>(timegm(&when));
}

int RunHistoryCommand(CliContext& context) {
    if (context.args.empty() || context.args.front() == "--help" || context.args.front() == "-h") {
        context.out << kHistoryUsage;
        return context.args.empty() ? ExitUsage : ExitSuccess;
    }
    if (context.remote)
        return RunRemoteHistoryCommand(context);
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    return HistoryCommand(context).Run(verb);
}

} // namespace kestrova::cli
