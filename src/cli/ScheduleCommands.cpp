/*
 * Implements the admin tool's schedule, tasks, watchdog, etrn and backup schedule commands. Each
 * entry function strips --help, --json and the row-numbering flag, takes its verb from the first
 * argument and dispatches on it. Editing verbs open a Session and take the installation's writer
 * lock before reading. They change an in-memory copy and write it back only at the end, to the
 * files or, for etrn, the settings record, so any refusal on the way leaves the stored data
 * untouched. FIELD=VALUE arguments pass through ParseAssignments and schedule texts through
 * ApplyScheduleItems. The act-now verbs send a service message and touch no file.
 */
#include "cli/ScheduleCommands.h"

#include "cli/Json.h"
#include "cli/ServiceCommands.h"
#include "monitor/services/ServiceChannels.h"
#include "monitor/services/ServiceMonitor.h"
#include "monitor/services/ServiceTable.h"
#include "policy/schedule/EtrnList.h"
#include "policy/schedule/RemoteServerWatchdog.h"
#include "policy/schedule/ScheduleFiles.h"
#include "policy/schedule/ScheduleItemSyntax.h"
#include "policy/schedule/TaskSchedule.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/link/CommUnit.h"
#include "store/install/Installation.h"
#include "store/install/StoreAccess.h"
#include "store/settings/ServerSettings.h"
#include "support/DirectoryLock.h"
#include "support/Strings.h"

#include <functional>
#include <map>
#include <optional>
#include <ostream>

