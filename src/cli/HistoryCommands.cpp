// kestrova-admin history: who changed what in the installation, what it was
// before, and putting it back.

#include "cli/HistoryCommands.h"

#include "cli/Json.h"
#include "remote/client/HistoryClient.h"
#include "store/history/ChangeJournal.h"
#include "store/history/HistoryListOptions.h"
#include "store/history/JournalShow.h"
#include "store/history/LocalHistory.h"
#include "store/install/Installation.h"
#include "support/Strings.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <ostream>

namespace kestrova::cli {

namespace {

// Printed by RunHistoryCommand on --help, or when no verb is given.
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

// Current time in seconds since the epoch, passed to the list options as the reference for
// relative times such as 24h.
int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

// The whole text must be a non-negative decimal integer: "12" gives 12, while "", "12x", "-3" and
// values past int64 give nullopt.
std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        value < 0)
        return std::nullopt;
    return value;
}

// One code path for both places the history lives: the installation's own
// journal (LocalHistory) and a Control service's (HistoryClient); only the
// retention is set on the local journal alone.
class HistoryCommand {
public:
    // source_ is owned by RunHistoryCommand and outlives this object.
    HistoryCommand(CliContext& context, HistorySource& source)
        : context_(context), source_(source) {}

    // retention is refused for --remote before any of its arguments are read.
    int Run(const std::string& verb) {
        if (verb == "list")
            return List();
        if (verb == "show")
            return Show();
        if (verb == "revert")
            return Revert();
        if (verb == "retention") {
            if (context_.remote)
                return context_.Fail(ExitUsage, "history retention works on a local installation "
                                                "only, not with --remote");
            return Retention();
        }
        return Fail(ExitUsage, "unknown history command \"" + verb + "\" (see history --help)");
    }

private:
    // Journal texts are Latin-1, so every message is converted before reporting. The retention
    // refusal in Run goes to context_.Fail directly.
    int Fail(int code, const std::string& message) {
        return context_.Fail(code, Latin1ToUtf8(message));
    }

    // Removes the named option and its value from args; the caller treats false as an option
    // without a value.
    bool TakeValue(const std::string& name, std::optional<std::string>& value) {
        return TakeOptionValue(context_.args, name, value);
    }

    // Accepts "17" or "@17". An empty, non-numeric or zero ID gives nullopt and leaves the
    // argument in args, which is removed only on success.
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
        // The arguments were moved into the parser, leaving the vector in an unspecified state, so
        // it is emptied explicitly.
        context_.args.clear();
        if (!options)
            return Fail(ExitUsage, options.message());
        const JournalFilter& filter = options->filter;
        const bool json = options->json;
        const bool oldestFirst = options->oldestFirst;
        const std::optional<uint64_t> most = options->limit;
        // Newest first, page by page as the source gives them; the oldest
        // first needs every page before the first line.
        std::vector<HistoryItem> kept;
        uint64_t shown = 0;
        uint64_t before = 0;
        if (json)
            context_.out << '[';
        Status outcome = Status::Ok();
        // Each request asks for the page before the cursor `before`, with 0 meaning the newest.
        // Newest first with a limit asks only for what remains: with limit 5 and 3 shown, min(2,
        // HistoryPageLimit). The loop ends when nextBefore is 0, a request fails, or a limit has
        // been met newest first.
        do {
            const std::size_t want =
                oldestFirst || !most
                    ? HistoryPageLimit
                    : static_cast<std::size_t>(std::min<uint64_t>(*most - shown, HistoryPageLimit));
            auto page = source_.List(filter, before, want);
            if (!page) {
                // A failed page keeps any lines already written. The JSON array is still closed
                // before the failure is reported.
                outcome = page.status();
                break;
            }
            for (HistoryItem& item : page.value().items) {
                if (oldestFirst) {
                    kept.push_back(std::move(item));
                    continue;
                }
                if (most && shown == *most)
                    break;
                // shown != 0 puts the JSON separator before every element except the first.
                WriteHistoryItem(context_.out, item, json, shown != 0, false);
                ++shown;
            }
            before = page->nextBefore;
        } while (before != 0 && (oldestFirst || !most || shown < *most));
        // Kept items arrived newest first, so they are printed in reverse, and the limit keeps the
        // oldest: with items 9..1 kept and limit 3, the output is 1, 2, 3. Nothing is printed when
        // any page failed.
        if (oldestFirst && outcome)
            for (auto it = kept.rbegin(); it != kept.rend() && (!most || shown < *most); ++it) {
                WriteHistoryItem(context_.out, *it, json, shown != 0, false);
                ++shown;
            }
        if (json)
            context_.out << "]\n";
        if (!outcome)
            return Fail(ExitFailed, outcome.message());
        return ExitSuccess;
    }

    int Show() {
        const bool json = context_.TakeFlag("--json");
        const auto id = TakeId();
        if (!id || !context_.args.empty())
            return Fail(ExitUsage, "history show takes the ID of one change");
        // The outer result fails on a lookup error; an empty inner optional means the ID does not
        // exist.
        const auto found = source_.Show(*id);
        if (!found)
            return Fail(ExitFailed, found.message());
        if (!found->has_value())
            return Fail(ExitFailed,
                        "there is no entry " + std::to_string(*id) + " in the change history");
        const HistoryItem& item = **found;
        if (json) {
            // A single JSON object with each object's lines, and no leading comma.
            WriteHistoryItem(context_.out, item, true, false, true);
            context_.out << '\n';
            return ExitSuccess;
        }
        WriteShownHistoryItem(context_.out, item);
        return ExitSuccess;
    }

    // When the source refuses because later changes touched the same objects, those changes are
    // named. entryId 0 means the revert changed nothing; otherwise it is the ID of the new change
    // that records the revert.
    int Revert() {
        const bool force = context_.TakeFlag("--force");
        const auto id = TakeId();
        if (!id || !context_.args.empty())
            return Fail(ExitUsage, "history revert takes the ID of one change (and --force)");
        const auto reverted = source_.Revert(*id, force);
        if (!reverted)
            return Fail(ExitFailed, reverted.message());
        if (!reverted->done)
            return Fail(ExitFailed, LaterChangeText(*id, reverted->later) +
                                        " Revert the later entries first, or use --force.");
        for (const std::string& note : reverted->notes)
            context_.err << "kestrova-admin: " << Latin1ToUtf8(note) << '\n';
        if (reverted->entryId == 0)
            context_.out << "Change " << *id << " is reverted; nothing needed to change.\n";
        else
            context_.out << "Change " << *id << " is reverted by change " << reverted->entryId
                         << ".\n";
        return ExitSuccess;
    }

    // Starts from the saved retention and overrides only the options given. Days range over
    // 0..1000000; MB range over 0..2^40 and are stored as bytes, so 5 MB becomes 5 << 20 =
    // 5242880. Without options it only prints the current values.
    int Retention() {
        std::optional<std::string> days, size;
        if (!TakeValue("--days", days) || !TakeValue("--max-size", size))
            return Fail(ExitUsage, "an option of history retention lacks its value");
        if (!context_.args.empty())
            return Fail(ExitUsage,
                        "history retention does not take \"" + context_.args.front() + "\"");
        ChangeJournal journal(context_.installation->Paths().ConfigDir);
        auto current = journal.LoadRetention();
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
            if (const Status saved = journal.SaveRetention(retention); !saved)
                return Fail(ExitFailed, saved.message());
            // After a save, retention is applied up to the last entry at once; an empty journal
            // (no ID, or 0) is skipped, and the result of applying is ignored.
            const auto last = journal.LastId();
            if (last && *last != 0)
                (void)journal.ApplyRetention(*last);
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
    HistorySource& source_;
};

} // namespace

