// File > "&Open File..." and Help > "&Readme..." / "Release &Notes..." open
// real files of this machine in the text editor, which saves them back; the
// antivirus settings' "Antivirus Plug-in Settings..." calls a real plug-in
// library built by the tests.

#include "ConsoleFixture.h"
#include "TestSupport.h"
#include "console/accounts/TEditForm.h"
#include "console/services/ConsoleActions.h"
#include "console/policies/TAntivirusSettingForm.h"
#include "platform/AntivirusPlugin.h"
#include "support/PathForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <stdlib.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class ConsoleTextFilesTest : public test::ConsoleFixture {
protected:
    void TearDown() override { qunsetenv("KESTROVA_MANUAL_DIR"); }

    // The editor window the last command opened.
    static TEditForm* LastEditor(TConfigForm& window) {
        const auto editors = window.findChildren<TEditForm*>();
        return editors.isEmpty() ? nullptr : editors.back();
    }
    static std::string Host(const QString& path) { return path.toStdString(); }
};

TEST_F(ConsoleTextFilesTest, OpenFileEditsTheChosenFileOfThisMachine) {
    auto window = Start();
    QAction* open = window->Actions().Get(Command::OpenFile);
    ASSERT_TRUE(open->isEnabled());
    EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    // A file outside the installation, with a blank in its name.
    const QString file = Scratch(QStringLiteral("notes dir/my notes.txt"));
    fs::create_directories(fs::path(Host(file)).parent_path());
    std::FILE* f = std::fopen(Host(file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first line\r\n", f);
    std::fclose(f);

    test::ModalDriver cancel([](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        dialog->reject();
        return true;
    });
    open->trigger();
    EXPECT_TRUE(cancel.Done());
    EXPECT_EQ(LastEditor(*window), nullptr); // Cancel opens nothing

    test::ModalDriver choose([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || dialog->objectName() != QStringLiteral("OpenDialog"))
            return false;
        // The name typed into the dialog's file name box, as an administrator
        // does; choosing it in the list would wait for the directory scan the
        // dialog runs on another thread.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->setText(file);
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        return true;
    });
    open->trigger();
    ASSERT_TRUE(choose.Done());
    TEditForm* editor = LastEditor(*window);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->Text().startsWith(QStringLiteral("first line")))
        << editor->Text().toStdString();
    editor->SetText(QStringLiteral("changed\n"));
    ASSERT_TRUE(editor->Save());
    const std::string saved = test::ReadAll(Host(file));
    EXPECT_NE(saved.find("changed"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("first line"), std::string::npos);
}

TEST_F(ConsoleTextFilesTest, ReadmeAndReleaseNotesOfTheProgramDirectory) {
    // Installed beside the program (here: the manual's directory).
    const QString installed = Scratch(QStringLiteral("help"));
    fs::create_directories(Host(installed));
    {
        std::FILE* f = std::fopen((Host(installed) + "/readme.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("the installed readme\r\n", f);
        std::fclose(f);
    }
    qputenv("KESTROVA_MANUAL_DIR", installed.toLocal8Bit());
    auto window = Start();
    ConsoleActions& actions = window->Actions();
    ASSERT_TRUE(actions.Get(Command::Readme)->isEnabled());
    ASSERT_TRUE(actions.Get(Command::ReleaseNotes)->isEnabled());

    // The program directory has none: the installed one opens.
    actions.Get(Command::Readme)->trigger();
    TEditForm* readme = LastEditor(*window);
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(ToHostPath(readme->FileName()), Host(installed) + "/readme.txt");
    EXPECT_TRUE(readme->Text().startsWith(QStringLiteral("the installed readme")));
    readme->close();

    // The program directory's own copy comes first.
    {
        std::FILE* f = std::fopen((ProgramDir() + "readme.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this installation's readme\r\n", f);
        std::fclose(f);
    }
    actions.Get(Command::Readme)->trigger();
    readme = LastEditor(*window);
    ASSERT_NE(readme, nullptr);
    EXPECT_TRUE(readme->Text().startsWith(QStringLiteral("this installation's readme")));
    readme->close();

    // Neither has release notes: the editor opens the program directory's
    // file empty, and a save creates it there.
    actions.Get(Command::ReleaseNotes)->trigger();
    TEditForm* notes = LastEditor(*window);
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->Text().isEmpty());
    notes->SetText(QStringLiteral("local notes\n"));
    ASSERT_TRUE(notes->Save());
    EXPECT_NE(test::ReadAll(ProgramDir() + "releasenotes.txt").find("local notes"),
              std::string::npos);
}

TEST_F(ConsoleTextFilesTest, ThePluginButtonCallsTheInstalledPlugin) {
    const std::string record = Host(Scratch(QStringLiteral("calls.txt")));
    ::setenv("KESTROVA_PLUGIN_RECORD", record.c_str(), 1);
    const std::string library =
        Host(Scratch(QStringLiteral("bin/"))) + platform::kAntivirusPluginLibrary;
    platform::AntivirusPlugin plugin(library);
    const auto form = [&] {
        AntivirusSettingFormContext context;
        context.plugin = &plugin;
        return std::make_unique<TAntivirusSettingForm>(std::move(context));
    };
    const auto button = [](TAntivirusSettingForm& f) {
        return f.findChild<QPushButton*>(QStringLiteral("PluginButton"));
    };

    // Not installed: the button says so and stays disabled.
    auto without = form();
    without->SetValues({}, false, {}, false);
    EXPECT_FALSE(button(*without)->isEnabled());
    EXPECT_TRUE(button(*without)->statusTip().contains(QStringLiteral("no plug-in is installed")));

    fs::create_directories(fs::path(library).parent_path());
    fs::copy_file(KESTROVA_TEST_AVPLUGIN, library);
    fs::permissions(library, fs::perms(0755));
    for (const bool engine : {false, true}) {
        auto with = form();
        with->SetValues({}, engine, {}, false);
        ASSERT_TRUE(button(*with)->isEnabled());
        button(*with)->click();
    }
    EXPECT_EQ(test::ReadAll(record), "PopUp\nConfigPlug\n");
    ::unsetenv("KESTROVA_PLUGIN_RECORD");
}

} // namespace
} // namespace kestrova