namespace kestrova::cli {

namespace {

// Passed to context.Usage when --help is given or the arguments are too few; the verbs it lists
// are the ones Schedule dispatches.
constexpr const char* kScheduleUsage =
    "usage: kestrova-admin [--install DIR] schedule show global|etrn [--json]\n"
    "       kestrova-admin [--install DIR] schedule set global|etrn FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] schedule add global|etrn ITEM\n"
    "       kestrova-admin [--install DIR] schedule delete global|etrn N\n"
    "\n"
    "The global delivery schedule (schedule.cfg) and the ETRN/ATRN schedule\n"
    "(etrnsch.cfg). show prints ForceDial and one line per item (position N and\n"
    "its text). FIELD is ForceDial (0 or 1) or Schedule (the items' texts joined\n"
    "by \";\", empty for none). An ITEM reads as show prints it:\n"
    "  \"Once At 06:00 [Mon, Tue]\"   \"Every 20 Minutes Between: 06:00 - 18:00\"\n"
    "  \"Every 2 Hours [Sat, Sun]\"   \"Disabled\"\n"
    "without a day list an item applies on every day; at most 7 items.\n"
    "\n"
    "Rows count from 1; --zero-based numbers them from 0 as earlier versions\n"
    "did (for this release only, with a warning).\n";

constexpr const char* kTasksUsage =
    "usage: kestrova-admin [--install DIR] tasks list [--json]\n"
    "       kestrova-admin [--install DIR] tasks add FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] tasks set N FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] tasks delete N\n"
    "       kestrova-admin [--install DIR] tasks run N\n"
    "\n"
    "The programs the server starts on a schedule (taskschedule.dat); N is the\n"
    "position list shows. FIELD is Application, Parameters, Schedule (items as\n"
    "for `schedule`, joined by \";\"), SendEmail (0 or 1), From, To, Subject, and\n"
    "Text or MessageFile for the message's body. Application and Parameters\n"
    "cannot hold \",\" or \"|\". run asks the Control service to run task N at\n"
    "once (as the console's \"Run Now\"); the service starts only programs its\n"
    "task allow-list names, and says so when it refuses (exit status 1).\n"
    "\n"
    "Rows count from 1; --zero-based numbers them from 0 as earlier versions\n"
    "did (for this release only, with a warning).\n";

constexpr const char* kWatchdogUsage =
    "usage: kestrova-admin [--install DIR] watchdog show [--json]\n"
    "       kestrova-admin [--install DIR] watchdog set FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] watchdog list [--json]\n"
    "       kestrova-admin [--install DIR] watchdog add FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] watchdog change N FIELD=VALUE...\n"
    "       kestrova-admin [--install DIR] watchdog delete N\n"
    "       kestrova-admin [--install DIR] watchdog check\n"
    "\n"
    "The remote-server watchdog. show/set: its settings (remoteservers.cfg):\n"
    "Active, DownTime (minutes), ReportEmail, NotifyAgain, Schedule (items as for\n"
    "`schedule`, joined by \";\"). list/add/change/delete: the watched servers\n"
    "(remoteservers.dat) with the fields Server, Port (default 80), DownTime and\n"
    "ReportTo (empty: the defaults of the settings), SendString and ResultRegEx.\n"
    "check asks the Control service to check every watched server at once (as\n"
    "the console's \"Check Now\").\n"
    "\n"
    "Rows count from 1; --zero-based numbers them from 0 as earlier versions\n"
    "did (for this release only, with a warning).\n";

constexpr const char* kBackupScheduleUsage =
    "usage: kestrova-admin [--install DIR] backup schedule show [--json]\n"
    "       kestrova-admin [--install DIR] backup schedule set FIELD=VALUE...\n"
    "\n"
    "The automatic backup's settings (backup.cfg): FileName, the archive the\n"
    "server writes (a date pattern between double quotes is replaced when it\n"
    "runs), Schedule (items as for `schedule`, joined by \";\") and ForceDial.\n"
    "Whether it runs at all is the setting BackupActiveBox.\n";

constexpr const char* kEtrnUsage =
    "usage: kestrova-admin [--install DIR] etrn list [--json]\n"
    "       kestrova-admin [--install DIR] etrn add Hostname=HOST Parameters=TEXT [ATRN=1]\n"
    "       kestrova-admin [--install DIR] etrn delete N\n"
    "       kestrova-admin [--install DIR] etrn proceed\n"
    "\n"
    "The servers asked to send the mail they queue for this one (ETRN, or ATRN\n"
    "with ATRN=1), kept with the settings: at most 16, a host name of at most 63\n"
    "characters and parameters of at most 62. N is the position list shows. The\n"
    "schedule of the requests is `schedule ... etrn`; proceed asks the SMTP\n"
    "service to send them now (as the console's \"Proceed Now\").\n"
    "\n"
    "Rows count from 1; --zero-based numbers them from 0 as earlier versions\n"
    "did (for this release only, with a warning).\n";

// The services the act-now commands ask, and what they ask: the reload
// message with what to do as its first parameter.
constexpr int kSmtpService = static_cast<int>(monitor::ServiceIndex::Smtp);
constexpr int kControlService = static_cast<int>(monitor::ServiceIndex::Control);
constexpr int32_t kActNowMessage = monitor::ServiceMessage::Reload;

using Assignments = std::vector<std::pair<std::string, std::string>>;

// The files of the administered installation and its paths; edits of local
// files hold the installation's writer lock from the read to the write.
class Session {
public:
    // Local access is always built, and files_ starts at &local_. When the context is remote and
    // supplies files, a RemoteConfigFiles is placed in the optional and files_ is repointed to it.
    explicit Session(CliContext& context) : context_(context), local_(context.writes) {
        if (context.remote && context.files)
            files_ = &remote_.emplace(*context.files);
    }
    // Commands reach files only through this, so the same code edits either the local installation
    // or a remote one.
    ConfigFileAccess& Files() { return *files_; }
    const InstallPaths& Paths() const { return context_.installation->Paths(); }
    // The lock lives in lock_ and so lasts as long as the Session. Callers lock before reading,
    // which makes read, edit and write one locked span.
    int Lock() {
        if (const Status locked = LockForEdit(*files_, Paths(), lock_); !locked)
            return Fail(ExitFailed, locked.message());
        return ExitSuccess;
    }
    // Messages built from file contents are Latin-1; converting here keeps the tool's output in
    // UTF-8.
    int Fail(int code, const std::string& latin1) const {
        return context_.Fail(code, Latin1ToUtf8(latin1));
    }

private:
    CliContext& context_;
    LocalConfigFiles local_;
    // Engaged only for a remote context that supplies files; its address then replaces files_.
    std::optional<remote::RemoteConfigFiles> remote_;
    ConfigFileAccess* files_ = &local_;
    // Once taken, it is held until the Session is destroyed at the end of the command.
    DirectoryLock lock_;
};

// FIELD=VALUE arguments (values in Latin-1) checked against the known names.
std::optional<Assignments> ParseAssignments(CliContext& context,
                                            const std::vector<std::string>& args,
                                            std::initializer_list<const char*> known) {
    // Names match in any case. An argument without '=' is refused: find gives npos and substr
    // keeps the whole argument as the name. Repeated names are all kept in order, so a later one
    // overrides an earlier one when applied.
    Assignments out;
    for (const std::string& arg : args) {
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool isKnown = std::any_of(known.begin(), known.end(),
                                         [&](const char* k) { return SameText(name, k); });
        // Either failure lists the accepted names in the message, for example "ForceDial,
        // Schedule".
        if (equals == std::string::npos || !isKnown) {
            std::string names;
            for (const char* k : known)
                names += std::string(names.empty() ? "" : ", ") + k;
            context.Fail(ExitUsage,
                         "\"" + arg + "\" is not FIELD=VALUE with FIELD one of " + names);
            return std::nullopt;
        }
        // A value with characters outside Latin-1 is refused rather than altered.
        const auto value = Utf8ToLatin1(arg.substr(equals + 1));
        if (!value) {
            context.Fail(ExitUsage, "the value of " + name + " takes Latin-1 characters only");
            return std::nullopt;
        }
        // The spelling from known replaces the user's so appliers can compare with ==;
        // "forcedial=1" becomes ("ForceDial", "1").
        std::string canonical = name;
        for (const char* k : known) {
            if (SameText(name, k))
                canonical = k;
        }
        out.emplace_back(canonical, *value);
    }
    return out;
}

// Digits match exactly and words in any case. Anything else, including an empty value, gives
// nullopt, which callers report as a usage error.
std::optional<bool> Flag(std::string_view text) {
    if (text == "1" || SameText(text, "yes") || SameText(text, "on") || SameText(text, "true"))
        return true;
    if (text == "0" || SameText(text, "no") || SameText(text, "off") || SameText(text, "false"))
        return false;
    return std::nullopt;
}

// The items of a "Schedule=" value replace those of the block.
Status ApplyScheduleItems(std::string_view text, TScheduleBlock& block) {
    // Works on a copy: a bad item or a full block returns before block is assigned, so the old
    // items stay as they were.
    TScheduleBlock rebuilt = block;
    // Removing from the end keeps each index valid while the count shrinks; the block's other
    // state, such as ForceDial, stays as copied.
    while (rebuilt.ItemCount() > 0)
        (void)rebuilt.Remove(rebuilt.ItemCount() - 1);
    for (const std::string& itemText : SplitList(text, ';')) {
        auto item = ParseScheduleItemText(itemText);
        if (!item)
            return item.status();
        // Add refuses once the block is full (at most 7 items, per the usage), and the shared full
        // message is returned.
        if (!rebuilt.Add(*item))
            return Status::Failure(std::string(ScheduleFullMessage));
    }
    block = rebuilt;
    return Status::Ok();
}

// ForceDial= and Schedule= of a schedule block; false after a refusal.
int ApplyBlockField(Session& session, const std::string& name, const std::string& value,
                    TScheduleBlock& block) {
    // Names arrive in canonical spelling, so == is enough. Every name other than ForceDial is
    // applied as the Schedule list. The result is an exit code, ExitSuccess when applied.
    if (name == "ForceDial") {
        const auto on = Flag(value);
        if (!on)
            return session.Fail(ExitUsage, "ForceDial takes 0 or 1");
        block.SetForceDial(*on);
        return ExitSuccess;
    }
    if (const Status applied = ApplyScheduleItems(value, block); !applied)
        return session.Fail(ExitUsage, applied.message());
    return ExitSuccess;
}

// jsonHead is inserted right after the opening brace, so it must end in ", " to precede
// force_dial. In text form rows count from firstRow: with firstRow 1 the first item prints as 1.
void PrintBlock(std::ostream& o, const TScheduleBlock& block, bool json, int firstRow,
                const std::string& jsonHead = {}) {
    if (json) {
        o << "{" << jsonHead << "\"force_dial\": " << (block.ForceDial() ? "true" : "false")
          << ", \"schedule\": [";
        for (int i = 0; i < block.ItemCount(); ++i)
            o << (i ? ", " : "") << JsonString(ScheduleItemText(block.Item(i)));
        o << "]}\n";
        return;
    }
    o << "ForceDial\t" << (block.ForceDial() ? 1 : 0) << '\n';
    for (int i = 0; i < block.ItemCount(); ++i)
        o << i + firstRow << '\t' << ScheduleItemText(block.Item(i)) << '\n';
}

// ---------------------------------------------------------------------------
// schedule

int Schedule(CliContext& context) {
    // Both the verb and the schedule's name are needed, so fewer than two arguments shows the
    // usage.
    if (const bool help = context.TakeHelp(); help || context.args.size() < 2)
        return context.Usage(help, kScheduleUsage);
    const bool json = context.TakeFlag("--json");
    // Handles --zero-based; context.firstRow and RowIndex then follow the chosen numbering.
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    const auto file = ScheduleFileByName(context.args[1]);
    if (!file)
        return context.Fail(ExitUsage, "the schedule is \"global\" or \"etrn\", not \"" +
                                           context.args[1] + "\"");
    const std::vector<std::string> rest(context.args.begin() + 2, context.args.end());
    Session session(context);
    // Every verb other than show locks, an unknown one included; that one fails only after the
    // read.
    const bool writes = verb != "show";
    if (writes) {
        if (const int rc = session.Lock(); rc != ExitSuccess)
            return rc;
    }
    // Read after locking, so no other writer can change the file between this read and the write
    // below.
    auto block = ReadScheduleFile(session.Files(), session.Paths(), *file);
    if (!block)
        return session.Fail(ExitFailed, block.message());
    if (verb == "show") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "schedule show takes only the schedule's name");
        PrintBlock(context.out, *block, json, context.firstRow);
        return ExitSuccess;
    }
    if (verb == "set") {
        // Fields apply in the order given. An error in a later one returns before anything is
        // written.
        const auto fields = ParseAssignments(context, rest, {"ForceDial", "Schedule"});
        if (!fields)
            return ExitUsage;
        if (fields->empty())
            return context.Fail(ExitUsage, "schedule set needs FIELD=VALUE");
        for (const auto& [name, value] : *fields) {
            if (const int rc = ApplyBlockField(session, name, value, *block); rc != ExitSuccess)
                return rc;
        }
    } else if (verb == "add") {
        if (rest.size() != 1)
            return context.Fail(ExitUsage, "schedule add takes one ITEM");
        const auto text = Utf8ToLatin1(rest[0]);
        // A text that is not Latin-1 is parsed as the raw argument instead.
        auto item = ParseScheduleItemText(text.value_or(rest[0]));
        if (!item)
            return session.Fail(ExitUsage, item.message());
        if (!block.value().Add(*item))
            return context.Fail(ExitUsage, std::string(ScheduleFullMessage));
    } else if (verb == "delete") {
        // RowIndex maps N by the chosen numbering and is bounded by the item count; the index it
        // gives is zero-based. Any other number of arguments is refused, with the count in the
        // message.
        const auto at =
            rest.size() == 1 ? context.RowIndex(rest[0], block.value().ItemCount()) : std::nullopt;
        if (!at)
            return context.Fail(ExitUsage, "schedule delete takes the position N of an item "
                                           "(there are " +
                                               std::to_string(block.value().ItemCount()) + ")");
        (void)block.value().Remove(*at);
    } else {
        return context.Fail(ExitUsage,
                            "unknown schedule command \"" + verb + "\" (see schedule --help)");
    }
    // Reached only by set, add and delete; every failure above returns without writing.
    if (const Status written = WriteScheduleFile(session.Files(), session.Paths(), *file, *block);
        !written)
        return session.Fail(ExitFailed, written.message());
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// tasks

int ApplyTaskFields(Session& session, const Assignments& fields, TaskLine& task) {
    // The message is decoded once, so From, To, Subject and the body can be set independently and
    // encoded back together.
    TaskMessage message = TaskMessage::FromDescription(task.message);
    bool messageChanged = false;
    for (const auto& [name, value] : fields) {
        if (name == "Application") {
            task.program = Trim(value);
        } else if (name == "Parameters") {
            task.parameters = Trim(value);
        } else if (name == "Schedule") {
            if (const Status applied = ApplyScheduleItems(value, task.schedule); !applied)
                return session.Fail(ExitUsage, applied.message());
        } else if (name == "SendEmail") {
            const auto on = Flag(value);
            if (!on)
                return session.Fail(ExitUsage, "SendEmail takes 0 or 1");
            task.sendMessage = *on;
        } else {
            // Any remaining name is a message field: From, To, Subject, Text or MessageFile.
            messageChanged = true;
            if (name == "From")
                message.sender = value;
            else if (name == "To")
                message.recipient = value;
            else if (name == "Subject")
                message.subject = value;
            else {
                // Text and MessageFile share body; the last of them given decides whether body
                // names a file.
                message.bodyIsFile = name == "MessageFile";
                // A text given on one line keeps its line breaks as CR LF.
                std::string body;
                // A bare LF gets a CR before it, so "a\nb" becomes "a\r\nb", while "a\r\nb" stays
                // as it is.
                for (const char c : value) {
                    if (c == '\n' && (body.empty() || body.back() != '\r'))
                        body += '\r';
                    body += c;
                }
                message.body = body;
            }
        }
    }
    // An untouched message keeps its stored description unchanged.
    if (messageChanged)
        task.message = message.Description();
    // Check runs on the finished task, so its verdict covers fields set in any order. A refusal
    // returns before the caller changes the list.
    if (const Status checked = task.Check(); !checked)
        return session.Fail(ExitUsage, checked.message());
    return ExitSuccess;
}

// Each row is decoded with TaskLine::Parse. JSON shows every field and names the body message_file
// or text according to bodyIsFile. The text form shows only the position, program, parameters,
// schedule summary and SendEmail flag, separated by tabs.
void PrintTasks(std::ostream& o, const ScheduleListText& list, bool json, int firstRow) {
    const auto rows = list.Rows();
    if (json)
        o << "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TaskLine task = TaskLine::Parse(rows[i]);
        const TaskMessage m = TaskMessage::FromDescription(task.message);
        if (json) {
            o << (i ? ",\n " : "\n ") << "{\"position\": " << i + firstRow
              << ", \"application\": " << JsonString(Latin1ToUtf8(task.program))
              << ", \"parameters\": " << JsonString(Latin1ToUtf8(task.parameters))
              << ", \"schedule\": " << JsonString(Latin1ToUtf8(ScheduleSummary(task.schedule)))
              << ", \"send_email\": " << (task.sendMessage ? "true" : "false")
              << ", \"from\": " << JsonString(Latin1ToUtf8(m.sender))
              << ", \"to\": " << JsonString(Latin1ToUtf8(m.recipient))
              << ", \"subject\": " << JsonString(Latin1ToUtf8(m.subject)) << ", "
              << (m.bodyIsFile ? "\"message_file\": " : "\"text\": ")
              << JsonString(Latin1ToUtf8(m.body)) << "}";
            continue;
        }
        o << i + firstRow << '\t' << Latin1ToUtf8(task.program) << '\t' << Latin1ToUtf8(task.parameters)
          << '\t' << Latin1ToUtf8(ScheduleSummary(task.schedule)) << '\t'
          << (task.sendMessage ? 1 : 0) << '\n';
    }
    // An empty list prints "[]" on one line; otherwise the closing bracket goes on its own line.
    if (json)
        o << (rows.empty() ? "]\n" : "\n]\n");
}

