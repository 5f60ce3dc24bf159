// kestrova-admin: the store operations of the console from the command line.

#include "cli/AccountCommands.h"
#include "cli/CliContext.h"
#include "cli/DemoCommands.h"
#include "cli/DomainCommands.h"
#include "cli/SettingsCommands.h"
#include "cli/StoreCommands.h"

#include <filesystem>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "usage: kestrova-admin [--install DIR] COMMAND [ARGS]\n"
    "\n"
    "  --install DIR   the program directory of the installation (default: the\n"
    "                  current directory); its configuration is DIR/config/ unless\n"
    "                  DIR/path.cfg names another\n"
    "\n"
    "commands:\n"
    "  settings list [--json]        every settings field: name, offset, type, value\n"
    "  settings get NAME...          the values of the named fields, one per line\n"
    "  settings set NAME=VALUE...    change settings (all of them or none)\n"
    "  summary                       the installation's directories and main settings\n"
    "  domain list [--json]          the domains: index, name, bindings, description\n"
    "  domain show NAME [--json]     a domain's bindings and settings\n"
    "  domain add NAME [FIELD=VALUE...]\n"
    "                                add a domain (with settings)\n"
    "  domain rename OLD NEW         rename a domain and its directory\n"
    "  domain delete NAME [--delete-mail]\n"
    "                                delete a domain and its files\n"
    "  domain primary NAME           make a domain the primary domain\n"
    "  domain bind NAME LIST         set a domain's virtual IP bindings (a;b;...)\n"
    "  domain set NAME FIELD=VALUE...\n"
    "                                change a domain's settings (all or none)\n"
    "  account list DOMAIN [--skip N] [--count N] [--json]\n"
    "                                a domain's accounts: position, kind, alias, ...\n"
    "  account show ADDRESS [--json] every field of the account an address reaches\n"
    "  account add DOMAIN KIND FIELD=VALUE...\n"
    "                                add an account (user, mailing-list, ...)\n"
    "  account set ADDRESS FIELD=VALUE...\n"
    "                                change an account (all or none)\n"
    "  account delete ADDRESS        delete an account and its own files\n"
    "  account count [DOMAIN]        the number of user accounts\n"
    "  account auth LOGIN            check a login (password on standard input)\n"
    "  account import DOMAIN FILE.csv\n"
    "                                add accounts from CSV (all rows checked first)\n"
    "  account export DOMAIN         a domain's accounts as CSV\n"
    "  remote-account list|show|add|set|delete\n"
    "                                the accounts that collect mail from other servers\n"
    "  store test-connection|create-tables|create-indexes|drop-tables|drop-indexes\n"
    "  store convert --to database|files\n"
    "                                the account database (asks unless --yes)\n"
    "  demo create DIR               create a demo installation in DIR\n"
    "\n"
    "Each command takes --help. Exit codes: 0 success, 1 the operation failed,\n"
    "2 a usage or input error.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace kestrova::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string installDir = std::filesystem::current_path().string();
    while (!args.empty() && args.front().starts_with("-")) {
        const std::string option = args.front();
        args.erase(args.begin());
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return ExitSuccess;
        }
        if (option == "--install") {
            if (args.empty()) {
                std::cerr << "kestrova-admin: --install needs a directory\n";
                return ExitUsage;
            }
            installDir = std::filesystem::absolute(args.front()).string();
            args.erase(args.begin());
            continue;
        }
        std::cerr << "kestrova-admin: unknown option \"" << option << "\"\n" << kUsage;
        return ExitUsage;
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return ExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    CliContext context{installDir, args, std::cout, std::cerr};
    try {
        if (command == "settings")
            return RunSettingsCommand(context);
        if (command == "summary")
            return RunSummaryCommand(context);
        if (command == "domain")
            return RunDomainCommand(context);
        if (command == "account")
            return RunAccountCommand(context);
        if (command == "remote-account")
            return RunRemoteAccountCommand(context);
        if (command == "store")
            return RunStoreCommand(context);
        if (command == "demo")
            return RunDemoCommand(context);
    } catch (const std::exception& e) {
        return context.Fail(ExitFailed, e.what());
    }
    return context.Fail(ExitUsage, "unknown command \"" + command + "\" (see --help)");
}
