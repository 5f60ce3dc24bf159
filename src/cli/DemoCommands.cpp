#include "cli/DemoCommands.h"

#include "store/Installation.h"
#include "store/SettingsFile.h"
#include "support/FileSystem.h"
#include "support/PathForm.h"

#include <filesystem>
#include <ostream>

namespace kestrova::cli {

namespace {

constexpr const char* kDemoHostName = "mail.kestrova-demo.test";

int Create(CliContext& context) {
    if (context.args.size() != 1)
        return context.Fail(ExitUsage, "demo create needs exactly one DIR");
    std::error_code ec;
    const std::string dir = std::filesystem::absolute(context.args.front(), ec).string();
    if (ec)
        return context.Fail(ExitUsage, "cannot use \"" + context.args.front() + "\" as a directory");
    Installation installation(dir);
    const InstallPaths& paths = installation.Paths();
    if (PathExists(paths.ConfigFile("settings.cfg")))
        return context.Fail(ExitFailed, ToHostPath(paths.ConfigDir) +
                                            "settings.cfg already exists; not overwriting an installation");
    TServerSettings& settings = installation.Settings();
    settings.SetHostName(kDemoHostName);
    // The record is written as the console leaves it after a load, so that the
    // first change made by any tool alters nothing but that change.
    LoadSettingsBytes(installation, ScrambledSettingsBytes(installation));
    for (const std::string& sub : {paths.ConfigDir, settings.Text(SettingsOffset::TemporaryDirectory, 255),
                                   settings.Text(SettingsOffset::MailDirectory, 255),
                                   settings.Text(SettingsOffset::LogsDirectory, 255)}) {
        if (!ForceDirectories(sub))
            return context.Fail(ExitFailed, "cannot create " + ToHostPath(sub));
    }
    if (!SaveSettingsFile(installation))
        return context.Fail(ExitFailed, "cannot write " + ToHostPath(paths.ConfigDir) + "settings.cfg");
    context.out << "Demo installation created in " << ToHostPath(paths.ProgramDir) << '\n';
    return ExitSuccess;
}

} // namespace

int RunDemoCommand(CliContext& context) {
    if (context.args.empty() || context.TakeFlag("--help") || context.TakeFlag("-h")) {
        context.out << "usage: kestrova-admin demo create DIR\n"
                       "Creates a demo installation in DIR: the program directory layout and a\n"
                       "settings.cfg with a demo host name.\n";
        return context.args.empty() ? ExitUsage : ExitSuccess;
    }
    const std::string verb = context.args.front();
    context.args.erase(context.args.begin());
    if (verb == "create")
        return Create(context);
    return context.Fail(ExitUsage, "unknown demo command \"" + verb + "\"");
}

} // namespace kestrova::cli
