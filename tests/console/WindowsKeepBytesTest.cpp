// Every window that edits a file or record of the installation, checked the
// same way whatever it edits: with a fixture in which its fields hold values
// other than their defaults (Latin-1 beyond ASCII where the file takes text),
//   - open, OK       -> every file of the installation as it was, byte for byte;
//   - open, Cancel   -> the same;
//   - one control changed, OK -> exactly the named bytes change.
// The installation is compared whole, file by file, by this test's own walk.
// The same runs against the installation a real kestrova-controld serves.

#include "ConsoleFixture.h"
#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "console/dialogs/ProxyButton.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/main/ConsoleActions.h"
#include "console/policies/PolicyButtons.h"
#include "console/settingsdialogs/SettingsDialogButtons.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>

namespace kestrova {
namespace {

namespace fs = std::filesystem;
namespace O = SettingsOffset;

// Every file below `root` with its bytes (a link as its target).
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (relative.rfind("run/", 0) == 0 || relative == "run")
            continue; // the services' channels, not files the windows edit
        // The change journal is compared too: an OK that changes no byte
        // journals nothing.
        // What the services (a Control service among them) log as they work.
        if (relative.rfind("logs/", 0) == 0)
            continue;
        if (it->is_symlink())
            tree[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// The files that differ, each with where its bytes first differ.
std::string Differences(const Tree& expected, const Tree& actual) {
    std::string out;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            out += name + ": gone\n";
            continue;
        }
        if (found->second == bytes)
            continue;
        std::size_t at = 0;
        while (at < bytes.size() && at < found->second.size() && bytes[at] == found->second[at])
            ++at;
        const auto near = [at](const std::string& text) {
            std::string shown;
            for (const char c : text.substr(at, 12))
                shown += c >= ' ' && c < 127
                             ? std::string(1, c)
                             : "\\x" + std::to_string(static_cast<unsigned char>(c));
            return shown;
        };
        out += name + ": differs at byte " + std::to_string(at) + " (size " +
               std::to_string(bytes.size()) + " -> " + std::to_string(found->second.size()) +
               ", \"" + near(bytes) + "\" -> \"" + near(found->second) + "\")\n";
    }
    for (const auto& [name, bytes] : actual)
        if (!expected.count(name))
            out += name + ": new (" + std::to_string(bytes.size()) + " bytes)\n";
    return out;
}

// The tree without the change journal, whose entry a change adds.
Tree WithoutJournal(Tree tree) {
    std::erase_if(tree,
                  [](const auto& file) { return file.first.rfind("config/history/", 0) == 0; });
    return tree;
}

void Replace(Tree& tree, const std::string& file, const std::string& from, const std::string& to) {
    std::string& bytes = tree[file];
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    bytes.replace(at, from.size(), to);
}

template <class T> T* Find(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Latin-1 bytes of a text written in UTF-8 here.
std::string L1(const char* utf8) {
    return QString::fromUtf8(utf8).toLatin1().toStdString();
}

// One window: the button that opens it, the fixture it edits, and one
// control to change with the bytes that change then. `cannotKeep` says why
// a window cannot keep the bytes of its file by its nature.
struct WindowCase {
    const char* window;
    const char* button;
    std::vector<std::pair<std::string, std::string>> files; // below the program directory
    std::function<void(QDialog&)> change;
    std::function<void(Tree&)> changed;
    const char* cannotKeep = nullptr;
};

std::vector<WindowCase> Cases() {
    return {
        {"TAntiSpamForm",
         "GlobalAntiBut",
         {{"config/filter.dat", "2\r\n0:S~foo\r\n3:B$#!=" + L1("Grüße") + "\r\n1:S~bar\r\n"}},
         [](QDialog& d) {
             auto* list = Find<QTreeWidget>(d, "FilterList");
             list->setCurrentItem(list->topLevelItem(3));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
             Find<QLineEdit>(d, "StringEdit")->setText(QStringLiteral("baz"));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
         },
         [](Tree& t) {
             Replace(t, "config/filter.dat", "1:S~bar", "1:S~baz");
         }},
        {"TSpamEngineForm",
         "SpamEngineButton",
         {{"Spam/spam.dat",
           "AddSubjectString=[" + L1("Müll") + "]\r\nWordStopList=Free;Money\r\nFutureKey=7\r\n"}},
         [](QDialog& d) { Find<QLineEdit>(d, "SubjectEdit")->setText(QStringLiteral("[Spam]")); },
         [](Tree& t) {
             Replace(t, "Spam/spam.dat", "AddSubjectString=[" + L1("Müll") + "]",
                     "AddSubjectString=[Spam]");
         }},
        {"TProxyForm",
         "ProxySettings",
         {{"config/proxy.cfg",
           "Active=1\r\nLogging=1\r\nLogging_Path=" + L1("C:\\Protokoll\\Größe") +
               "\r\nParent_Proxy=up.example.net:3128\r\n"
               "Filter_File=pf.dat\r\nTunnel_Filter_File=ptf.dat\r\n"
               "Authenticate=1\r\nUsers=ann:1;bob:2\r\nDayLogging=1\r\nDeleteLogs=14\r\n"
               "CommonLog=1\r\nAntivirus=0\r\nAntivirusSize=4096\r\n"
               "AntivirusPercentage=40\r\nAntivirusBypass=.gif;.jpg\r\n"}},
         [](QDialog& d) { Find<QLineEdit>(d, "DeleteLogsEdit")->setText(QStringLiteral("21")); },
         [](Tree& t) {
             Replace(t, "config/proxy.cfg", "DeleteLogs=14", "DeleteLogs=21");
         }},
        {"TTaskScheduleForm",
         "TasksButton",
         {{"config/taskschedule.dat", "/bin/first|a" + std::string(380, ' ') + ",0,\r\n/bin/" +
                                          L1("zweite") + "|b " + L1("Köln") +
                                          std::string(374, ' ') + ",1,\r\n"}},
         {},
         {}},
        {"TRemoteServerForm",
         "ServerWatchdogButton",
         {{"config/remoteservers.dat",
           "mx.example.net:25,,,EHLO x,^250\r\nweb:80,5,me@x.test,,^HTTP/1\\.[01] 200,x\r\n"},
          {"config/remoteservers.cfg", std::string(546, '\0')}},
         {},
         {}},
        {"TServiceForm", "ServiceSettingsButton", {}, {}, {}},
        {"TOtherOptionsForm", "OtherOptionsButton", {}, {}, {}},
        {"TDirectoriesForm", "DirectoriesButton", {}, {}, {}},
        {"TFirewallForm", "FireWall", {}, {}, {}},
        {"TAutoArchiveForm", "AutoArchiveButton", {}, {}, {}},
        {"TOtherConnForm", "OtherScheduleButton", {}, {}, {}},
        {"TAntivirusSettingForm", "VirusButton", {}, {}, {}},
        {"TETRNForm", "ETRNButton", {}, {}, {}},
        {"TODBCForm", "LogODBCButton", {}, {}, {}},
        // The schedule blocks: no item (every byte 0).
        {"TScheduleForm",
         "GlobalSchedule",
         {{"config/schedule.cfg", std::string(284, '\0')}},
         {},
         {}},
        {"TBackupForm",
         "DoBackupButton",
         {{"config/backup.cfg",
           [] {
               const std::string name = L1("D:\\Sicherung\\kopie-\"yyyymmdd\"-ü.mcb");
               std::string bytes(540, '\0');
               bytes[0] = static_cast<char>(name.size());
               bytes.replace(1, name.size(), name);
               return bytes;
           }()}},
         [](QDialog& d) {
             Find<QLineEdit>(d, "BackupFileEdit")->setText(QStringLiteral("D:\\b.mcb"));
         },
         [](Tree& t) {
             std::string& bytes = t["config/backup.cfg"];
             const std::string name = "D:\\b.mcb";
             // The length byte and the new text; the old text's tail stays.
             bytes[0] = static_cast<char>(name.size());
             bytes.replace(1, name.size(), name);
         }},
        {"THeaderFooterForm",
         "HeaderFooterButton",
         {{"config/tags.dat", L1("kopf.txt\r\nfuß.txt\r\nfirst\r\nsecond\r\n5\r\n")}},
         {},
         {}},
    };
}

class WindowsKeepBytesTest : public test::ConsoleFixture {
protected:
    // The settings record with values other than the defaults in the fields
    // the record windows show, text beyond ASCII among them.
    void WriteFixtureSettings() {
        WriteSettings([](TServerSettings& s) {
            s.SetText(SettingsText::HostNameEdit, L1("mail.müller.example"));
            s.SetText(SettingsText::DNSEdit, "192.0.2.53;198.51.100.53");
            s.SetText(SettingsText::ConnectionEdit, "kestrova;ann;geheim");
            s.SetU8(O::DialUpConnection, 0);
            s.SetI32(O::DisconnectTime, 2700);
        });
    }

    // Installs one runner on every group of buttons; `step` gets the first
    // window opened, nested windows are cancelled.
    void Drive(TConfigForm& window, std::function<int(QDialog&)> step) {
        depth_ = 0;
        auto runner = [this, step](QDialog& dialog) {
            ++opened_;
            if (depth_++ > 0) {
                --depth_;
                return int(QDialog::Rejected);
            }
            // Shown as exec() shows it: some windows load what they show then.
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
            dialog.show();
            const int result = step(dialog);
            dialog.hide();
            --depth_;
            return result;
        };
        window.Policies().SetDialogRunner(runner);
        window.Schedules().SetDialogRunner(runner);
        window.SettingsDialogs().SetDialogRunner(runner);
        if (auto* proxy = window.findChild<ProxyButton*>(QStringLiteral("ProxyButton")))
            proxy->SetDialogRunner(
                [runner](QDialog& dialog) mutable { return runner(dialog) == QDialog::Accepted; });
    }
    void Click(TConfigForm& window, const char* button) {
        auto* b = window.findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->setEnabled(true); // whatever the page's check boxes say
        opened_ = 0;
        b->click();
        EXPECT_GE(opened_, 1) << button << " opened no window";
    }
    // OK as its button does: the window's own checks, then its writes; the
    // settings it changed are applied as the main window's Apply does.
    static int Confirm(QDialog& dialog) {
        dialog.setResult(QDialog::Rejected);
        dialog.done(QDialog::Accepted);
        return dialog.result();
    }

    // Runs the three checks of every case on the installation at `root`.
    void CheckEveryWindow(TConfigForm& window, const std::string& root) {
        for (const WindowCase& c : Cases()) {
            SCOPED_TRACE(c.window);
            const auto fixture = [&] {
                for (const auto& [file, bytes] : c.files) {
                    fs::create_directories(fs::path(root + file).parent_path());
                    ASSERT_TRUE(WriteFileReplacing(root + file, bytes)) << file;
                }
            };
            for (const bool ok : {true, false}) {
                SCOPED_TRACE(ok ? "OK" : "Cancel");
                fixture();
                const Tree before = Snapshot(root);
                Drive(window, [&](QDialog& dialog) {
                    EXPECT_EQ(dialog.objectName(), QString::fromLatin1(c.window));
                    if (ok)
                        return Confirm(dialog);
                    dialog.done(QDialog::Rejected);
                    return int(QDialog::Rejected);
                });
                Click(window, c.button);
                if (ok)
                    window.OKButtonClick(); // Apply, in case the window changed the settings
                const std::string differences = Differences(before, Snapshot(root));
                if (c.cannotKeep && ok)
                    EXPECT_FALSE(differences.empty()) << "now keeps its bytes: " << c.cannotKeep;
                else
                    EXPECT_EQ(differences, "");
            }
            if (!c.change)
                continue;
            fixture();
            const Tree before = Snapshot(root);
            Drive(window, [&](QDialog& dialog) {
                c.change(dialog);
                return Confirm(dialog);
            });
            Click(window, c.button);
            window.OKButtonClick();
            Tree expected = WithoutJournal(before);
            c.changed(expected);
            EXPECT_EQ(Differences(expected, WithoutJournal(Snapshot(root))), "")
                << "after one change";
        }
    }

    int depth_ = 0;
    int opened_ = 0;
};

TEST_F(WindowsKeepBytesTest, LocalWindowsKeepWhatTheyDoNotChange) {
    WriteFixtureSettings();
    auto window = Start();
    CheckEveryWindow(*window, ProgramDir());
}

TEST_F(WindowsKeepBytesTest, RemoteWindowsKeepWhatTheyDoNotChange) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    WriteFixtureSettings();
    auto window = Start();
    const int port = daemon.Port();
    test::ModalDriver driver([&](QWidget* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("HostEdit"))
            ->setEditText(QStringLiteral("127.0.0.1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
        dialog->findChild<QLineEdit*>(QStringLiteral("AdminEdit"))
            ->setText(QString::fromLatin1(test::kDemoAdmin));
        dialog->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))
            ->setText(QString::fromLatin1(test::kDemoAdminPassword));
        dialog->findChild<QPushButton*>(QStringLiteral("ConnectButton"))->click();
        return true;
    });
    window->Actions().Get(Command::Connect)->trigger();
    ASSERT_TRUE(window->RemoteMode());
    const std::string root = served.back() == '/' ? served : served + "/";
    CheckEveryWindow(*window, root);
}

} // namespace
} // namespace kestrova
