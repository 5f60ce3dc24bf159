#include "cli/StoreCommands.h"

#include "store/database/DatabaseConversion.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "store/settings/SettingsFields.h"
#include "support/Strings.h"

#include <iostream>
#include <map>
#include <ostream>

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
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != name)
            continue;
        if (std::next(it) == args.end())
            return false;
        value = *std::next(it);
        args.erase(it, std::next(it, 2));
        return true;
    }
    return true;
}

} // namespace

int RunStoreCommand(CliContext& context) {
    if (context.args.empty() || context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << kHelp;
        return context.args.empty() ? ExitUsage : ExitSuccess;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    const bool yes = context.TakeFlag("--yes");
    const bool convertNow = context.TakeFlag("--convert");
    std::optional<std::string> connection;
    std::optional<std::string> target;
    if (!TakeValue(context.args, "--connection", connection))
        return context.Fail(ExitUsage, "--connection needs a connection text");
    if (!TakeValue(context.args, "--to", target))
        return context.Fail(ExitUsage, "--to needs database or files");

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
    if (convertNow && task != DatabaseTask::CreateTables)
        return context.Fail(ExitUsage, "--convert belongs to store create-tables");
    if (!context.args.empty())
        return context.Fail(ExitUsage, "unexpected argument \"" + context.args.front() + "\"");

    Installation installation(context.installDir);
    LocalStore store(installation);
    if (const Status loaded = store.LoadSettingsRecord(); !loaded)
        return context.Fail(ExitFailed, loaded.message());
    std::string text = installation.Settings().Text(SettingsText::ConnectionEdit);
    if (connection) {
        const auto latin1 = Utf8ToLatin1(*connection);
        if (!latin1)
            return context.Fail(ExitUsage, "the connection text takes Latin-1 characters only");
        if (latin1->size() > 255)
            return context.Fail(ExitUsage, "the connection text is longer than 255 characters");
        text = *latin1;
    }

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
    const DatabaseTaskResult result = RunDatabaseTask(installation, task, text, ask);
    if (result.cancelled)
        return context.Fail(ExitFailed, "not confirmed; nothing was changed");
    if (!result.ok) {
        std::string message = Latin1ToUtf8(result.message);
        if (!result.detail.empty())
            message += " (" + Latin1ToUtf8(result.detail) + ")";
        return context.Fail(ExitFailed, message);
    }
    context.out << result.message << '\n';
    if (task == DatabaseTask::CreateTables && !convertNow && installation.Domains().Count() > 0)
        context.out << "The domains and accounts of the files can be copied into the database "
                       "with: store convert --to database\n";
    return ExitSuccess;
}

} // namespace kestrova::cli
