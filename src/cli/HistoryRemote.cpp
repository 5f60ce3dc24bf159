// kestrova-admin --remote ... history: the change history of the installation
// behind a Control service. The lines and the JSON are the local command's.

#include "cli/HistoryRemote.h"

#include "cli/HistoryCommands.h"
#include "cli/Json.h"
#include "remote/client/HistoryClient.h"
#include "store/history/HistoryListOptions.h"
#include "store/history/JournalShow.h"
#include "support/Strings.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <ostream>

namespace kestrova::cli {

namespace {

// The whole text must be an unsigned decimal: "12" gives 12, while "", "-3", "12x" and values past
// uint64 give nullopt. The caller strips a leading "@".
std::optional<uint64_t> Number(std::string_view text) {
    uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Handles the same verbs through a HistoryClient on the service link, and refuses retention.
class RemoteHistoryCommand {
public:
    // context.link must be non-null; RunRemoteHistoryCommand checks this before constructing.
    explicit RemoteHistoryCommand(CliContext& context)
        : context_(context), history_(*context.link) {}

    int Run(const std::string& verb) {
        if (verb == "list")
            return List();
        if (verb == "show")
            return Show();
        if (verb == "revert")
            return Revert();
        if (verb == "retention")
            return context_.Fail(ExitUsage, "history retention works on a local installation "
                                            "only, not with --remote");
        return Fail(ExitUsage, "unknown history command \"" + verb + "\" (see history --help)");
    }

private:
    // Messages are Latin-1 and are converted to UTF-8 before reporting.
    int Fail(int code, const std::string& message) {
        return context_.Fail(code, Latin1ToUtf8(message));
    }

    // Accepts "17" or "@17". ID 0 or a non-number gives nullopt, and the argument stays in args.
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
        return id;
    }

    int List() {
        auto options = ParseHistoryListOptions(std::move(context_.args),
                                               static_cast<int64_t>(std::time(nullptr)));
        // The arguments were moved into the parser, so the vector is emptied explicitly.
        context_.args.clear();
        if (!options)
            return Fail(ExitUsage, options.message());
        const JournalFilter& filter = options->filter;
        const bool json = options->json;
        const bool oldestFirst = options->oldestFirst;
        const std::optional<uint64_t> most = options->limit;
        // Newest first, page by page as the service sends them; the oldest
        // first needs every page before the first line.
        std::vector<HistoryItem> kept;
        uint64_t shown = 0;
        uint64_t before = 0;
        if (json)
            context_.out << '[';
        Status outcome = Status::Ok();
        // Pages run from the newest, moving with nextBefore until it is 0. With a limit, newest
        // first asks only for the remainder, such as min(2, HistoryPageLimit) after 3 of 5 shown.
        do {
            const std::size_t want =
                oldestFirst || !most
                    ? HistoryPageLimit
                    : static_cast<std::size_t>(std::min<uint64_t>(*most - shown, HistoryPageLimit));
            auto page = history_.List(filter, before, want);
            if (!page) {
                // Lines already written stay, and the JSON array is closed before the failure is
                // reported.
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
                WriteHistoryItem(context_.out, item, json, shown != 0, false);
                ++shown;
            }
            before = page->nextBefore;
        } while (before != 0 && (oldestFirst || !most || shown < *most));
        // Kept items are printed in reverse, so the limit keeps the oldest: items 9..1 with limit
        // 3 print 1, 2, 3. Nothing is printed when a page failed.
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
        // The outer result fails on a service error; an empty inner optional means the ID does not
        // exist.
        const auto found = history_.Show(*id);
        if (!found)
            return Fail(ExitFailed, found.message());
        if (!found->has_value())
            return Fail(ExitFailed,
                        "there is no entry " + std::to_string(*id) + " in the change history");
        const HistoryItem& item = **found;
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
        // A refusal names the later changes; entryId 0 means nothing needed to change, otherwise
        // it is the new change's ID. Notes go to stderr.
        const auto reverted = history_.Revert(*id, force);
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

    CliContext& context_;
    remote::HistoryClient history_;
};

} // namespace

// Plain output is one line per change, listing three objects and "and N more" from objectCount, so
// objectCount 5 adds "and 2 more". JSON output writes one object, prefixed by a comma when comma
// is set, including lines when withLines is set.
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

// A header with the UTC time, then each object's lines indented by two spaces, written without
// conversion.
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

// The verb must already be in args, because front() is read without an emptiness check; the
// missing link is reported first.
int RunRemoteHistoryCommand(CliContext& context) {
    if (!context.link)
        return context.Fail(ExitFailed, "history with --remote needs the link to the service");
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    return RemoteHistoryCommand(context).Run(verb);
}

} // namespace kestrova::cli