// "tasks run N": the Control service's answer, a refusal told apart.
int RunTaskNow(CliContext& context, int row) {
    // A remote context needs its link; checking here keeps the LastFailure() call below from using
    // a null link.
    if (context.remote && !context.link)
        return context.Fail(ExitFailed, "no link to the Control service");
    // The control object is built from the local installation directory and its run directory; a
    // remote context passes its link as well.
    const monitor::ServiceControl control(
        context.installDir, monitor::ChannelPlace(monitor::RunDirectoryFor(context.installDir)));
    // row is zero-based; adding firstRow shows the number the user typed, so with rows from 1
    // index 0 reads "task 1".
    const std::string task = "task " + std::to_string(row + context.firstRow);
    // NoAnswer breaks out of the switch to the shared failure below.
    switch (monitor::RunTaskNow(context.remote ? context.link : nullptr, control, row)) {
    case monitor::RunTaskResult::Started:
        return ExitSuccess;
    case monitor::RunTaskResult::Refused:
        return context.Fail(ExitFailed,
                            "the Control service refused to run " + task +
                                ": its program is not on the service's task allow-list, or "
                                "a path it names lies outside the installation (the "
                                "service's log says which)");
    case monitor::RunTaskResult::NotStarted:
        return context.Fail(ExitFailed, task + " did not start (the Control service's log says why)");
    case monitor::RunTaskResult::NoAnswer:
        break;
    }
    // Remotely, the link's last failure explains the silence. Locally, no answer is reported as
    // the service not running.
    return context.Fail(ExitFailed, context.remote ? "the Control service did not answer: " +
                                                         context.link->LastFailure()
                                                   : std::string("KestrovaControl is not running"));
}

