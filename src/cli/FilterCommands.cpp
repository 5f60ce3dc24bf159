/*
 * Implements the filter admin command over the installation's content filter list. Run takes the
 * verb off the front of the arguments and dispatches to one handler per verb; each handler
 * consumes its own operands and returns an exit code. Every handler works through one
 * ContentFilterStore, built over local config files or, when the context is remote and carries a
 * file link, over remote config files, so the same code serves both. Filter numbers typed by the
 * user count from 1 and become 0-based positions, checked against a list loaded just before. Store
 * texts are Latin-1 and are converted to UTF-8 for output, while titles and envelope values from
 * the command line are converted to Latin-1 and refused when they do not fit.
 */
#include "cli/FilterCommands.h"

#include "cli/Json.h"
#include "policy/content/ContentDescription.h"
#include "policy/content/ContentFilterStore.h"
#include "policy/content/ContentFilterXml.h"
#include "policy/content/ContentTestBench.h"
#include "remote/client/RemoteConfigFiles.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "support/FileSystem.h"
#include "support/Strings.h"
#include "support/Xml.h"

#include <optional>
#include <ostream>

namespace kestrova::cli {

namespace {

using namespace kestrova::policy;

// Printed by Run when help is requested. Keep it in step with the verbs Run dispatches and the
// options each handler parses.
constexpr const char* kFilterUsage =
    "usage: kestrova-admin [--install DIR | --remote ...] filter list [--json]\n"
    "       kestrova-admin ... filter show N\n"
    "       kestrova-admin ... filter activate N | deactivate N\n"
    "       kestrova-admin ... filter move N up|down\n"
    "       kestrova-admin ... filter delete N\n"
    "       kestrova-admin ... filter export FILE.xml [N...]\n"
    "       kestrova-admin ... filter import FILE.xml [--only TITLE...]\n"
    "       kestrova-admin ... filter test MESSAGE.eml [--sender ADDR] [--recipient ADDR]...\n"
    "                                  [--remote-ip IP] [--remote-host NAME]\n"
    "\n"
    "The content filters of the installation (content.dat), in the order the\n"
    "server applies them; N is a filter's number in `filter list` (from 1).\n"
    "\n"
    "  list      number, active (1/0) and title of each filter, tab-separated\n"
    "  show      a filter's title, state, files and description; links of the\n"
    "            console's description are shown in [brackets]\n"
    "  move      swaps the filter with the one above or below\n"
    "  delete    removes the filter and the files it owns\n"
    "  export    writes the filters (all, or those numbered) with their\n"
    "            conditions and actions to an XML document\n"
    "  import    appends the filters of an XML document (those titled with\n"
    "            --only), each with new files of its own; all of them or none\n"
    "  test      runs the active filters against a message file and shows each\n"
    "            condition's result, the actions that would fire and where the\n"
    "            processing would stop. Without --sender the From address is\n"
    "            the sender, without --recipient the To and Cc addresses are the\n"
    "            recipients. The server's own evaluation is authoritative.\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 a usage or input error.\n";

// Filter titles, file names, notes and store messages are Latin-1, so everything taken from the
// store passes through here before it reaches the terminal.
std::string Show(std::string_view latin1) {
    return Latin1ToUtf8(latin1);
}

// One run of the command. It lives only for a single RunFilterCommand call, and its handlers
// consume context_.args as they parse.
class FilterCommand {
public:
    // Members initialise in declaration order: local_ and the still-empty remoteFiles_ exist
    // before files_ is set, so emplace and the pointer both refer to constructed objects, and
    // store_ comes last so *files_ is ready. local_ is built even when the remote files are used.
    // context.installation must be non-null.
    explicit FilterCommand(CliContext& context)
        : context_(context), local_(context.writes),
          files_(context.remote && context.files
                     ? static_cast<ConfigFileAccess*>(&remoteFiles_.emplace(*context.files))
                     : &local_),
          store_(*files_, context.installation->Paths().ConfigDir) {}

    // A help request is handled before the verb is looked at. After the verb is erased, each
    // handler sees only its own operands.
    int Run() {
        auto& args = context_.args;
        if (context_.TakeHelp())
            return context_.Usage(true, kFilterUsage);
        if (args.empty())
            return context_.Fail(ExitUsage, "filter needs a command (see filter --help)");
        // The verb is copied rather than referenced, because the erase below would invalidate a
        // reference to the front element.
        const std::string verb = args.front();
        args.erase(args.begin());
        if (verb == "list")
            return List();
        if (verb == "show")
            return ShowFilter();
        if (verb == "activate" || verb == "deactivate")
            return SetActive(verb == "activate");
        if (verb == "move")
            return Move();
        if (verb == "delete")
            return Delete();
        if (verb == "export")
            return Export();
        if (verb == "import")
            return Import();
        if (verb == "test")
            return Test();
        // Any verb not matched above is a usage error that quotes the verb back.
        return context_.Fail(ExitUsage,
                             "unknown filter command \"" + verb + "\" (see filter --help)");
    }

private:
    // Store failures carry Latin-1 text and end as ExitFailed, unlike the usage errors, which are
    // reported directly with ExitUsage.
    int Failed(const std::string& message) { return context_.Fail(ExitFailed, Show(message)); }