// Plain output is one line: id, time, who, optional address and program, summary, then the first
// three objects. objectCount, not the objects carried, decides the tail: with objectCount 5, three
// labels are followed by "and 2 more". JSON output writes one object, prefixed by a comma when
// comma is set, with lines only when withLines is set.
void WriteHistoryItem(std::ostream& out, const HistoryItem& item, bool json, bool comma,
                      bool withLines) {
    if (!json) {
        std::string objects;
        for (std::size_t i = 0; i < item.objects.size() && i < 3; ++i)
            objects += (i ? ", " : "") + Latin1ToUtf8(item.objects[i].Label()) + " " +
                       item.objects[i].change;
        if (item.objectCount > 3)
            objects += " and " + std::to_string(item.objectCount - 3) + " more";
        out << item.id << "  " << JournalTimeText(item.time) << "  " << Latin1ToUtf8(item.who)
            << (item.address.empty() ? std::string() : " from " + item.address)
            << (item.program.empty() ? std::string() : " (" + item.program + ")") << "  "
            << Latin1ToUtf8(item.summary) << ": " << objects << '\n';
        return;
    }
    out << (comma ? "," : "") << "{\"id\":" << item.id
        << ",\"time\":" << JsonTime(item.time)
        << ",\"who\":" << JsonString(Latin1ToUtf8(item.who))
        << ",\"program\":" << JsonString(item.program)
        << ",\"address\":" << JsonString(item.address)
        << ",\"summary\":" << JsonString(Latin1ToUtf8(item.summary)) << ",\"objects\":[";
    for (std::size_t i = 0; i < item.objects.size(); ++i) {
        const HistoryObjectLine& object = item.objects[i];
        out << (i ? "," : "") << "{\"kind\":" << JsonString(object.kind)
            << ",\"name\":" << JsonString(Latin1ToUtf8(object.name))
            << ",\"file\":" << JsonString(Latin1ToUtf8(object.file))
            << ",\"change\":" << JsonString(object.change);
        if (withLines) {
            out << ",\"lines\":[";
            for (std::size_t k = 0; k < object.lines.size(); ++k)
                out << (k ? "," : "") << JsonString(object.lines[k]);
            out << ']';
        }
        out << '}';
    }
    out << "]}";
}

// A header line, then every line of every object indented by two spaces. Object lines are written
// as they are, without Latin-1 conversion.
void WriteShownHistoryItem(std::ostream& out, const HistoryItem& item) {
    out << "Change " << item.id << " at " << JournalTimeText(item.time) << " UTC by "
        << Latin1ToUtf8(item.who)
        << (item.address.empty() ? std::string() : " from " + item.address)
        << (item.program.empty() ? std::string() : " (" + item.program + ")") << ": "
        << Latin1ToUtf8(item.summary) << '\n';
    for (const HistoryObjectLine& object : item.objects)
        for (const std::string& line : object.lines)
            out << "  " << line << '\n';
}

int RunHistoryCommand(CliContext& context) {
    // Help, or a missing verb, prints the usage; help tells the Usage call that help was asked
    // for.
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kHistoryUsage);
    // The source is heap-owned here, so it outlives the HistoryCommand that holds a reference to
    // it. Remote mode needs the service link; local mode reads the installation's journal.
    std::unique_ptr<HistorySource> source;
    if (context.remote) {
        if (!context.link)
            return context.Fail(ExitFailed, "history with --remote needs the link to the service");
        source = std::make_unique<remote::HistoryClient>(*context.link);
    } else {
        source = std::make_unique<LocalHistory>(*context.installation);
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    return HistoryCommand(context, *source).Run(verb);
}

} // namespace kestrova::cli