int Tasks(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kTasksUsage);
    const bool json = context.TakeFlag("--json");
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    std::vector<std::string> rest(context.args.begin() + 1, context.args.end());
    Session session(context);
    // list and run only read; run asks the service to act and changes no file.
    if (verb != "list" && verb != "run") {
        if (const int rc = session.Lock(); rc != ExitSuccess)
            return rc;
    }
    auto list = ReadTaskSchedule(session.Files(), session.Paths());
    if (!list)
        return session.Fail(ExitFailed, list.message());
    // The list is read only to bound N; the service runs the task itself.
    if (verb == "run") {
        const auto at =
            rest.size() == 1 ? context.RowIndex(rest[0], list.value().RowCount()) : std::nullopt;
        if (!at)
            return context.Fail(ExitUsage, "tasks run takes the position N of a task (there are " +
                                               std::to_string(list.value().RowCount()) + ")");
        return RunTaskNow(context, static_cast<int>(*at));
    }
    // Shared by add and set, so both accept the same names.
    const std::initializer_list<const char*> fields = {"Application", "Parameters", "Schedule",
                                                       "SendEmail",   "From",       "To",
                                                       "Subject",     "Text",       "MessageFile"};
    if (verb == "list") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "tasks list takes no arguments");
        PrintTasks(context.out, *list, json, context.firstRow);
        return ExitSuccess;
    }
    if (verb == "add") {
        const auto assignments = ParseAssignments(context, rest, fields);
        if (!assignments)
            return ExitUsage;
        if (assignments->empty())
            return context.Fail(ExitUsage, "tasks add needs FIELD=VALUE");
        TaskLine task;
        if (const int rc = ApplyTaskFields(session, *assignments, task); rc != ExitSuccess)
            return rc;
        // The new task is appended and becomes the last row.
        list.value().Append(task.Format());
    } else if (verb == "set" || verb == "delete") {
        // N is the first argument; for set the rest are assignments.
        const auto at = rest.empty() ? std::nullopt : context.RowIndex(rest[0], list.value().RowCount());
        if (!at)
            return context.Fail(ExitUsage, "tasks " + verb +
                                               " takes the position N of a task "
                                               "(there are " +
                                               std::to_string(list.value().RowCount()) + ")");
        // Safe because a non-empty at means rest had a first element.
        rest.erase(rest.begin());
        if (verb == "delete") {
            if (!rest.empty())
                return context.Fail(ExitUsage, "tasks delete takes only N");
            (void)list.value().Remove(*at);
        } else {
            // set may be given no assignments; the task is then parsed, checked and written back
            // in formatted form.
            const auto assignments = ParseAssignments(context, rest, fields);
            if (!assignments)
                return ExitUsage;
            // The stored row is parsed, so fields not named keep their values.
            TaskLine task = TaskLine::Parse(list.value().Rows()[static_cast<std::size_t>(*at)]);
            if (const int rc = ApplyTaskFields(session, *assignments, task); rc != ExitSuccess)
                return rc;
            (void)list.value().Replace(*at, task.Format());
        }
    } else {
        return context.Fail(ExitUsage, "unknown tasks command \"" + verb + "\" (see tasks --help)");
    }
    if (const Status written = WriteTaskSchedule(session.Files(), session.Paths(), *list); !written)
        return session.Fail(ExitFailed, written.message());
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// watchdog

