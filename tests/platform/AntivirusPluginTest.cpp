// The antivirus plug-in: a real library (built by the tests) loaded on first
// use, its two exports chosen by the engine's availability, and the cases
// in which nothing is called.

#include "platform/AntivirusPlugin.h"

#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = AntivirusPlugin::Outcome;

class AntivirusPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        record_ = dir_.File("calls.txt");
        ::setenv("KESTROVA_PLUGIN_RECORD", record_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("KESTROVA_PLUGIN_RECORD"); }

    // Installs a copy of `library` under the plug-in's name in a folder of
    // its own (every copy is a new file, so the loader sees a new library).
    std::string Install(const std::string& folder, const char* library,
                        fs::perms perms = fs::perms(0755)) {
        const std::string target = dir_.File(folder + "/" + kAntivirusPluginLibrary);
        fs::copy_file(library, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, perms);
        return target;
    }
    std::string Calls() const { return test::ReadAll(record_); }

    test::ScratchDir dir_;
    std::string record_;
};

TEST_F(AntivirusPluginTest, CallsTheExportOfTheEngineState) {
    AntivirusPlugin plugin(Install("both", KESTROVA_TEST_AVPLUGIN));
    EXPECT_FALSE(plugin.Loaded()); // nothing happens before the first use
    EXPECT_EQ(plugin.ShowSettings(true), Outcome::Called);
    EXPECT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.ShowSettings(false), Outcome::Called);
    EXPECT_EQ(Calls(), "ConfigPlug\nPopUp\n");
}

TEST_F(AntivirusPluginTest, MissingExportCallsNothing) {
    AntivirusPlugin plugin(Install("popup-only", KESTROVA_TEST_AVPLUGIN_POPUP));
    EXPECT_EQ(plugin.ShowSettings(true), Outcome::NoExport);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(plugin.ShowSettings(false), Outcome::Called);
    EXPECT_EQ(Calls(), "PopUp\n");
}

TEST_F(AntivirusPluginTest, MissingOrRefusedLibraryCallsNothing) {
    // Missing, then installed: the next use finds it.
    const std::string later = dir_.File("later/") + kAntivirusPluginLibrary;
    AntivirusPlugin plugin(later);
    EXPECT_EQ(plugin.ShowSettings(false), Outcome::NoLibrary);
    EXPECT_NE(plugin.Problem().find("not installed"), std::string::npos);
    Install("later", KESTROVA_TEST_AVPLUGIN);
    EXPECT_EQ(plugin.ShowSettings(false), Outcome::Called);
    EXPECT_EQ(Calls(), "PopUp\n");

    // A file others may replace, a directory, and a file that is no library.
    AntivirusPlugin writable(Install("writable", KESTROVA_TEST_AVPLUGIN, fs::perms(0775)));
    EXPECT_EQ(writable.ShowSettings(true), Outcome::NoLibrary);
    EXPECT_NE(writable.Problem().find("writable"), std::string::npos);
    fs::create_directories(dir_.File("folder/") + kAntivirusPluginLibrary);
    AntivirusPlugin folder(dir_.File("folder/") + kAntivirusPluginLibrary);
    EXPECT_EQ(folder.ShowSettings(true), Outcome::NoLibrary);
    // A FIFO in its place neither stalls nor loads.
    const std::string fifo = dir_.File("fifo/") + kAntivirusPluginLibrary;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    AntivirusPlugin pipe(fifo);
    EXPECT_EQ(pipe.ShowSettings(true), Outcome::NoLibrary);
    AntivirusPlugin text(dir_.Write(std::string("text/") + kAntivirusPluginLibrary, "not code"));
    fs::permissions(text.FileName(), fs::perms(0644));
    EXPECT_EQ(text.ShowSettings(true), Outcome::NoLibrary);
    EXPECT_FALSE(text.Problem().empty());
    EXPECT_EQ(Calls(), "PopUp\n");
}

} // namespace
} // namespace kestrova::platform