    // A filter number of the list (from 1) as a position (from 0).
    std::optional<int32_t> Position(const std::string& text, std::size_t count) {
        // Accepts only 1 to count. With 4 filters, "4" gives position 3, while "0", "5" or "x"
        // fail with the message naming the list size of 4. The error is reported here, so callers
        // only pick the exit code.
        const auto number = ParseInt(text);
        if (!number || *number < 1 || static_cast<std::size_t>(*number) > count) {
            context_.Fail(ExitUsage, "no content filter \"" + text + "\" (the list has " +
                                         std::to_string(count) + ")");
            return std::nullopt;
        }
        return static_cast<int32_t>(*number - 1);
    }

    // The one filter number the command takes, with the record there now.
    struct Target {
        // 0-based index into the list loaded by OneTarget.
        int32_t position = 0;
        // A copy of the entry at that position as loaded. It is passed to the store's change calls
        // along with the position.
        TContentFilterRecord record;
    };
    // Expects exactly 1 + extra operands with the filter number first, so move passes extra = 1
    // for its direction. The list is loaded fresh on each call. On failure, code receives the exit
    // code: the store failure, or ExitUsage when Position has already printed the message.
    std::optional<Target> OneTarget(int& code, std::size_t extra = 0) {
        auto& args = context_.args;
        if (args.size() != 1 + extra) {
            code = context_.Fail(ExitUsage, "expected a filter number (see filter --help)");
            return std::nullopt;
        }
        auto list = store_.LoadList();
        if (!list) {
            code = Failed(list.message());
            return std::nullopt;
        }
        const auto position = Position(args.front(), list->size());
        if (!position) {
            // Position already printed the message; only the exit code is left to set.
            code = ExitUsage;
            return std::nullopt;
        }
        return Target{*position, (*list)[static_cast<std::size_t>(*position)]};
    }

    // --json is taken first, so any other leftover argument is a usage error. Plain output is
    // "number<TAB>active<TAB>title", for example "2\t0\tSpam", and the number is the one Position
    // accepts. JSON separates elements with ", " before each one after the first.
    int List() {
        const bool json = context_.TakeFlag("--json");
        if (!context_.args.empty())
            return context_.Fail(ExitUsage, "filter list takes only --json");
        auto list = store_.LoadList();
        if (!list)
            return Failed(list.message());
        auto& o = context_.out;
        if (json)
            o << "[";
        for (std::size_t i = 0; i < list->size(); ++i) {
            const TContentFilterRecord& r = (*list)[i];
            if (json)
                o << (i ? ", " : "") << "{\"number\": " << i + 1
                  << ", \"active\": " << (r.Active() ? "true" : "false")
                  << ", \"title\": " << JsonString(Show(r.Title())) << "}";
            else
                o << i + 1 << '\t' << (r.Active() ? 1 : 0) << '\t' << Show(r.Title()) << '\n';
        }
        if (json)
            o << "]\n";
        return ExitSuccess;
    }

    // Prints the record's fields, then the description built from its conditions and action data.
    // Each file is read only when the record names one; otherwise an empty condition list or
    // default action data is described. A read failure returns after the header lines have already
    // been printed.
    int ShowFilter() {
        int code = ExitSuccess;
        auto target = OneTarget(code);
        if (!target)
            return code;
        TContentFilterRecord& r = target->record;
        auto& o = context_.out;
        o << "title\t" << Show(r.Title()) << '\n'
          << "active\t" << (r.Active() ? 1 : 0) << '\n'
          << "conditions file\t" << Show(r.ConditionsFile()) << '\n'
          << "action data file\t" << Show(r.HasActionData() ? r.ActionDataFile() : "") << '\n';
        std::vector<TContentCondition> conditions;
        if (!r.ConditionsFile().empty()) {
            auto read = store_.ReadConditions(r.ConditionsFile());
            if (!read)
                return Failed(read.message());
            conditions = std::move(*read);
        }
        // Stays default-constructed when the record has no action data or no action data file.
        TContentActionData actions;
        if (r.HasActionData() && !r.ActionDataFile().empty()) {
            auto block = store_.ReadActionData(r.ActionDataFile());
            if (!block)
                return Failed(block.message());
            actions = *block;
        }
        for (const ContentLine& line : Describe(r, actions, conditions, false).lines)
            o << Show(PlainLine(line)) << '\n';
        return ExitSuccess;
    }