int ApplyServerFields(Session& session, const Assignments& fields, WatchedServer& w) {
    // Values are trimmed. Only the six server names reach here, so the final else is ResultRegEx.
    for (const auto& [name, value] : fields) {
        const std::string v = Trim(value);
        if (name == "Server")
            w.server = v;
        else if (name == "Port")
            w.port = v;
        else if (name == "DownTime")
            w.downTime = v;
        else if (name == "ReportTo")
            w.reportTo = v;
        else if (name == "SendString")
            w.sendString = v;
        else
            w.resultRegEx = v;
    }
    // CheckComplete judges the entry as a whole, after all fields are set.
    if (const Status checked = w.CheckComplete(); !checked)
        return session.Fail(ExitUsage, checked.message());
    return ExitSuccess;
}

int Watchdog(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kWatchdogUsage);
    const bool json = context.TakeFlag("--json");
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    std::vector<std::string> rest(context.args.begin() + 1, context.args.end());
    // check needs no file or lock; it only sends the act-now message to the Control service.
    if (verb == "check") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "watchdog check takes no arguments");
        return SendServiceMessage(context, kControlService, kActNowMessage,
                                  monitor::ActNow::CheckWatchdog, 0);
    }
    Session session(context);
    // Reading verbs skip the lock. Every other verb, unknown ones included, locks before the reads
    // below.
    const bool reads = verb == "show" || verb == "list";
    if (!reads) {
        if (const int rc = session.Lock(); rc != ExitSuccess)
            return rc;
    }
    // Both files are read for every verb: list needs the settings' defaults, and every write
    // stores both.
    auto block = ReadRemoteServerBlock(session.Files(), session.Paths());
    if (!block)
        return session.Fail(ExitFailed, block.message());
    auto list = ReadRemoteServerList(session.Files(), session.Paths());
    if (!list)
        return session.Fail(ExitFailed, list.message());
    auto& o = context.out;
    // The argument check for show and list comes after both reads, so a read failure is reported
    // first.
    if (reads && !rest.empty())
        return context.Fail(ExitUsage, "watchdog " + verb + " takes no arguments");
    if (verb == "show") {
        const std::string email = Latin1ToUtf8(block.value().ReportEmail());
        if (json) {
            // The settings go in as jsonHead, so they share one object with force_dial and
            // schedule.
            PrintBlock(o, block.value().Schedule(), true, context.firstRow,
                       "\"active\": " + std::string(block.value().Active() ? "true" : "false") +
                           ", \"down_time\": " + std::to_string(block.value().DownTime()) +
                           ", \"report_email\": " + JsonString(email) + ", \"notify_again\": " +
                           (block.value().NotifyAgain() ? "true" : "false") + ", ");
            return ExitSuccess;
        }
        o << "Active\t" << (block.value().Active() ? 1 : 0) << "\nDownTime\t"
          << block.value().DownTime() << "\nReportEmail\t" << email << "\nNotifyAgain\t"
          << (block.value().NotifyAgain() ? 1 : 0) << "\nSchedule\t"
          << Latin1ToUtf8(ScheduleSummary(block.value().Schedule())) << '\n';
        return ExitSuccess;
    }
    if (verb == "list") {
        const auto rows = list.value().Rows();
        // A server with an empty DownTime or ReportTo shows the settings' values through
        // ShownDownTime and ShownReportTo.
        const std::string downDefault = std::to_string(block.value().DownTime());
        if (json)
            o << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const WatchedServer w = WatchedServer::Parse(rows[i]);
            const std::vector<std::pair<const char*, std::string>> values = {
                {"Server", w.server},
                {"Port", w.port},
                {"DownTime", w.ShownDownTime(downDefault)},
                {"ReportTo", w.ShownReportTo(block.value().ReportEmail())},
                {"SendString", w.sendString},
                {"ResultRegEx", w.resultRegEx}};
            // JSON rows open an object with the position; text rows start with it, followed by one
            // tab-separated column per value.
            o << (json ? (i ? ",\n {\"position\": " : "\n {\"position\": ") : "")
              << i + static_cast<std::size_t>(context.firstRow);
            for (const auto& [name, value] : values) {
                if (json)
                    o << ", " << JsonString(JsonKey(name)) << ": "
                      << (std::string_view(name) == "Port" || std::string_view(name) == "DownTime"
                              ? JsonNumberOrString(Latin1ToUtf8(value))
                              : JsonString(Latin1ToUtf8(value)));
                else
                    o << '\t' << Latin1ToUtf8(value);
            }
            o << (json ? "}" : "\n");
        }
        if (json)
            o << (rows.empty() ? "]\n" : "\n]\n");
        return ExitSuccess;
    }
    const std::initializer_list<const char*> serverFields = {
        "Server", "Port", "DownTime", "ReportTo", "SendString", "ResultRegEx"};
    if (verb == "set") {
        const auto fields = ParseAssignments(
            context, rest, {"Active", "DownTime", "ReportEmail", "NotifyAgain", "Schedule"});
        if (!fields)
            return ExitUsage;
        if (fields->empty())
            return context.Fail(ExitUsage, "watchdog set needs FIELD=VALUE");
        for (const auto& [name, value] : *fields) {
            // Active and NotifyAgain take the same flag forms; the ternary only picks which setter
            // runs.
            if (name == "Active" || name == "NotifyAgain") {
                const auto on = Flag(value);
                if (!on)
                    return context.Fail(ExitUsage, name + " takes 0 or 1");
                name == "Active" ? block.value().SetActive(*on) : block.value().SetNotifyAgain(*on);
            } else if (name == "DownTime") {
                const auto minutes = ParseInt(value);
                // Non-numeric or negative minutes are refused; zero is accepted.
                if (!minutes || *minutes < 0)
                    return context.Fail(ExitUsage, "DownTime takes a number of minutes");
                block.value().SetDownTime(*minutes);
            } else if (name == "ReportEmail") {
                // The length is counted after trimming, in Latin-1 bytes, and the trimmed text is
                // what gets stored.
                if (Trim(value).size() > RemoteServerReportCapacity)
                    return context.Fail(ExitUsage, "ReportEmail holds at most 255 characters");
                block.value().SetReportEmail(Trim(value));
            } else {
                // The schedule is edited on a copy and stored back only if ApplyBlockField
                // succeeds.
                TScheduleBlock schedule = block.value().Schedule();
                if (const int rc = ApplyBlockField(session, name, value, schedule);
                    rc != ExitSuccess)
                    return rc;
                block.value().SetSchedule(schedule);
            }
        }
    } else if (verb == "add") {
        const auto fields = ParseAssignments(context, rest, serverFields);
        if (!fields)
            return ExitUsage;
        // A fresh entry starts from WatchedServer's defaults; CheckComplete then decides whether
        // the given fields suffice.
        WatchedServer w;
        if (const int rc = ApplyServerFields(session, *fields, w); rc != ExitSuccess)
            return rc;
        list.value().Append(w.Format());
    } else if (verb == "change" || verb == "delete") {
        const auto at = rest.empty() ? std::nullopt : context.RowIndex(rest[0], list.value().RowCount());
        if (!at)
            return context.Fail(ExitUsage, "watchdog " + verb +
                                               " takes the position N of a server (there are " +
                                               std::to_string(list.value().RowCount()) + ")");
        rest.erase(rest.begin());
        if (verb == "delete") {
            if (!rest.empty())
                return context.Fail(ExitUsage, "watchdog delete takes only N");
            (void)list.value().Remove(*at);
        } else {
            const auto fields = ParseAssignments(context, rest, serverFields);
            if (!fields)
                return ExitUsage;
            // The stored row is parsed, so fields not named keep their values.
            WatchedServer w =
                WatchedServer::Parse(list.value().Rows()[static_cast<std::size_t>(*at)]);
            if (const int rc = ApplyServerFields(session, *fields, w); rc != ExitSuccess)
                return rc;
            (void)list.value().Replace(*at, w.Format());
        }
    } else {
        return context.Fail(ExitUsage,
                            "unknown watchdog command \"" + verb + "\" (see watchdog --help)");
    }
    // The console writes both files at every OK; so does the tool.
    if (const Status written =
            WriteRemoteServerWatchdog(session.Files(), session.Paths(), *block, *list);
        !written)
        return session.Fail(ExitFailed, written.message());
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// etrn

