/*
 * Runs the store command, which hands one account-database task to RunDatabaseTask.
 * RunStoreCommand turns the verb and options into a DatabaseTask, builds its own Installation and
 * LocalStore from the context's install directory, and takes the connection text from the settings
 * or from --connection. It passes RunDatabaseTask two callbacks. The question callback answers
 * from --convert, --yes or a line on standard input. The progress callback draws a ProgressLine
 * and installs InterruptCancels on its first call. The shared interrupted flag links the signal
 * handler to the progress callback, whose false return asks the running task to stop.
 */
#include "cli/StoreCommands.h"

#include "store/database/DatabaseConversion.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/Strings.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <ostream>
#include <unistd.h>

namespace kestrova::cli {

namespace {

constexpr const char* kHelp =
    "usage: kestrova-admin [--install DIR] store TASK [--yes] [--connection TEXT]\n"
    "\n"
    "The account database of the database storage mode (account storage type 2):\n"
    "  test-connection               check that the database answers\n"
    "  create-tables [--convert]     create the tables; --convert then copies the\n"
    "                                domains and accounts of the files into them\n"
    "  create-indexes                create the indexes of the lookups\n"
    "  drop-tables                   remove the tables and everything in them\n"
    "  drop-indexes                  remove the indexes\n"
    "  convert --to database|files   copy every domain and account from the files to\n"
    "                                an empty database, or from the database to the\n"
    "                                files (replacing each domain's users.cfg)\n"
    "\n"
    "Each task but the test asks \"Are you sure?\" on the terminal unless --yes is\n"
    "given. The connection text is the settings' ConnectionEdit (\"DSN;username;\n"
    "password\", or an ODBC driver connection string) unless --connection names one.\n";

// Takes "--name VALUE" from the arguments; false when the value is missing.
bool TakeValue(std::vector<std::string>& args, const std::string& name,
               std::optional<std::string>& value) {
    // Only the first occurrence is taken. With {"--to", "files", "x"}, value becomes "files" and
    // args become {"x"}. A missing option returns true with value left empty, and false means the
    // name came last with nothing after it.
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != name)
            continue;
        if (std::next(it) == args.end())
            return false;
        value = *std::next(it);
        // The name and its value are erased together; `it` is no longer valid afterwards, which is
        // why the function returns at once.
        args.erase(it, std::next(it, 2));
        return true;
    }
    return true;
}

// Ctrl-C during a conversion asks it to stop: it rolls back and the command
// fails, instead of the process dying in the middle of the transaction.
std::atomic<bool> interrupted{false};

// The handler only sets the atomic flag; the conversion sees it on its next progress call.
extern "C" void OnInterrupt(int) {
    interrupted = true;
}

// SIGINT and SIGTERM cancel the conversion while it runs.
class InterruptCancels {
public:
    InterruptCancels() {
        // The flag is reset on construction, so a signal from an earlier run cannot cancel this
        // one.
        interrupted = false;
        struct sigaction action {};
        // sa_flags stay zero from the value-initialised struct, and no signals are blocked while
        // the handler runs.
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &savedInt_);
        ::sigaction(SIGTERM, &action, &savedTerm_);
    }
    // The handlers in place before construction come back, so a signal after the task takes its
    // usual course again.
    ~InterruptCancels() {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGTERM, &savedTerm_, nullptr);
    }
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