    // A single handler serves both activate and deactivate; the requested state travels to the
    // store with the position and the loaded record.
    int SetActive(bool active) {
        int code = ExitSuccess;
        auto target = OneTarget(code);
        if (!target)
            return code;
        if (Status done = store_.SetActive(target->position, active, &target->record); !done)
            return Failed(done.message());
        return ExitSuccess;
    }

    // OneTarget is called with one extra operand, so args holds exactly the number and the
    // direction, and back() is the direction. "up" passes -1 (towards position 0, earlier in the
    // order) and "down" passes +1. What happens at either end of the list is left to the store.
    int Move() {
        int code = ExitSuccess;
        auto target = OneTarget(code, 1);
        if (!target)
            return code;
        const std::string direction = context_.args.back();
        if (direction != "up" && direction != "down")
            return context_.Fail(ExitUsage, "filter move takes up or down");
        if (Status done =
                store_.Move(target->position, direction == "up" ? -1 : 1, &target->record);
            !done)
            return Failed(done.message());
        return ExitSuccess;
    }

    // After a successful delete, the store's notes go to stderr as warnings, and the exit code
    // stays success.
    int Delete() {
        int code = ExitSuccess;
        auto target = OneTarget(code);
        if (!target)
            return code;
        if (Status done = store_.Delete(target->position, &target->record); !done)
            return Failed(done.message());
        for (const std::string& note : store_.Notes())
            context_.err << "kestrova-admin: warning: " << Show(note) << '\n';
        return ExitSuccess;
    }

    // The first operand is the output file and the rest are filter numbers. Numbers keep their
    // given order and are not deduplicated: "export out.xml 3 1" exports positions {2, 0}. Any bad
    // number stops before anything is written, and the file is replaced only after the whole
    // document has been built.
    int Export() {
        auto& args = context_.args;
        if (args.empty())
            return context_.Fail(ExitUsage, "filter export needs FILE.xml");
        const std::string file = args.front();
        auto list = store_.LoadList();
        if (!list)
            return Failed(list.message());
        std::vector<int32_t> positions;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto position = Position(args[i], list->size());
            if (!position)
                return ExitUsage;
            positions.push_back(*position);
        }
        // Only the file was given, so every filter is exported in list order.
        if (args.size() == 1)
            for (std::size_t i = 0; i < list->size(); ++i)
                positions.push_back(static_cast<int32_t>(i));
        auto filters = CollectFilters(store_, positions);
        if (!filters)
            return Failed(filters.message());
        auto document = WriteFilterDocument(*filters);
        if (!document)
            return Failed(document.message());
        if (!WriteFileReplacing(file, *document))
            return context_.Fail(ExitFailed, "cannot write " + file);
        context_.out << "exported " << filters->size() << " content filter(s) to " << file << '\n';
        return ExitSuccess;
    }