int Etrn(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kEtrnUsage);
    const bool json = context.TakeFlag("--json");
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    const std::vector<std::string> rest(context.args.begin() + 1, context.args.end());
    // proceed sends the SMTP service the act-now message and reads no settings.
    if (verb == "proceed") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "etrn proceed takes no arguments");
        return SendServiceMessage(context, kSmtpService, kActNowMessage,
                                  monitor::ActNow::ProceedQueue, 0);
    }
    Session session(context);
    if (verb != "list") {
        if (const int rc = session.Lock(); rc != ExitSuccess)
            return rc;
    }
    // Read under the lock, so only the entries change of what is stored.
    if (const Status loaded = context.store->LoadSettingsRecord(); !loaded)
        return session.Fail(ExitFailed, loaded.message());
    // The entries are copied out of the loaded record, edited, and written back into it before it
    // is stored.
    TServerSettings& settings = context.installation->Settings();
    std::vector<TETRNEntry> entries = ReadEtrnEntries(settings);
    if (verb == "list") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "etrn list takes no arguments");
        auto& o = context.out;
        if (json)
            o << "[";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TETRNEntry& e = entries[i];
            if (json)
                o << (i ? ",\n " : "\n ") << "{\"position\": " << i + static_cast<std::size_t>(context.firstRow)
                  << ", \"hostname\": " << JsonString(Latin1ToUtf8(e.Hostname()))
                  << ", \"parameters\": " << JsonString(Latin1ToUtf8(e.Parameters()))
                  << ", \"atrn\": " << (e.ATRN() ? "true" : "false") << "}";
            else
                o << i + static_cast<std::size_t>(context.firstRow) << '\t' << Latin1ToUtf8(e.Hostname()) << '\t' << Latin1ToUtf8(e.Parameters())
                  << '\t' << (e.ATRN() ? "Y" : "N") << '\n';
        }
        if (json)
            o << (entries.empty() ? "]\n" : "\n]\n");
        return ExitSuccess;
    }
    if (verb == "add") {
        const auto fields = ParseAssignments(context, rest, {"Hostname", "Parameters", "ATRN"});
        if (!fields)
            return ExitUsage;
        // ATRN keeps the entry's default unless it is given.
        TETRNEntry entry;
        std::string host;
        std::string parameters;
        for (const auto& [name, value] : *fields) {
            if (name == "Hostname") {
                host = Trim(value);
            } else if (name == "Parameters") {
                parameters = Trim(value);
            } else {
                const auto on = Flag(value);
                if (!on)
                    return context.Fail(ExitUsage, "ATRN takes 0 or 1");
                entry.SetATRN(*on);
            }
        }
        // Checked after trimming, so a value of blanks alone counts as missing.
        if (host.empty() || parameters.empty())
            return context.Fail(ExitUsage, "etrn add needs a Hostname and Parameters");
        // Lengths are counted in Latin-1 bytes, against the capacities the message names.
        if (host.size() > EtrnHostCapacity || parameters.size() > EtrnParamCapacity)
            return context.Fail(ExitUsage, "the Hostname holds at most 63 characters and the "
                                           "Parameters at most 62");
        // An add beyond EtrnMaxEntries is refused with the shared full message.
        if (entries.size() >= static_cast<std::size_t>(EtrnMaxEntries))
            return context.Fail(ExitUsage, std::string(ScheduleFullMessage));
        entry.SetHostname(host);
        entry.SetParameters(parameters);
        entries.push_back(entry);
    } else if (verb == "delete") {
        const auto at =
            rest.size() == 1 ? context.RowIndex(rest[0], static_cast<int>(entries.size())) : std::nullopt;
        if (!at)
            return context.Fail(ExitUsage, "etrn delete takes the position N of an entry (there "
                                           "are " +
                                               std::to_string(entries.size()) + ")");
        // at is zero-based and below entries.size(), since RowIndex was bounded by that size.
        entries.erase(entries.begin() + *at);
    } else {
        return context.Fail(ExitUsage, "unknown etrn command \"" + verb + "\" (see etrn --help)");
    }
    (void)WriteEtrnEntries(settings, entries);
    // Up to here the edit lives only in the in-memory settings; storing the record persists it.
    if (const Status saved = context.store->StoreSettingsRecord(); !saved)
        return session.Fail(ExitFailed, saved.message());
    return ExitSuccess;
}