// A progress line on a terminal ("Converting: 1200 of 100000 accounts (1%)"),
// redrawn at most a few times a second; nothing when stderr is not one.
class ProgressLine {
public:
    // Whether fd 2 is a terminal is asked once, at construction.
    explicit ProgressLine(std::ostream& err) : err_(err), terminal_(::isatty(2) == 1) {}
    ~ProgressLine() {
        // The line is drawn with carriage returns and no newline, so it is ended here and later
        // output starts on a line of its own.
        if (shown_)
            err_ << '\n' << std::flush;
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Returns false once a signal has arrived, which tells the task to stop. When stderr is not a
    // terminal nothing is drawn, but the interruption is still reported.
    bool operator()(int64_t done, int64_t total) {
        if (!terminal_)
            return !interrupted;
        const auto now = std::chrono::steady_clock::now();
        // A redraw happens on the first call, on the last one (done == total) or after 200 ms. For
        // example, 1200 of 100000 shows "(1%)" because the integer division truncates.
        if (!shown_ || done == total || now - last_ >= std::chrono::milliseconds(200)) {
            last_ = now;
            shown_ = true;
            err_ << "\rConverting: " << done << " of " << total << " accounts";
            // A total of zero gets no percentage, so there is no division by it.
            if (total > 0)
                err_ << " (" << done * 100 / total << "%)";
            err_ << std::flush;
        }
        return !interrupted;
    }

private:
    std::ostream& err_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace

int RunStoreCommand(CliContext& context) {
    // Help, or no task at all, goes to context.Usage with this command's text.
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kHelp);
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    // Flags and valued options are taken from anywhere after the verb, and each one is checked
    // against the task later.
    const bool yes = context.TakeFlag("--yes");
    const bool convertNow = context.TakeFlag("--convert");
    std::optional<std::string> connection;
    std::optional<std::string> target;
    if (!TakeValue(context.args, "--connection", connection))
        return context.Fail(ExitUsage, "--connection needs a connection text");
    if (!TakeValue(context.args, "--to", target))
        return context.Fail(ExitUsage, "--to needs database or files");

    // These tasks need nothing beyond the connection. convert is handled apart because --to
    // chooses which of its two tasks runs.
    static const std::map<std::string, DatabaseTask> kTasks = {
        {"test-connection", DatabaseTask::TestConnection},
        {"create-tables", DatabaseTask::CreateTables},
        {"create-indexes", DatabaseTask::CreateIndexes},
        {"drop-tables", DatabaseTask::DropTables},
        {"drop-indexes", DatabaseTask::DropIndexes},
    };
    DatabaseTask task;
    if (verb == "convert") {
        if (!target)
            return context.Fail(ExitUsage, "store convert needs --to database or --to files");
        if (*target == "database")
            task = DatabaseTask::ConvertToDatabase;
        else if (*target == "files")
            task = DatabaseTask::ConvertToFiles;
        else
            return context.Fail(ExitUsage, "--to takes database or files, not \"" + *target + "\"");
    } else if (const auto it = kTasks.find(verb); it != kTasks.end()) {
        task = it->second;
        if (target)
            return context.Fail(ExitUsage, "--to belongs to store convert");
    } else {
        return context.Fail(ExitUsage, "unknown store command \"" + verb + "\" (see store --help)");
    }
    // --convert is refused on every task but create-tables, where it answers the convert-now
    // question.
    if (convertNow && task != DatabaseTask::CreateTables)
        return context.Fail(ExitUsage, "--convert belongs to store create-tables");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "unexpected argument \"" + context.args.front() + "\"");

    // The command loads its own local Installation and LocalStore from installDir instead of using
    // the context's store, carrying over the context's write setting.
    Installation installation(context.installDir);
    installation.SetWrites(context.writes);
    LocalStore store(installation);
    if (const Status loaded = store.LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, loaded.message());
    // The settings' ConnectionEdit is the default connection, replaced only when --connection was
    // given.
    std::string text = installation.Settings().Text(SettingsText::ConnectionEdit);
    if (connection) {
        const auto latin1 = Utf8ToLatin1(*connection);
        if (!latin1)
            return context.Fail(ExitUsage, "the connection text takes Latin-1 characters only");
        // The 255-character limit is counted on the Latin-1 text after conversion.
        if (latin1->size() > 255)
            return context.Fail(ExitUsage, "the connection text is longer than 255 characters");
        text = *latin1;
    }

    // The convert-now question is answered by --convert alone, even with --yes. Every other
    // question is answered yes by --yes, or else asked on the error stream. End of input counts as
    // no, and only "y" or "yes" count as yes, after trimming and ignoring case.
    const DatabaseQuestion ask = [&](std::string_view question) {
        if (question == ConvertNowQuestion)
            return convertNow;
        if (yes)
            return true;
        context.err << question << " [y/N] " << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer))
            return false;
        answer = LowerCase(Trim(answer));
        return answer == "y" || answer == "yes";
    };
    DatabaseTaskResult result;
    {
        // Drawn on the terminal that is fd 2 itself: its carriage returns
        // are the line's own, not text from outside, so they bypass the
        // escaping of context.err.
        ProgressLine line(std::cerr);
        // The handlers are held in an optional so that they are installed lazily, on the first
        // progress call, and removed when this block ends.
        std::optional<InterruptCancels> cancels;
        const DatabaseProgress progress = [&](int64_t done, int64_t total) {
            // The handlers are set once the questions are answered, so that
            // Ctrl-C at a prompt still ends the program.
            if (!cancels)
                cancels.emplace();
            return line(done, total);
        };
        // This block scope destroys the progress line and the handlers before the result is
        // printed: the progress line ends with its newline, and Ctrl-C works normally again.
        result = RunDatabaseTask(installation, task, text, ask, progress);
    }
    // A cancelled task with no message of its own means a question was answered no.
    if (result.cancelled)
        return context.Fail(ExitFailed, result.message.empty()
                                            ? std::string("not confirmed; nothing was changed")
                                            : Latin1ToUtf8(result.message));
    if (!result.ok) {
        std::string message = Latin1ToUtf8(result.message);
        if (!result.detail.empty())
            message += " (" + Latin1ToUtf8(result.detail) + ")";
        return context.Fail(ExitFailed, message);
    }
    context.out << result.message << '\n';
    // This hint is printed only when tables were created without --convert while the files still
    // hold domains.
    if (task == DatabaseTask::CreateTables && !convertNow && installation.Domains().Count() > 0)
        context.out << "The domains and accounts of the files can be copied into the database "
                       "with: store convert --to database\n";
    return ExitSuccess;
}

} // namespace kestrova::cli