    // Everything after the first "--only" is a title. A title before it, or "--only" with no
    // title, is a usage error. Titles are compared with the store's Latin-1 titles, so they are
    // converted first.
    int Import() {
        auto& args = context_.args;
        if (args.empty())
            return context_.Fail(ExitUsage, "filter import needs FILE.xml");
        const std::string file = args.front();
        // "--only" takes every title after it, as its usage line reads
        // ("--only A B"); "--only A --only B" says the same.
        std::vector<std::string> only;
        bool titles = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--only") {
                titles = true;
                continue;
            }
            if (!titles)
                return context_.Fail(ExitUsage, "filter import takes FILE.xml [--only TITLE...]");
            const auto title = Utf8ToLatin1(args[i]);
            if (!title)
                return context_.Fail(ExitUsage, "a title takes Latin-1 characters only");
            only.push_back(*title);
        }
        if (titles && only.empty())
            return context_.Fail(ExitUsage, "filter import takes FILE.xml [--only TITLE...]");
        // The file is read up to the XML size limit; a larger or unreadable file is an operation
        // failure.
        const auto bytes = ReadFileBytes(file, XmlMaxFileBytes);
        if (!bytes)
            return context_.Fail(ExitFailed, "cannot read " + file);
        std::vector<ExchangedFilter> filters = ReadFilterDocument(*bytes);
        // Nothing is imported when the document yields no filter.
        if (filters.empty())
            return context_.Fail(ExitFailed, file + " holds no content filter");
        // Chosen filters follow the order of the --only titles. Every filter with a matching title
        // is taken, so a title shared by two filters brings both, and a title repeated on the
        // command line brings its filters twice. One unmatched title fails the whole import before
        // the store is touched.
        if (!only.empty()) {
            std::vector<ExchangedFilter> chosen;
            for (const std::string& title : only) {
                bool found = false;
                for (const ExchangedFilter& filter : filters)
                    if (filter.record.Title() == title) {
                        chosen.push_back(filter);
                        found = true;
                    }
                if (!found)
                    return context_.Fail(ExitUsage,
                                         file + " holds no filter titled \"" + Show(title) + "\"");
            }
            filters = std::move(chosen);
        }
        if (Status done = ImportFilters(store_, filters); !done)
            return Failed(done.message());
        context_.out << "imported " << filters.size() << " content filter(s)\n";
        return ExitSuccess;
    }

    // Options are read as pairs from the operand after the file: "m.eml --sender a@x --recipient
    // b@y" sets sender at i = 1 and adds a recipient at i = 3. A trailing option without a value
    // is a usage error. --recipient accumulates, while the other options keep their last value.
    int Test() {
        auto& args = context_.args;
        if (args.empty())
            return context_.Fail(ExitUsage, "filter test needs MESSAGE.eml");
        const std::string file = args.front();
        ContentTestEnvelope envelope;
        for (std::size_t i = 1; i < args.size(); i += 2) {
            if (i + 1 >= args.size())
                return context_.Fail(ExitUsage, args[i] + " needs a value");
            const auto value = Utf8ToLatin1(args[i + 1]);
            if (!value)
                return context_.Fail(ExitUsage, args[i] + " takes Latin-1 characters only");
            if (args[i] == "--sender")
                envelope.sender = *value;
            else if (args[i] == "--recipient")
                envelope.recipients.push_back(*value);
            else if (args[i] == "--remote-ip")
                envelope.remoteIp = *value;
            else if (args[i] == "--remote-host")
                envelope.remoteHost = *value;
            else
                return context_.Fail(ExitUsage,
                                     "unknown option \"" + args[i] + "\" of filter test");
        }
        // The message is read up to 64 << 20 bytes, which is 64 MiB.
        const auto bytes = ReadFileBytes(file, 64u << 20);
        if (!bytes)
            return context_.Fail(ExitFailed, "cannot read " + file);
        // These are the context's installation and store, not store_. They answer the domain and
        // account questions the bench asks.
        Installation& installation = *context_.installation;
        StoreAccess& store = *context_.store;
        // The domain table tells local addresses from remote ones.
        if (const Status loaded = store.LoadSettingsRecord(); !loaded)
            return Failed(loaded.message());
        // The domain table is refreshed only after the settings record has loaded; either failure
        // stops the test before the bench runs.
        if (const Status current = store.RefreshDomainTable(); !current)
            return Failed(current.message());
        ContentTestDirectory directory;
        // Both lambdas capture by reference. This is valid because the bench runs and finishes
        // within this function. An empty domain never counts as local.
        directory.isLocalDomain = [&installation](std::string_view domain) {
            return !domain.empty() && installation.Domains().IsLocalDomain(domain);
        };
        // The answer has three states: nullopt when the lookup itself failed, otherwise whether an
        // account was found.
        directory.accountExists = [&store](std::string_view address) -> std::optional<bool> {
            auto found = store.FindAccount(address);
            if (!found)
                return std::nullopt;
            return found->has_value();
        };
        ContentTestBench bench(store_, directory);
        // The message is parsed from the raw bytes, and the bench runs it against the filters of
        // store_ with the given envelope.
        auto outcome = bench.Run(ContentTestMessage::Parse(*bytes), envelope);
        if (!outcome)
            return Failed(outcome.message());
        context_.out << Show(BenchReport(*outcome));
        return ExitSuccess;
    }

    CliContext& context_;
    // Always constructed, but used only when files_ points to it.
    LocalConfigFiles local_;
    // Engaged only for a remote context with a file link, inside the constructor's initialiser of
    // files_.
    std::optional<remote::RemoteConfigFiles> remoteFiles_;
    // Points into local_ or remoteFiles_, so it must be declared after both.
    ConfigFileAccess* files_;
    // The single store every handler uses, rooted at the installation's config directory.
    ContentFilterStore store_;
};

} // namespace

// The FilterCommand is built and run for this one call, and its exit code is returned.
int RunFilterCommand(CliContext& context) {
    return FilterCommand(context).Run();
}

} // namespace kestrova::cli