// ---------------------------------------------------------------------------
// backup schedule

int BackupSchedule(CliContext& context) {
    if (const bool help = context.TakeHelp(); help || context.args.empty())
        return context.Usage(help, kBackupScheduleUsage);
    const bool json = context.TakeFlag("--json");
    context.TakeRowNumbering();
    const std::string verb = context.args[0];
    const std::vector<std::string> rest(context.args.begin() + 1, context.args.end());
    Session session(context);
    // Only set locks; show and unknown verbs read without it.
    if (verb == "set") {
        if (const int rc = session.Lock(); rc != ExitSuccess)
            return rc;
    }
    auto config = ReadBackupConfig(session.Files(), session.Paths());
    if (!config)
        return session.Fail(ExitFailed, config.message());
    // backup.cfg holds the schedule as raw bytes. They are decoded into a block here and encoded
    // back with ToBytes before writing.
    TScheduleBlock block = TScheduleBlock::FromExactBytes(config.value().ScheduleBytes());
    if (verb == "show") {
        if (!rest.empty())
            return context.Fail(ExitUsage, "backup schedule show takes no arguments");
        const std::string name = Latin1ToUtf8(config.value().FileName());
        if (json) {
            // file_name goes in as jsonHead, so it shares one object with force_dial and schedule.
            PrintBlock(context.out, block, true, context.firstRow,
                       "\"file_name\": " + JsonString(name) + ", ");
            return ExitSuccess;
        }
        context.out << "FileName\t" << name << '\n';
        PrintBlock(context.out, block, false, context.firstRow);
        return ExitSuccess;
    }
    if (verb != "set")
        return context.Fail(ExitUsage, "unknown backup schedule command \"" + verb +
                                           "\" (see backup schedule --help)");
    const auto fields = ParseAssignments(context, rest, {"FileName", "ForceDial", "Schedule"});
    if (!fields)
        return ExitUsage;
    if (fields->empty())
        return context.Fail(ExitUsage, "backup schedule set needs FIELD=VALUE");
    for (const auto& [name, value] : *fields) {
        if (name == "FileName") {
            // Unlike the other commands' fields, FileName is stored untrimmed; its length is the
            // Latin-1 byte count.
            if (value.size() > BackupFileNameCapacity)
                return context.Fail(ExitUsage, "FileName holds at most 255 characters");
            config.value().SetFileName(value);
        } else if (const int rc = ApplyBlockField(session, name, value, block); rc != ExitSuccess) {
            return rc;
        }
    }
    // The bytes are rebuilt from the block on every set, even when only FileName changed.
    config.value().SetScheduleBytes(block.ToBytes());
    if (const Status written = WriteBackupConfig(session.Files(), session.Paths(), *config);
        !written)
        return session.Fail(ExitFailed, written.message());
    return ExitSuccess;
}

} // namespace

// Each exported entry point forwards to its command's function in the unnamed namespace.
int RunScheduleCommand(CliContext& context) {
    return Schedule(context);
}

int RunTasksCommand(CliContext& context) {
    return Tasks(context);
}

int RunWatchdogCommand(CliContext& context) {
    return Watchdog(context);
}

int RunEtrnCommand(CliContext& context) {
    return Etrn(context);
}

int RunBackupScheduleCommand(CliContext& context) {
    return BackupSchedule(context);
}

} // namespace kestrova::cli
