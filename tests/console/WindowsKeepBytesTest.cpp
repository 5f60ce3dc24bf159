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
#include "console/accounts/AccountsSection.h"
#include "console/accounts/DomainPanel.h"
#include "console/accounts/MemberListPane.h"
#include "console/accounts/TEditForm.h"
#include "console/accounts/UserPanel.h"
#include "console/accounts/UserPanelBox.h"
#include "console/dialogs/ProxyButton.h"
#include "console/dialogs/ScheduleButtons.h"
#include "console/dialogs/TCatalogForm.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/filters/TContentFilterForm.h"
#include "console/filters/TContentFilterItemForm.h"
#include "console/policies/PolicyButtons.h"
#include "console/services/ConsoleActions.h"
#include "console/settings/SettingsPages.h"
#include "console/settingsdialogs/SettingsDialogButtons.h"
#include "console/tools/AccountTools.h"
#include "policy/content/ContentFilterStore.h"
#include "policy/content/ContentFilterTables.h"
#include "policy/content/ContentFilterXml.h"
#include "policy/schedule/ScheduleBlock.h"
#include "store/accounts/AccountRecord.h"
#include "store/accounts/RemoteAccountRecord.h"
#include "store/domains/DomainConfig.h"
#include "store/files/ConfigFileAccess.h"
#include "store/settings/SettingsFields.h"
#include "support/FileSystem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstring>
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

// Puts a fixture file back as it was: written (without waiting for the disk:
// nothing here needs to survive a crash) only when its bytes differ.
bool PutFixtureFile(const std::string& path, const std::string& bytes) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes)
            return true;
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// The tree without the change journal, whose entry a change adds.
Tree WithoutJournal(Tree tree) {
    std::erase_if(tree,
                  [](const auto& file) { return file.first.rfind("config/history/", 0) == 0; });
    return tree;
}

// After OK or Cancel not a byte may differ, the change journal included;
// after one change the journal has that change's entry besides.
std::string DifferencesAfter(bool changed, const Tree& expected, const Tree& actual) {
    return changed ? Differences(WithoutJournal(expected), WithoutJournal(actual))
                   : Differences(expected, actual);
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
    // A window opened from another one: what opens it there (the window the
    // button opens is then cancelled).
    std::function<void(QDialog&)> through = {};
    // The window on the way is confirmed instead: the one acted on hands it
    // what it stores (a mode byte).
    bool confirmThrough = false;
};

// settings.cfg, and every record of users.cfg, domain.cfg and remote.cfg, is
// scrambled from key position 0: byte i is stored XOR key[i mod 16].
constexpr uint8_t kScrambleKey[16] = {0x3C, 0x91, 0x5E, 0x0A, 0xD7, 0x42, 0xB8, 0x16,
                                      0x6F, 0xE3, 0x29, 0x84, 0x0D, 0x7B, 0xC5, 0x52};
void PatchSettings(Tree& t, std::size_t offset, const std::string& plain) {
    std::string& bytes = t["config/settings.cfg"];
    ASSERT_LE(offset + plain.size(), bytes.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        bytes[offset + i] = static_cast<char>(plain[i] ^ kScrambleKey[(offset + i) % 16]);
}
void ToggleSettingsBool(Tree& t, std::size_t offset) {
    std::string& bytes = t["config/settings.cfg"];
    ASSERT_LT(offset, bytes.size());
    const bool was = (static_cast<uint8_t>(bytes[offset]) ^ kScrambleKey[offset % 16]) != 0;
    PatchSettings(t, offset, std::string(1, was ? '\0' : '\1'));
}
// A short text as stored: its length byte, then its bytes.
std::string Text(const std::string& latin1) {
    return std::string(1, static_cast<char>(latin1.size())) + latin1;
}

// One scan.cfg record (512 bytes): program, parameters and return values as
// short texts, the reserved bytes a pattern, and the deletion flag at 511.
std::string ScannerRecord(const std::string& program, const std::string& parameters,
                          const std::string& values, int deletion, int seed) {
    std::string r(512, '\0');
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) & 0xFF);
    const auto text = [&r](std::size_t at, const std::string& t) {
        r[at] = static_cast<char>(t.size());
        r.replace(at + 1, t.size(), t);
    };
    text(0, program);
    text(256, parameters);
    text(415, values);
    r[508] = 1;
    r[509] = 0;
    r[511] = static_cast<char>(deletion);
    return r;
}

// The mode bytes of the fixture. Antispam 0x47: process following (bit 0),
// bit 1 (which its window does not show), selected domains (bits 2-3 = 1),
// bit 6. Antivirus 0x45: following, outgoing included (bit 1 clear),
// selected domains, bit 6.
constexpr int kAntispamMode = 0x47;
constexpr int kAntivirusMode = 0x45;

// The ETRN entries of the fixture.
constexpr const char* kEtrnHost1 = "relay.example.net";
constexpr const char* kEtrnHost2 = "mx.müller.example";

void ClickModeButton(QDialog& owner) {
    auto* mode = owner.findChild<QPushButton*>(QStringLiteral("ModeButton"));
    ASSERT_NE(mode, nullptr);
    mode->setEnabled(true); // whether this machine has the engine or not
    mode->click();
}

// A task line as the server reads it: program "|" parameters "," the
// schedule block in Base64 "," send flag "," the message's five fields, the
// texts in Base64, joined by "|". The block has one byte set.
std::string TaskLine() {
    QByteArray block(284, '\0');
    block[0] = 1;
    const auto b64 = [](const std::string& latin1) {
        return QByteArray::fromStdString(latin1).toBase64().toStdString();
    };
    return "/bin/third|-q " + L1("Zürich") + "," + block.toBase64().toStdString() + ",1," +
           b64("ann@example.org") + "|" + b64("bob@example.org") + "|" + b64(L1("Grüße")) + "|0|" +
           b64("line one\r\nline two") + "\r\n";
}

// A schedule block (284 bytes): count (uint16) at 0, force dial at 2, then
// seven 40-byte items. Item 0 is "every 20 minutes between 06:00 and 18:00,
// Monday to Friday"; slot 6 holds a stale pattern the count leaves out.
std::string GlobalScheduleBlock() {
    std::string b(284, '\0');
    b[0] = 1;
    const auto putDouble = [&b](std::size_t at, double v) {
        std::memcpy(&b[at], &v, 8);
    };
    for (int day = 1; day <= 5; ++day)
        b[4 + static_cast<std::size_t>(day)] = 1;
    b[4 + 7] = 0; // every
    putDouble(4 + 8, 0.25);
    b[4 + 16] = static_cast<char>(1200 & 0xFF);
    b[4 + 17] = static_cast<char>(1200 >> 8);
    b[4 + 20] = 0; // between the times
    putDouble(4 + 24, 0.25);
    putDouble(4 + 32, 0.75);
    for (std::size_t i = 4 + 6 * 40; i < 284; ++i)
        b[i] = static_cast<char>(0xA0 + i % 16);
    return b;
}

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
           "# " + L1("Größe") +
               " of the log\nActive=1\r\nFuture=1 // later\nLogging=1\r\n"
               "Logging_Path=" +
               L1("C:\\Protokoll\\Größe") +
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
                                          std::string(374, ' ') + ",1,\r\n" + TaskLine()}},
         // The third task's parameters: only the text between "|" and the
         // first ",".
         [](QDialog& d) {
             auto* list = Find<QTreeWidget>(d, "TaskList");
             list->setCurrentItem(list->topLevelItem(2));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
             Find<QLineEdit>(d, "ParamEdit")->setText(QString::fromUtf8("-v Köln"));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
         },
         [](Tree& t) {
             Replace(t, "config/taskschedule.dat", "/bin/third|-q " + L1("Zürich") + ",",
                     "/bin/third|-v " + L1("Köln") + ",");
         }},
        {"TRemoteServerForm",
         "ServerWatchdogButton",
         {{"config/remoteservers.dat",
           "mx.example.net:25,,,EHLO x,^250\r\nweb:80,5,me@x.test,,^HTTP/1\\.[01] 200,x\r\n"},
          {"config/remoteservers.cfg", std::string(546, '\0')}},
         // The default down time: the int32 at 1, little-endian.
         [](QDialog& d) { Find<QLineEdit>(d, "DownEdit")->setText(QStringLiteral("300")); },
         [](Tree& t) {
             std::string& bytes = t["config/remoteservers.cfg"];
             bytes[1] = static_cast<char>(300 & 0xFF);
             bytes[2] = static_cast<char>(300 >> 8);
         }},
        // The settings windows' changes land in settings.cfg at the field's
        // offset (the record is scrambled from key position 0).
        {"TServiceForm",
         "ServiceSettingsButton",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "ReportAliasEdit")->setText(QStringLiteral("mailer"));
         },
         [](Tree& t) {
             PatchSettings(t, 1477, Text("mailer"));
         }},
        {"TOtherOptionsForm",
         "OtherOptionsButton",
         {},
         [](QDialog& d) { Find<QCheckBox>(d, "EmailLogin")->click(); },
         [](Tree& t) {
             ToggleSettingsBool(t, 3631);
         }},
        // A directory typed without its backslash is stored as typed.
        {"TDirectoriesForm",
         "DirectoriesButton",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "TempPathEdit")->setText(QStringLiteral("D:\\Temp"));
         },
         [](Tree& t) {
             PatchSettings(t, 256, Text("D:\\Temp"));
         }},
        {"TFirewallForm",
         "FireWall",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "SMTPFireIP")->setText(QStringLiteral("192.0.2.0/24"));
         },
         [](Tree& t) {
             PatchSettings(t, 1842, Text("192.0.2.0/24"));
         }},
        {"TAutoArchiveForm",
         "AutoArchiveButton",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "ArchivePath")->setText(QString::fromUtf8("D:\\Archiv\\Älter"));
         },
         [](Tree& t) {
             PatchSettings(t, 3385, Text(L1("D:\\Archiv\\Älter")));
         }},
        {"TOtherConnForm",
         "OtherScheduleButton",
         {},
         [](QDialog& d) { Find<QLineEdit>(d, "LogNameEd")->setText(QStringLiteral("einwahl")); },
         [](Tree& t) {
             PatchSettings(t, 4029, Text("einwahl"));
         }},
        // The quarantine target: the short text at 3769.
        {"TAntivirusSettingForm",
         "VirusButton",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "QuarantineEdit")->setText(QString::fromUtf8("D:\\Quarantäne"));
         },
         [](Tree& t) {
             PatchSettings(t, 3769, Text(L1("D:\\Quarantäne")));
         }},
        // The second entry's parameters: the short text at 64 of its
        // 128-byte slot (the slots from 4840), the same length as before.
        {"TETRNForm",
         "ETRNButton",
         {},
         [](QDialog& d) {
             auto* list = Find<QTreeWidget>(d, "ETRNList");
             list->setCurrentItem(list->topLevelItem(1));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
             Find<QLineEdit>(d, "ParamEdit")->setText(QStringLiteral("#post.example"));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
         },
         [](Tree& t) {
             PatchSettings(t, 4840 + 128 + 64, Text("#post.example"));
         }},
        {"TODBCForm",
         "LogODBCButton",
         {},
         [](QDialog& d) {
             Find<QLineEdit>(d, "ConnectionEdit")->setText(QStringLiteral("logs;ann;geheim"));
         },
         [](Tree& t) {
             PatchSettings(t, 3255, Text("logs;ann;geheim"));
         }},
        // The schedule blocks: no item (every byte 0).
        // The global schedule: one item in use, a stale one in the last slot;
        // "Force Dial Connection" is the byte at 2.
        {"TScheduleForm",
         "GlobalSchedule",
         {{"config/schedule.cfg", GlobalScheduleBlock()}},
         [](QDialog& d) {
             auto* forceDial = Find<QCheckBox>(d, "ForceDial");
             forceDial->setEnabled(true); // whatever the connection type
             forceDial->click();
         },
         [](Tree& t) {
             t["config/schedule.cfg"][2] = '\1';
         }},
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
         [](QDialog& d) {
             Find<QLineEdit>(d, "HeaderEdit")->setText(QStringLiteral("C:\\neu.txt"));
         },
         [](Tree& t) {
             Replace(t, "config/tags.dat", "kopf.txt\r\n", "C:\\neu.txt\r\n");
         }},
        // The external scanners, from the antivirus settings window: two
        // records with their reserved bytes set.
        {"TAntivirusForm",
         "VirusButton",
         {{"config/scan.cfg",
           ScannerRecord(L1("C:\\Prüfer\\scan.exe"), "/quiet %s", "1;2;3", 0, 7) +
               ScannerRecord("/usr/bin/clamdscan", "--fdpass %s", "", 1, 9)}},
         [](QDialog& d) {
             auto* list = Find<QTreeWidget>(d, "FilterList");
             list->setCurrentItem(list->topLevelItem(1));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
             Find<QLineEdit>(d, "ParametersEdit")->setText(QStringLiteral("--quiet %s"));
             d.findChild<QPushButton*>(QStringLiteral("EditButton"))->click();
         },
         [](Tree& t) {
             // Record 1's parameters at 256.
             std::string& bytes = t["config/scan.cfg"];
             const std::string text = "--quiet %s";
             bytes[512 + 256] = static_cast<char>(text.size());
             bytes.replace(512 + 257, text.size(), text);
         },
         nullptr,
         [](QDialog& settings) {
             auto* filters = settings.findChild<QPushButton*>(QStringLiteral("FiltersButton"));
             ASSERT_NE(filters, nullptr);
             filters->setEnabled(true);
             filters->click();
         }},
        // The processing mode of the antispam engine and of the integrated
        // antivirus, from their windows, which are then confirmed. The
        // fixture's mode bytes have bits the window does not show (see
        // kAntispamMode, kAntivirusMode); the change picks "Selected Accounts
        // Only": bit 0 set, bits 2-3 = 2, the other bits kept.
        {"TServerModeForm",
         "SpamEngineButton",
         {},
         [](QDialog& d) {
             Find<QRadioButton>(d, "FollowingButton")->setChecked(true);
             Find<QRadioButton>(d, "AccountsButton")->setChecked(true);
         },
         [](Tree& t) { PatchSettings(t, 166, std::string(1, '\x4B')); },
         nullptr,
         [](QDialog& engine) { ClickModeButton(engine); },
         true},
        {"TServerModeForm",
         "VirusButton",
         {},
         [](QDialog& d) {
             Find<QRadioButton>(d, "FollowingButton")->setChecked(true);
             Find<QCheckBox>(d, "OutgoingBox")->setChecked(true);
             Find<QRadioButton>(d, "AccountsButton")->setChecked(true);
         },
         [](Tree& t) { PatchSettings(t, 239, std::string(1, '\x49')); },
         nullptr,
         [](QDialog& settings) { ClickModeButton(settings); },
         true},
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
            s.SetU8(O::AntispamEngineMode, kAntispamMode);
            s.SetU8(O::AntivirusFlags, kAntivirusMode);
            // Two ETRN entries, the second an ATRN one (slots of 128 bytes:
            // host at 0, parameters at 64, the ATRN byte at 127).
            s.SetI32(4836, 2);
            s.SetText(4840, 63, kEtrnHost1);
            s.SetText(4840 + 64, 62, "#ann");
            s.SetText(4840 + 128, 63, L1(kEtrnHost2));
            s.SetText(4840 + 128 + 64, 62, "#mail.example");
            s.SetU8(4840 + 128 + 127, 1);
        });
    }

    // Installs one runner on every group of buttons; `step` gets the first
    // window opened, nested windows are cancelled.
    void Drive(TConfigForm& window, std::function<int(QDialog&)> step,
               const WindowCase* c = nullptr) {
        depth_ = 0;
        auto runner = [this, step, c](QDialog& dialog) {
            ++opened_;
            if (c && c->through && dialog.objectName() != QString::fromLatin1(c->window)) {
                // The window on the way: it opens the one acted on, then it
                // is cancelled.
                dialog.setAttribute(Qt::WA_DontShowOnScreen);
                dialog.show();
                c->through(dialog);
                dialog.hide();
                return c->confirmThrough ? Confirm(dialog) : int(QDialog::Rejected);
            }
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
            SCOPED_TRACE(std::string(c.window) + " from " + c.button);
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
                Drive(
                    window,
                    [&](QDialog& dialog) {
                        EXPECT_EQ(dialog.objectName(), QString::fromLatin1(c.window));
                        if (ok)
                            return Confirm(dialog);
                        dialog.done(QDialog::Rejected);
                        return int(QDialog::Rejected);
                    },
                    &c);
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
            Drive(
                window,
                [&](QDialog& dialog) {
                    c.change(dialog);
                    return Confirm(dialog);
                },
                &c);
            Click(window, c.button);
            window.OKButtonClick();
            Tree expected = WithoutJournal(before);
            c.changed(expected);
            EXPECT_EQ(Differences(expected, WithoutJournal(Snapshot(root))), "")
                << "after one change";
        }
    }

    // The list files of the settings pages in the text editor: Save with
    // nothing changed and closing without a save keep the file's bytes
    // (blanks around a line, a blank line, Latin-1 text, no line end at the
    // end); one line changed changes that line only.
    void CheckListFiles(TConfigForm& window, const std::string& root) {
        const struct {
            const char* button;
            const char* file;
        } lists[] = {
            {"RelaydatEdit", "config/relay.dat"},
            {"DomainIPShieldButton", "config/domainshield.dat"},
            {"RBLButton", "config/rbl.dat"},
            {"RedirButton", "config/redirect.dat"},
            {"DDemandBut", "config/demand.dat"},
            {"DiskSpaceButton", "config/diskspace.dat"},
            {"ODBCIni", "db.ini"},
            {"RBLBypassBut", "config/rblbypass.dat"},
            {"rDNSButtonBypass", "config/rdnsbypass.dat"},
            {"MXButtonBypass", "config/mxbypass.dat"},
            {"CFBypassBut", "config/cfbypass.dat"},
            {"TarpitBypassB", "config/tarpitbypass.dat"},
            {"StaticBypass", "config/staticbypass.dat"},
            {"GlobalBypassBut", "config/gabypass.dat"},
            {"SpamEngineBypass", "Spam/spambypass.dat"},
            {"StaticFilterButton", "config/staticfilters.dat"},
            {"TunnelButton", "config/tunnel.dat"},
            {"ServiceNodes", "config/IMServices.dat"},
            {"TrustedHosts", "config/IMHosts.dat"},
        };
        const std::string text = "# " + L1("Grüße") + "\r\n  10.0.0.1  \r\n\r\nlast.example";
        for (const auto& list : lists) {
            SCOPED_TRACE(list.button);
            enum Step { Save, Close, Change };
            for (const Step step : {Save, Close, Change}) {
                SCOPED_TRACE(step == Save ? "Save" : step == Close ? "Close" : "one change");
                ASSERT_TRUE(PutFixtureFile(root + list.file, text));
                const Tree before = Snapshot(root);
                auto* button = qobject_cast<QPushButton*>(window.Pages().Control(list.button));
                ASSERT_NE(button, nullptr);
                button->setEnabled(true); // whatever the page's check boxes say
                notifier.Clear();
                button->click();
                const QList<TEditForm*> editors = window.findChildren<TEditForm*>();
                ASSERT_EQ(editors.size(), 1);
                QPointer<TEditForm> editor = editors[0];
                editor->setAttribute(Qt::WA_DontShowOnScreen);
                Tree expected = before;
                if (step == Save) {
                    EXPECT_TRUE(editor->Save());
                } else if (step == Change) {
                    QString shown = editor->Text();
                    shown.replace(QStringLiteral("last.example"), QStringLiteral("next.example"));
                    editor->SetText(shown);
                    EXPECT_TRUE(editor->Save());
                    Replace(expected, list.file, "last.example", "next.example");
                }
                editor->close();
                QCoreApplication::processEvents();
                delete editor.data();
                for (const auto& notice : notifier.Notices())
                    ADD_FAILURE() << "told: " << notice.text;
                EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
            }
        }
    }

    int depth_ = 0;
    int opened_ = 0;
};

TEST_F(WindowsKeepBytesTest, LocalWindowsKeepWhatTheyDoNotChange) {
    WriteFixtureSettings();
    auto window = Start();
    CheckEveryWindow(*window, ProgramDir());
    CheckListFiles(*window, ProgramDir());
}

TEST_F(WindowsKeepBytesTest, RemoteWindowsKeepWhatTheyDoNotChange) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    const test::RunResult modes =
        test::RunAdmin(scratch, {"--install", served, "settings", "set",
                                 "antispam-engine-mode=" + std::to_string(kAntispamMode),
                                 "antivirus-flags=" + std::to_string(kAntivirusMode)});
    ASSERT_EQ(modes.exitCode, 0) << modes.err;
    for (const std::vector<std::string>& entry :
         {std::vector<std::string>{"Hostname=" + std::string(kEtrnHost1), "Parameters=#ann"},
          std::vector<std::string>{"Hostname=" + std::string(kEtrnHost2),
                                   "Parameters=#mail.example", "ATRN=1"}}) {
        std::vector<std::string> args = {"--install", served, "etrn", "add"};
        args.insert(args.end(), entry.begin(), entry.end());
        const test::RunResult added = test::RunAdmin(scratch, args);
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    WriteFixtureSettings();
    auto window = Start();
    const int port = daemon.Port();
    test::ConnectAsDemoAdministrator(*window, port);
    ASSERT_TRUE(window->RemoteMode());
    const std::string root = served.back() == '/' ? served : served + "/";
    CheckEveryWindow(*window, root);
    CheckListFiles(*window, root);
}

// --- the domain editor and the account editors of every kind -----------------
//
// An editor of the Accounts section is opened by selecting its node in the
// tree. "OK" is Save with nothing changed, "Cancel" is a change dropped by
// answering "No" when another node is selected; one change is one field of
// one record.

std::string ScrambledRecord(const uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ kScrambleKey[i % 16]);
    return bytes;
}

// The stored forms of the numbers, written from the layouts.
std::string Le32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The pattern that fills the bytes of a fixture record before its fields are
// set, so that bytes no field uses and the tails behind shorter texts hold
// something to keep.
template <std::size_t N> void FillPattern(ByteRecord<N>& record, uint32_t seed) {
    for (std::size_t i = 0; i < N; ++i) {
        seed = seed * 1103515245u + 12345u;
        record.SetU8(static_cast<uint32_t>(i), static_cast<uint8_t>(seed >> 16));
    }
}

// An account of the kind whose fields hold values other than a new account's
// (texts beyond ASCII where the field is no address or login), with the
// pattern elsewhere.
TAccountRecord FixtureAccount(AccountKind kind, const std::string& aliases, uint32_t seed) {
    TAccountRecord rec;
    FillPattern(rec, seed);
    for (const AccountField& f : AccountFieldTable(kind)) {
        switch (f.type) {
        case AccountFieldType::Bool:
            rec.SetBool(f.offset, (f.offset + seed) % 2 == 0);
            break;
        case AccountFieldType::Byte: {
            const int64_t hi = f.maximum > f.minimum ? f.maximum : 255;
            SetFieldNumber(rec, f, f.minimum + (f.offset + seed % 7) % (hi - f.minimum + 1));
            break;
        }
        case AccountFieldType::Word:
            SetFieldNumber(rec, f, 1000 + f.offset % 97);
            break;
        case AccountFieldType::Int32:
        case AccountFieldType::Dword:
            SetFieldNumber(rec, f, 2000 + f.offset % 89);
            break;
        case AccountFieldType::Date:
            SetFieldDate(rec, f, 47000.75); // a time of day the editor does not show
            break;
        case AccountFieldType::Text:
            SetFieldText(rec, f, "t" + std::to_string(f.offset) + L1("ä"));
            break;
        case AccountFieldType::Flags:
            for (std::size_t i = 0; i < f.capacity; ++i)
                SetFieldFlag(rec, f, i, (i + seed) % 2 == 0);
            break;
        case AccountFieldType::Block:
            break;
        }
    }
    rec.SetKindOf(kind);
    rec.SetAntiSpamFilter(0x0203);
    rec.SetNameComment(L1("Jürgen Groß"), L1("Büro 3\r\nZimmer 12"));
    rec.SetAlias(aliases);
    switch (kind) {
    case AccountKind::User: {
        auto u = rec.User();
        const std::string mailbox = aliases.substr(0, aliases.find(';'));
        u.SetUsername(mailbox);
        u.SetPassword(L1("Geheim-ß7"));
        u.SetType(UserType::DomainAdministrator);
        u.SetMailboxPath("example.org\\" + mailbox + "\\");
        u.SetExpirationDays((12u << 16) | 30u);
        u.SetRestrictions(0xC0 | UserRestriction::NoSMTP | UserRestriction::NoWebMail);
        break;
    }
    case AccountKind::MailingList:
        // staff3 keeps its members in its list file (source 0), which its
        // "Member List" tab edits.
        rec.MailingList().SetSource(aliases == "staff3" ? 0 : 2);
        rec.MailingList().SetMembersOf({"members.txt", {}, {}, "allow.txt"});
        rec.MailingList().SetJoinLeaveFiles("join.txt", "leave.txt");
        rec.MailingList().SetNotifyOwner(0xF2);
        break;
    case AccountKind::ListServer:
        rec.ListServer().SetListFile("lists.txt");
        break;
    case AccountKind::Notification:
        // The second notification keeps the count as older files hold it:
        // 0, which the server reads as 1.
        rec.Notification().SetStoredCount(aliases == "pager0" ? 0 : 3);
        rec.Notification().SetFilterFile("example.org\\00000.sms");
        break;
    case AccountKind::Catalog:
        rec.Catalog().SetCatalog("example.org\\katalog.clg");
        break;
    case AccountKind::StaticRoute:
        rec.StaticRoute().SetFilterFile("example.org\\00000.sr");
        break;
    default:
        break;
    }
    return rec;
}

TRemoteAccountRecord FixtureRemoteAccount(const std::string& name, uint32_t seed) {
    TRemoteAccountRecord rec;
    FillPattern(rec, seed);
    for (const AccountField& f : RemoteAccountFieldTable()) {
        if (f.type == AccountFieldType::Bool)
            rec.SetBool(f.offset, (f.offset + seed) % 2 == 0);
        else if (f.type == AccountFieldType::Text)
            SetFieldText(rec, f, "r" + std::to_string(f.offset) + L1("ö"));
        else if (f.type == AccountFieldType::Word)
            SetFieldNumber(rec, f, 500 + f.offset % 50);
    }
    TScheduleItem item = TScheduleItem::NewItem();
    item.SetDay(0, false);
    item.SetInterval(900);
    TScheduleBlock schedule;
    EXPECT_TRUE(schedule.Add(item));
    std::array<uint8_t, ScheduleBlockSize> block{};
    std::copy_n(schedule.Data(), ScheduleBlockSize, block.begin());
    rec.SetSchedule(block);
    rec.SetName(name);
    rec.SetServer("pop.example.net");
    rec.SetForwardTo("ann@example.org");
    rec.SetDomain("example.org");
    rec.SetDomainIndex(1);
    rec.SetFileBase("example.org\\remote." + name + ".dat");
    rec.SetFolder(L1("Eingang\\Über\\"));
    return rec;
}

// domain.cfg of the fixture domain, every field set from the layout: the
// pattern first, so the texts have tails.
std::string FixtureDomainConfig() {
    TDomainConfig pattern;
    FillPattern(pattern, 77);
    std::string r(reinterpret_cast<const char*>(pattern.Data()), 898);
    const auto put = [&r](std::size_t at, const std::string& bytes) {
        r.replace(at, bytes.size(), bytes);
    };
    put(0, Text(L1("Zweigstelle Zürich")));
    put(57, Le32(512000));               // DiskQuota
    put(61, std::string(1, '\1'));       // AntivirusScanning
    put(62, std::string("\xFA\x00", 2)); // AccountLimit 250
    put(64, std::string(1, '\0'));       // DomainType Standard
    put(65, Text("queue.example.net"));  // DeliverTo
    put(128, Text("postmaster;hostmaster"));
    put(384, Text("chef@example.org"));
    put(640, std::string(1, '\1')); // ForwardUnknown
    put(641, Text(L1("fänger@example.org")));
    put(879, std::string(1, '\1')); // InstantAntiSpam
    put(880, std::string(1, '\1')); // DisableLogin
    put(881, Le32(10240));          // UserMailboxSize
    put(885, Le32(50));             // UserMBSendLimit
    put(889, Le32(500));            // UserNumberSendLimit
    put(893, Le32(20480));          // UserMaxMessageSize
    put(897, std::string(1, '\1')); // InfoToAdmin
    return ScrambledRecord(reinterpret_cast<const uint8_t*>(r.data()), r.size());
}

// The fixture domain is the demo's second domain, example.org (index 1).
constexpr int32_t kFixtureDomain = 1;
const char* const kAccountAliases[] = {"ann;anna",       "staff2;team2", "lists2",
                                       "ticket;tickets", "pager",        "route;routes",
                                       "catalog",        "pager0",       "staff3"};
const AccountKind kAccountKinds[] = {
    AccountKind::User,       AccountKind::MailingList,  AccountKind::ListServer,
    AccountKind::Executable, AccountKind::Notification, AccountKind::StaticRoute,
    AccountKind::Catalog,    AccountKind::Notification, AccountKind::MailingList};

// The fixture's files, below the program directory.
std::vector<std::pair<std::string, std::string>> EditorFixture(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> files;
    std::string users;
    for (std::size_t i = 0; i < std::size(kAccountKinds); ++i) {
        const TAccountRecord rec =
            FixtureAccount(kAccountKinds[i], kAccountAliases[i], static_cast<uint32_t>(11 + i));
        users += ScrambledRecord(rec.Data(), AccountRecordSize);
    }
    files.emplace_back("config/example.org/users.cfg", users);
    std::string remote;
    for (const char* name : {"r1", "r2"}) {
        const TRemoteAccountRecord rec = FixtureRemoteAccount(name, name[1] == '1' ? 5u : 6u);
        remote += ScrambledRecord(rec.Data(), RemoteAccountRecordSize);
    }
    files.emplace_back("config/remote.cfg", remote);
    files.emplace_back("config/example.org/domain.cfg", FixtureDomainConfig());
    files.emplace_back("config/example.org/bind.dat", "192.0.2.7;192.0.2.8\r\n");
    // The table entry says that the bindings are in bind.dat.
    std::ifstream in(root + "config/domains.cfg", std::ios::binary);
    std::string table(std::istreambuf_iterator<char>(in), {});
    EXPECT_GE(table.size(), 192u);
    if (table.size() >= 192)
        table.replace(96 + 92, 4, "\xFF\xFF\xFF\xFF");
    files.emplace_back("config/domains.cfg", table);
    return files;
}

// One editor: the node that opens it, one change of a control and the plain
// bytes that change then, at `offset` of record `record` of `file`.
struct EditorCase {
    const char* editor;
    int category;      // -1: the domain node
    const char* alias; // the first alias, or a remote account's name
    std::function<void(QWidget&)> change;
    const char* file;
    std::size_t recordSize;
    int record;
    std::size_t offset;
    std::string bytes; // empty: a Boolean at `offset` that flips
};

void TypeInto(QWidget& root, const char* name, const QString& text) {
    auto* edit = root.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
    emit edit->textEdited(text);
}
void Toggle(QWidget& root, const char* name) {
    auto* box = root.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr) << name;
    box->click();
}

std::vector<EditorCase> EditorCases() {
    const auto type = [](const char* name, const char* utf8) {
        return [name, utf8](QWidget& w) {
            TypeInto(w, name, QString::fromUtf8(utf8));
        };
    };
    const auto toggle = [](const char* name) {
        return [name](QWidget& w) {
            Toggle(w, name);
        };
    };
    const auto pick = [](const char* name, int index) {
        return [name, index](QWidget& w) {
            auto* combo = w.findChild<QComboBox*>(QString::fromLatin1(name));
            ASSERT_NE(combo, nullptr) << name;
            combo->setCurrentIndex(index);
        };
    };
    constexpr std::size_t A = AccountRecordSize;
    constexpr std::size_t R = RemoteAccountRecordSize;
    const char* users = "config/example.org/users.cfg";
    return {
        // DomainType Standard: the description at 0, the user send limit at 885.
        {"DomainPanel", -1, "", type("DescriptionEdit", "Filiale Köln"),
         "config/example.org/domain.cfg", 898, 0, 0, Text(L1("Filiale Köln"))},
        {"DomainPanel", -1, "", type("DomainMBLimit", "75"), "config/example.org/domain.cfg", 898,
         0, 885, Le32(75)},
        {"DomainPanel", -1, "", toggle("DomainAVScanning"), "config/example.org/domain.cfg", 898, 0,
         61, ""},
        // "Domain Alias" is entry 2 and code 2; the fields it disables keep their bytes.
        {"DomainPanel", -1, "", pick("DomainType", 2), "config/example.org/domain.cfg", 898, 0, 64,
         std::string(1, '\2')},
        // User: ForwardTo at 1296, MaxMessageSize at 760.
        {"User", Category::Users, "ann", type("ForwardToEditA", "weiter@example.net"), users, A, 0,
         1296, Text("weiter@example.net")},
        {"User", Category::Users, "ann", type("MaxMessageSize", "4096"), users, A, 0, 760,
         Le32(4096)},
        {"User", Category::Users, "ann", toggle("NULLBox"), users, A, 0, 771, ""},
        {"Mailing List", Category::MailingLists, "staff2", type("AddToSubject", "[Büro]"), users, A,
         1, 2324, Text(L1("[Büro]"))},
        {"List Server", Category::MailingLists, "lists2", type("ListServOwner", "boss@x.test"),
         users, A, 2, 516, Text("boss@x.test")},
        {"Executable", Category::Executables, "ticket", type("CopyForwardEdit", "copy@x.test"),
         users, A, 3, 1028, Text("copy@x.test")},
        {"Notification", Category::Notifications, "pager", type("SubjectNEdit", "Grüße"), users, A,
         4, 1560, Text(L1("Grüße"))},
        {"Notification, stored count 0", Category::Notifications, "pager0",
         type("SMSToEdit", "+49301234@sms.x.test"), users, A, 7, 516, Text("+49301234@sms.x.test")},
        {"Static Route", Category::StaticRoutes, "route", type("SRValueEdit", "hub.x.test"), users,
         A, 5, 517, Text("hub.x.test")},
        // The fixture route deletes (action 3, shown fifth); "Deliver To This
        // Domain" is shown fourth (entry 3) and stored as action 4.
        {"Static Route", Category::StaticRoutes, "route", pick("SRActiveBox", 3), users, A, 5, 516,
         std::string(1, '\4')},
        {"Catalog", Category::Catalogs, "catalog", type("CatalogPass", "Kätzchen"), users, A, 6,
         776, Text(L1("Kätzchen"))},
        // The second remote account: its Server at 540.
        {"Remote Account", Category::RemoteAccounts, "r2", type("POP3Edit", "pop3.x.test"),
         "config/remote.cfg", R, 1, 540, Text("pop3.x.test")},
        {"Remote Account", Category::RemoteAccounts, "r2", toggle("DomainPOP"), "config/remote.cfg",
         R, 1, 924, ""},
    };
}

// --- the content filter's value dialogs ---------------------------------------
//
// One filter whose conditions and actions reach every value dialog, each
// value other than a new filter's. A dialog is opened by its link in the
// filter window, which is opened by Edit in the list that the main window's
// Content Filter button shows; the filter window is confirmed every time, so
// the filter is written whatever the dialog did.

// The filter's files, made once in a scratch configuration directory
// (names below config/).
Tree FilterFixture() {
    using namespace policy;
    test::ScratchDir scratch;
    const std::string config = scratch.Path() + "config/";
    EXPECT_TRUE(ForceDirectories(config));
    ExchangedFilter f;
    f.record.SetTitle(L1("Prüfung"));
    f.record.SetActive(true);
    f.record.SetContinue(true);
    f.record.SetReject(true);
    f.record.SetForward("fwd@x.test");
    f.record.SetSmtpResponse(L1("550 Nein, danke schön"));
    f.record.SetSmtpResponseAction(true);
    f.record.SetExecute(true);
    f.record.SetExecuteProgram("C:\\bin\\scan.exe");
    f.record.SetExternalFilterType(2);
    f.record.SetExternalCondition(true);
    f.record.SetMarkSpam(true);
    TContentCondition words = NewCondition(2, true);
    words.SetContain(L1("Grüße;lottery"));
    words.SetOptions(1);
    TContentCondition size = NewCondition(20, false);
    size.SetMessageSizeSmaller(true);
    size.SetMessageSize(2048 * 1024);
    TContentCondition who = NewCondition(14, true);
    who.SetMessageSize(TContentCondition::RecipientBit | TContentCondition::AccountTestBit | 8);
    TContentCondition rfc = NewCondition(21, true);
    rfc.SetOptions(5);
    TContentCondition run = NewCondition(22, false);
    run.SetContain("C:\\bin\\check.exe");
    run.SetMessageSize(1);
    TContentCondition rbl = NewCondition(25, true);
    rbl.SetDummyString("rbl.example.net");
    f.conditions = {words, size, who, rfc, run, rbl};
    f.hasActions = true;
    TContentActionData& a = f.actions;
    a.SetRespond(true);
    a.SetRespondFrom("auto@x.test");
    a.SetRespondSubject(L1("Über Ihre Nachricht"));
    a.SetRespondText(L1("Danke.\r\nTschüss."));
    a.SetSend(true);
    a.SetSendFrom("filter@x.test");
    a.SetSendTo("admin@x.test");
    a.SetSendSubject("Filtered");
    a.SetSendFromFile(true);
    a.SetSendText("C:\\texts\\filtered.txt");
    a.SetHeader(true);
    f.headerText = L1("0X-Geprüft: ja\r\n1X-Spam\r\n");
    a.SetHeaderFooter(true);
    a.SetHeaderFooterHeader(L1("kopf-ä.txt"));
    a.SetHeaderFooterFooter("fuss.txt");
    a.SetCopy(true);
    a.SetCopyTo("copy@x.test");
    a.SetAppend(true);
    a.SetAppendText(L1("Geprüft"));
    a.SetAppendFile("append.txt");
    a.SetExtract(true);
    a.SetExtractTo("C:\\Anhänge\\");
    a.SetExtractPackages(true);
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    ContentFilterStore store(files, config);
    EXPECT_TRUE(ImportFilters(store, {f}));
    Tree tree;
    for (const auto& [name, bytes] : Snapshot(config))
        tree["config/" + name] = bytes;
    EXPECT_TRUE(tree.count("config/content.dat"));
    return tree;
}

// A stored short text of a record in the file's bytes.
std::string StoredText(const std::string& bytes, std::size_t offset) {
    if (offset >= bytes.size())
        return {};
    const std::size_t length = static_cast<unsigned char>(bytes[offset]);
    return bytes.substr(offset + 1, length);
}

// Where a value changes: in content.dat's first entry, in its conditions
// file (record `record` of 524 bytes) or in its action data file.
enum class FilterFile { List, Conditions, Actions };

struct FilterDialogCase {
    const char* dialog;    // the class of the value dialog
    int conditionRow;      // the condition whose link opens it, or -1
    int actionRow;         // the action whose link opens it, or -1
    bool joinLink = false; // the condition's "and"/"or" link
    std::function<void(QDialog&)> change = {};
    FilterFile file = FilterFile::List;
    int record = 0;
    std::size_t offset = 0;
    std::string bytes = {};
};

void TypeFirstEdit(QDialog& dialog, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
}

std::vector<FilterDialogCase> FilterDialogCases() {
    using namespace policy;
    const auto first = [](const char* utf8) {
        return [utf8](QDialog& d) {
            TypeFirstEdit(d, QString::fromUtf8(utf8));
        };
    };
    return {
        {"TContentHeader", 2, -1, false, first("Gewinn"), FilterFile::Conditions, 0, 4,
         Text("Gewinn")},
        {"TContentSize", 20, -1, false, first("300"), FilterFile::Conditions, 1, 520,
         Le32(300 * 1024)},
        {"TContentBool", 20, -1, true},
        {"TSenderRecipientForm", 14, -1},
        {"TRFC822ViolationForm", 21, -1},
        {"TContentExecutableForm", 22, -1},
        {"TContentForm", 25, -1, false, first("rbl2.x.test"), FilterFile::Conditions, 5, 260,
         Text("rbl2.x.test")},
        {"TContentActionForm", -1, ActionRejectAcceptDelete},
        {"TContentForm", -1, ActionForward, false, first("neu@x.test"), FilterFile::List, 0, 852,
         Text("neu@x.test")},
        {"TContentForm", -1, ActionCopy, false, first("kopie@x.test"), FilterFile::Actions, 0, 1223,
         Text("kopie@x.test")},
        {"TContentMessageForm", -1, ActionRespond, false,
         [](QDialog& d) { TypeInto(d, "SubjectEdit", QString::fromUtf8("Ihre Nachricht: Danke")); },
         FilterFile::Actions, 0, 65, Text("Ihre Nachricht: Danke")},
        {"TContentMessageForm", -1, ActionSend},
        {"TContentExecutableForm", -1, ActionExecute, false, first("C:\\bin\\scan2.exe"),
         FilterFile::List, 0, 595, Text("C:\\bin\\scan2.exe")},
        {"TContentEditHeader", -1, ActionEditHeader},
        {"TContentPathsForm", -1, ActionHeaderFooter},
        {"TContentPathsForm", -1, ActionExtract, false, first("D:\\Anhänge\\"), FilterFile::Actions,
         0, 1865, Text(L1("D:\\Anhänge\\"))},
        {"TContentPathsForm", -1, ActionAppend},
        {"TContentForm", -1, ActionSmtpResponse, false, first("451 Später"), FilterFile::List, 0,
         72, Text(L1("451 Später"))},
        // Genuine instead of spam: the genuine mark (1101) set, the spam mark
        // (1102) cleared.
        {"TContentSpamGenuineForm", -1, ActionSpamGenuine, false,
         [](QDialog& d) {
             const auto radios = d.findChildren<QRadioButton*>();
             ASSERT_EQ(radios.size(), 2);
             radios[1]->setChecked(true);
         },
         FilterFile::List, 0, 1101, std::string("\1\0", 2)},
    };
}

// Opens the filter list with the main window's Content Filter command, edits
// its first filter and, in the filter window, clicks the case's link; the
// value dialog gets `step`.
void RunFilterDialog(TConfigForm& window, const FilterDialogCase& c,
                     const std::function<int(QDialog&)>& step) {
    std::string opened;
    bool listShown = false;
    test::ModalDriver driver([&](QWidget* modal) {
        auto* list = qobject_cast<TContentFilterForm*>(modal);
        if (!list)
            return false;
        listShown = true;
        TContentFilterItemForm* item = list->ItemForm();
        item->runDialog = [&](QDialog& dialog) {
            opened = dialog.metaObject()->className();
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
            dialog.show();
            const int result = step(dialog);
            dialog.hide();
            return result;
        };
        list->runDialog = [&](QDialog& dialog) {
            EXPECT_EQ(&dialog, item);
            const policy::ContentDescription& shown = item->Rendered();
            int line = -1;
            int span = 0;
            if (c.conditionRow >= 0) {
                for (std::size_t k = 0; k < shown.conditionRows.size(); ++k)
                    if (shown.conditionRows[k] == c.conditionRow)
                        line = static_cast<int>(k);
                span = line > 0 && !c.joinLink ? 1 : 0;
            } else {
                line = shown.actionLine[static_cast<std::size_t>(c.actionRow)];
            }
            EXPECT_GE(line, 0) << "the filter shows no such line";
            if (line >= 0)
                item->ClickLink(line, span);
            item->accept();
            return item->result();
        };
        list->FilterList()->setCurrentRow(0);
        list->Button("EditButton")->click();
        list->reject();
        return true;
    });
    QAction* command = window.Actions().Get(Command::ContentFilter);
    command->setEnabled(true); // whatever the page's check box says
    command->trigger();
    EXPECT_TRUE(listShown);
    EXPECT_TRUE(QString::fromLatin1(opened).endsWith(QString::fromLatin1(c.dialog)))
        << "opened " << opened;
}

// --- the windows the editors open ----------------------------------------------

// ann's mailbox directory in the fixture (MailboxPath "example.org\ann\"
// below the mail directory).
constexpr const char* kAnnMailbox = "mail/example.org/ann/";

// The catalog document as the catalog window writes it (an XML document:
// its text beyond ASCII is UTF-8).
std::string CatalogDocument() {
    return "<?xml version=\"1.0\"?>\r\n\r\n<CATALOGS>\r\n\r\n<CATALOG>\r\n"
           "<NAME>Preisliste Süd</NAME>\r\n<PASS>geheim</PASS>\r\n"
           "<PATH>C:\\Kataloge\\Preise</PATH>\r\n<PATHENABLED>True</PATHENABLED>\r\n"
           "<RECURSIVE>True</RECURSIVE>\r\n<ITEMS>liste|C:\\liste.txt\r\n"
           "büro|C:\\büro.txt\r\n</ITEMS>\r\n<PACKAGENAME>pak.qdp</PACKAGENAME>\r\n"
           "\r\n</CATALOG>\r\n<CATALOG>\r\n<NAME>Handbuch</NAME>\r\n"
           "<ITEMS>teil1|C:\\h1.pdf\r\n</ITEMS>\r\n\r\n</CATALOG>\r\n</CATALOGS>\r\n\r\n";
}

// One window opened by a button of an editor: the window acted on (by
// object name), the editor's node, the button, the files it edits, and,
// for a window opened from another one, how it is opened from that one.
struct EditorWindowCase {
    const char* window;
    int category; // -1: the domain editor
    const char* alias;
    const char* button;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void(QDialog&)> through = {};
    std::function<void(QDialog&)> change = {};
    std::function<void(Tree&)> changed = {};
    // The window on the way is confirmed, not cancelled, after `through`:
    // what the window acted on handed back to it is written then.
    bool confirmThrough = false;
    // The question the change asks, answered Yes.
    const char* asks = nullptr;
};

void ClickChild(QWidget& parent, const char* name) {
    auto* button = parent.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->setEnabled(true);
    button->click();
}

// OK as its button does, where the window has one (its own: a window it
// keeps for an item, as the schedule's item window, has one too).
int ConfirmWindow(QDialog& dialog) {
    for (QPushButton* ok : dialog.findChildren<QPushButton*>(QStringLiteral("OKButton")))
        if (ok->window() == &dialog) {
            ok->click();
            return dialog.result();
        }
    dialog.accept();
    return dialog.result();
}

// Puts plain bytes into record `index` of a scrambled record file.
void PatchRecord(Tree& t, const std::string& file, std::size_t recordSize, std::size_t index,
                 std::size_t offset, const std::string& plain) {
    std::string& bytes = t[file];
    const std::size_t at = index * recordSize + offset;
    ASSERT_LE(at + plain.size(), bytes.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        bytes[at + i] = static_cast<char>(plain[i] ^ kScrambleKey[(offset + i) % 16]);
}

// Edit, a rule's text, Edit again: the antispam filter window's row edited.
void EditFilterRow(QDialog& d, int row, const QString& text) {
    auto* list = d.findChild<QTreeWidget*>(QStringLiteral("FilterList"));
    ASSERT_NE(list, nullptr);
    ASSERT_LT(row, list->topLevelItemCount());
    list->setCurrentItem(list->topLevelItem(row));
    ClickChild(d, "EditButton");
    auto* edit = d.findChild<QLineEdit*>(QStringLiteral("StringEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
    ClickChild(d, "EditButton");
}

std::vector<EditorWindowCase> EditorWindowCases() {
    const std::string ann = kAnnMailbox;
    const std::string shared = "ann@example.org\\Archiv;" + L1("Öffentlich") +
                               ";example.org\r\nann@example.org;Alles;\r\n";
    return {
        {"TIMAPSettingForm",
         Category::Users,
         "ann",
         "IMAPSettingButton",
         {{ann + "rules.dat", "Archiv;S~" + L1("Grüße") + "\r\nInbox;F~chef@x.test\r\n"},
          {ann + "Archiv/.keep", ""},
          {"config/sharedimap.dat", shared}},
         {},
         // The default delivery mailbox goes into the account (IMAPDelivery
         // at 666), stored with it.
         [](QDialog& d) { TypeInto(d, "MailboxEdit", QStringLiteral("Archiv")); },
         [](Tree& t) {
             PatchRecord(t, "config/example.org/users.cfg", AccountRecordSize, 0, 666,
                         Text("Archiv"));
         }},
        // The remote account's schedule: "Force Dial Connection" is the byte
        // at 2 of the block, which the record holds at 256.
        {"TScheduleForm",
         Category::RemoteAccounts,
         "r2",
         "ScheduleButton",
         {},
         {},
         [](QDialog& d) {
             auto* forceDial = d.findChild<QCheckBox*>(QStringLiteral("ForceDial"));
             ASSERT_NE(forceDial, nullptr);
             ASSERT_FALSE(forceDial->isChecked());
             forceDial->setEnabled(true); // whatever the connection type
             forceDial->click();
         },
         [](Tree& t) {
             PatchRecord(t, "config/remote.cfg", RemoteAccountRecordSize, 1, 256 + 2,
                         std::string(1, '\1'));
         }},
        {"TSharedFoldersForm",
         Category::Users,
         "ann",
         "SharedFoldersButton",
         {{"config/sharedimap.dat", shared}},
         {},
         [](QDialog& d) {
             auto* list = d.findChild<QTreeWidget*>(QStringLiteral("List"));
             list->setCurrentItem(list->topLevelItem(1));
             ClickChild(d, "EditButton");
             TypeInto(d, "DomainEdit", QStringLiteral("x.test"));
             ClickChild(d, "EditButton");
         },
         [](Tree& t) {
             Replace(t, "config/sharedimap.dat", "Alles;\r\n", "Alles;x.test\r\n");
         }},
        {"TAccessControlListForm",
         Category::Users,
         "ann",
         "SharedFoldersButton",
         {{"config/sharedimap.dat", shared},
          {ann + "acl.dat", "anyone," + L1("Öffentlich") + "=lr,Alles=l\r\nbob@example.org," +
                                L1("Öffentlich") + "=lrswi\r\n"}},
         [](QDialog& folders) {
             auto* list = folders.findChild<QTreeWidget*>(QStringLiteral("List"));
             list->setCurrentItem(list->topLevelItem(0));
             ClickChild(folders, "EditAccess");
         },
         // bob may post too: his rights of the shared folder, in the
         // window's order of the letters.
         [](QDialog& d) {
             auto* list = d.findChild<QTreeWidget*>(QStringLiteral("List"));
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->topLevelItemCount(), 2);
             list->setCurrentItem(list->topLevelItem(1));
             auto* post = d.findChild<QCheckBox*>(QStringLiteral("Rightp"));
             ASSERT_NE(post, nullptr);
             post->click();
         },
         [](Tree& t) {
             Replace(t, std::string(kAnnMailbox) + "acl.dat", "=lrswi\r\n", "=lrswip\r\n");
         }},
        {"TAntiSpamForm",
         Category::Users,
         "ann",
         "UserAntiSpamButton",
         {{ann + "filter.dat", "3\r\n0:S~" + L1("Gewinnspiel für Sie") + "\r\nF~boss@x.test\r\n"}},
         {},
         // The first rule's text (the list's row 0 is the default line).
         [](QDialog& d) { EditFilterRow(d, 1, QString::fromUtf8("Gewinn für dich")); },
         [ann](Tree& t) {
             Replace(t, ann + "filter.dat", "0:S~" + L1("Gewinnspiel für Sie") + "\r\n",
                     "0:S~" + L1("Gewinn für dich") + "\r\n");
         }},
        {"TAntiSpamForm",
         -1,
         "",
         "DomainFilterButton",
         {{"config/example.org/filter.dat", "1\r\nS~" + L1("Grüße") + "\r\n0:B~casino\r\n"}},
         {},
         [](QDialog& d) { EditFilterRow(d, 2, QStringLiteral("poker")); },
         [](Tree& t) {
             Replace(t, "config/example.org/filter.dat", "\r\n0:B~casino\r\n", "\r\n0:B~poker\r\n");
         }},
        {"TCatalogForm",
         Category::Catalogs,
         "catalog",
         "CatalogButton",
         {{"config/example.org/katalog.clg", CatalogDocument()}},
         {},
         // The second catalog deleted (the question answered Yes): its
         // element goes, every other byte of the document stays.
         [](QDialog& d) {
             auto* list = d.findChild<QListWidget*>(QStringLiteral("Catalogs"));
             ASSERT_NE(list, nullptr);
             ASSERT_EQ(list->count(), 2);
             list->setCurrentRow(1);
             ClickChild(d, "DeleteButton");
         },
         [](Tree& t) {
             Replace(t, "config/example.org/katalog.clg",
                     "<CATALOG>\r\n<NAME>Handbuch</NAME>\r\n<ITEMS>teil1|C:\\h1.pdf\r\n"
                     "</ITEMS>\r\n\r\n</CATALOG>\r\n",
                     "");
         },
         false,
         "Are you sure to remove this item?"},
        // The first catalog's window inside the catalog list, the list then
        // confirmed: the document is written whatever the item window did.
        {"TCatalogItemForm",
         Category::Catalogs,
         "catalog",
         "CatalogButton",
         {{"config/example.org/katalog.clg", CatalogDocument()}},
         [](QDialog& catalogs) {
             auto* list = catalogs.findChild<QListWidget*>(QStringLiteral("Catalogs"));
             ASSERT_NE(list, nullptr);
             list->setCurrentRow(0);
             ClickChild(catalogs, "EditButton");
         },
         [](QDialog& d) { TypeInto(d, "PassEdit", QStringLiteral("neu")); },
         [](Tree& t) {
             Replace(t, "config/example.org/katalog.clg", "<PASS>geheim</PASS>",
                     "<PASS>neu</PASS>");
         },
         true},
        // The comment is the part of NameComment (at 4) after the ";"; its
        // line break is kept as stored.
        {"CommentForm",
         Category::Users,
         "ann",
         "CommentButton",
         {},
         {},
         [](QDialog& d) {
             auto* memo = d.findChild<QPlainTextEdit*>(QStringLiteral("CommentMemo"));
             ASSERT_NE(memo, nullptr);
             memo->setPlainText(QStringLiteral("Raum 5"));
         },
         [](Tree& t) {
             PatchRecord(t, "config/example.org/users.cfg", AccountRecordSize, 0, 4,
                         Text(L1("Jürgen Groß;Raum 5")));
         }},
        // "Password Policy" from the user editor's generator button: its
        // policy goes into the settings (the fixture's minimum length 10 at
        // 6999, two digits at 7000; see PolicySettings).
        {"PasswordForm",
         Category::Users,
         "ann",
         "GenPassButton",
         {},
         {},
         [](QDialog& d) {
             auto* length = d.findChild<QSpinBox*>(QStringLiteral("LengthEdit"));
             ASSERT_NE(length, nullptr);
             length->setValue(12);
         },
         [](Tree& t) {
             PatchSettings(t, 6999, std::string(1, '\x0C'));
         }},
    };
}

class EditorsKeepBytesTest : public test::ConsoleFixture {
protected:
    static void Connect(TConfigForm& window, int port) {
        test::ConnectAsDemoAdministrator(window, port);
    }

    static QTreeWidgetItem* FixtureDomainNode(UserPanelBox& tree) {
        for (int i = 0; i < tree.topLevelItemCount(); ++i) {
            QTreeWidgetItem* node = tree.topLevelItem(i);
            if (UserPanelBox::DomainOf(node) &&
                UserPanelBox::DomainOf(node)->Index == kFixtureDomain)
                return node;
        }
        return nullptr;
    }
    // The node of the case's editor, its domain listed.
    static QTreeWidgetItem* NodeOf(AccountsSection& accounts, const EditorCase& c) {
        QTreeWidgetItem* domainNode = FixtureDomainNode(*accounts.Tree());
        if (!domainNode || c.category < 0)
            return domainNode;
        accounts.LoadDomainNode(domainNode);
        domainNode->setExpanded(true);
        QTreeWidgetItem* category = UserPanelBox::CategoryNode(domainNode, c.category);
        for (int i = 0; category && i < category->childCount(); ++i) {
            QTreeWidgetItem* node = category->child(i);
            const std::string alias = c.alias;
            if (const TUser* user = UserPanelBox::UserOf(node)) {
                const std::string aliases = user->Record.Alias();
                if (aliases.substr(0, aliases.find(';')) == alias)
                    return node;
            } else if (const TRemoteAccount* account = UserPanelBox::RemoteAccountOf(node)) {
                if (account->Record.Name() == alias)
                    return node;
            }
        }
        return nullptr;
    }

    // Runs Save, Cancel and one change of every case on the installation at `root`.
    void CheckEveryEditor(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        for (const EditorCase& c : EditorCases()) {
            SCOPED_TRACE(c.editor);
            SCOPED_TRACE(c.bytes);
            enum Step { Save, Cancel, Change };
            for (const Step step : {Save, Cancel, Change}) {
                SCOPED_TRACE(step == Save ? "Save" : step == Cancel ? "Cancel" : "one change");
                for (const auto& [file, bytes] : EditorFixture(root))
                    ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
                accounts.BeforeReload();
                accounts.RebuildTree(false);
                const Tree before = Snapshot(root);
                QTreeWidgetItem* node = NodeOf(accounts, c);
                ASSERT_NE(node, nullptr) << c.alias;
                accounts.SelectNode(node);
                QWidget* editor = accounts.VisibleEditor();
                DomainPanel* domainPanel = accounts.DomainEditor();
                UserPanel* userPanel = accounts.AccountEditor();
                ASSERT_EQ(editor, c.category < 0 ? static_cast<QWidget*>(domainPanel)
                                                 : static_cast<QWidget*>(userPanel));
                const auto dirty = [&] {
                    return c.category < 0 ? domainPanel->Dirty() : userPanel->Dirty();
                };
                EXPECT_FALSE(dirty()) << "dirty as it opened";
                Tree expected = before;
                notifier.Clear();
                if (step == Save) {
                    EXPECT_TRUE(c.category < 0 ? domainPanel->SaveDomainButtonClick()
                                               : userPanel->SaveUserButtonClick());
                } else {
                    c.change(*editor);
                    EXPECT_TRUE(dirty()) << "the change did not count";
                    if (step == Cancel) {
                        notifier.QueueAnswer(Answer::No);
                        QTreeWidgetItem* other = c.category < 0
                                                     ? UserPanelBox::CategoryNode(node, 0)
                                                     : UserPanelBox::DomainNodeOf(node);
                        accounts.SelectNode(other);
                        EXPECT_EQ(notifier.PendingAnswers(), 0u) << "no question asked";
                        EXPECT_EQ(accounts.Tree()->currentItem(), other);
                    } else {
                        QPushButton* save =
                            c.category < 0 ? domainPanel->SaveButton() : userPanel->SaveButton();
                        EXPECT_TRUE(save->isEnabled());
                        save->click();
                        EXPECT_FALSE(dirty()) << "not saved";
                        std::string& file = expected[c.file];
                        const std::size_t at = c.record * c.recordSize + c.offset;
                        ASSERT_LT(at + c.bytes.size(), file.size());
                        const uint8_t key = kScrambleKey[c.offset % 16];
                        if (c.bytes.empty()) // a Boolean flips
                            file[at] = static_cast<char>(
                                ((static_cast<uint8_t>(file[at]) ^ key) != 0 ? 0 : 1) ^ key);
                        for (std::size_t i = 0; i < c.bytes.size(); ++i)
                            file[at + i] =
                                static_cast<char>(c.bytes[i] ^ kScrambleKey[(c.offset + i) % 16]);
                    }
                }
                for (const auto& notice : notifier.Notices())
                    if (!notice.question)
                        ADD_FAILURE() << "told: " << notice.text;
                EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
            }
        }
    }

    // Runs OK, Cancel and one change of every value dialog at `root`.
    void CheckEveryFilterDialog(TConfigForm& window, const std::string& root) {
        const Tree fixture = FilterFixture();
        const std::string& list = fixture.at("config/content.dat");
        const std::string conditions = "config/" + StoredText(list, 723);
        const std::string actions = "config/" + StoredText(list, 328);
        ASSERT_TRUE(fixture.count(conditions)) << conditions;
        ASSERT_TRUE(fixture.count(actions)) << actions;
        for (const FilterDialogCase& c : FilterDialogCases()) {
            SCOPED_TRACE(c.dialog);
            SCOPED_TRACE(c.conditionRow >= 0 ? "condition " + std::to_string(c.conditionRow)
                                             : "action " + std::to_string(c.actionRow));
            enum Step { Ok, Cancel, Change };
            for (const Step step : {Ok, Cancel, Change}) {
                if (step == Change && !c.change)
                    continue;
                SCOPED_TRACE(step == Ok ? "OK" : step == Cancel ? "Cancel" : "one change");
                for (const auto& [file, bytes] : fixture)
                    ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
                const Tree before = Snapshot(root);
                notifier.Clear();
                RunFilterDialog(window, c, [&](QDialog& dialog) {
                    if (step == Cancel) {
                        dialog.reject();
                        return dialog.result();
                    }
                    if (step == Change)
                        c.change(dialog);
                    dialog.accept();
                    return dialog.result();
                });
                for (const auto& notice : notifier.Notices())
                    ADD_FAILURE() << "told: " << notice.text;
                Tree expected = before;
                if (step == Change) {
                    const std::string& name = c.file == FilterFile::List ? "config/content.dat"
                                              : c.file == FilterFile::Conditions ? conditions
                                                                                 : actions;
                    std::string& bytes = expected[name];
                    const std::size_t recordSize = c.file == FilterFile::Conditions ? 524 : 0;
                    const std::size_t at = c.record * recordSize + c.offset;
                    ASSERT_LE(at + c.bytes.size(), bytes.size());
                    bytes.replace(at, c.bytes.size(), c.bytes);
                }
                EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
            }
        }
    }

    // The mailing list's "Member List" tab: Save with the members read,
    // a member added then dropped, a member added and saved (one line more).
    void CheckMemberList(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        const std::string file = "config/members.txt";
        const std::string members = "# " + L1("Büro") + "\r\nann@example.org\r\n\r\n" +
                                    L1("Jörg <joerg@x.test>;Jörg") + "\r\nlast@x.test\r\n";
        enum Step { Save, Cancel, Change };
        for (const Step step : {Save, Cancel, Change}) {
            SCOPED_TRACE(step == Save     ? "members: Save"
                         : step == Cancel ? "members: Cancel"
                                          : "members: one added");
            auto files = EditorFixture(root);
            files.emplace_back(file, members);
            for (const auto& [name, bytes] : files)
                ASSERT_TRUE(PutFixtureFile(root + name, bytes)) << name;
            accounts.BeforeReload();
            accounts.RebuildTree(false);
            const Tree before = Snapshot(root);
            EditorCase where{};
            where.category = Category::MailingLists;
            where.alias = "staff3";
            QTreeWidgetItem* node = NodeOf(accounts, where);
            ASSERT_NE(node, nullptr);
            accounts.SelectNode(node);
            UserPanel& panel = *accounts.AccountEditor();
            auto* pages = panel.findChild<QTabWidget*>(QStringLiteral("MailingListControl"));
            ASSERT_NE(pages, nullptr);
            for (int i = 0; i < pages->count(); ++i)
                if (pages->tabText(i) == QStringLiteral("Member List"))
                    pages->setCurrentIndex(i);
            auto* pane = panel.findChild<MemberListPane*>(QStringLiteral("MemberListPane"));
            ASSERT_NE(pane, nullptr);
            EXPECT_TRUE(pane->Loaded()) << pane->Status().toStdString();
            auto* list = panel.findChild<QListWidget*>(QStringLiteral("MemberList"));
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->count(), 3);
            notifier.Clear();
            Tree expected = before;
            if (step == Save) {
                EXPECT_TRUE(panel.SaveUserButtonClick());
            } else {
                panel.findChild<QLineEdit*>(QStringLiteral("MemberEdit"))
                    ->setText(QStringLiteral("neu@x.test"));
                panel.findChild<QPushButton*>(QStringLiteral("AddMemberButton"))->click();
                EXPECT_TRUE(panel.Dirty()) << pane->Status().toStdString();
                if (step == Cancel) {
                    notifier.QueueAnswer(Answer::No);
                    accounts.SelectNode(UserPanelBox::DomainNodeOf(node));
                    EXPECT_EQ(notifier.PendingAnswers(), 0u) << "no question asked";
                } else {
                    panel.SaveButton()->click();
                    EXPECT_FALSE(panel.Dirty()) << "not saved";
                    expected[file] += "neu@x.test\r\n";
                }
            }
            if (step != Cancel) {
                for (const auto& notice : notifier.Notices())
                    ADD_FAILURE() << "told: " << notice.text;
            }
            EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
        }
    }

    // The content filter window itself: every filter of the fixture opened
    // and confirmed as it is, then the window closed (it has no Cancel: each
    // filter is stored when its window is confirmed).
    void CheckFilterListWindow(TConfigForm& window, const std::string& root) {
        const Tree fixture = FilterFixture();
        for (const auto& [file, bytes] : fixture)
            ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
        const Tree before = Snapshot(root);
        notifier.Clear();
        int confirmed = 0;
        int filters = 0;
        test::ModalDriver driver([&](QWidget* modal) {
            auto* list = qobject_cast<TContentFilterForm*>(modal);
            if (!list)
                return false;
            TContentFilterItemForm* item = list->ItemForm();
            list->runDialog = [&](QDialog& dialog) {
                EXPECT_EQ(&dialog, item);
                item->accept();
                ++confirmed;
                return item->result();
            };
            filters = list->FilterList()->count();
            for (int row = 0; row < filters; ++row) {
                list->FilterList()->setCurrentRow(row);
                list->Button("EditButton")->click();
            }
            list->accept();
            return true;
        });
        QAction* command = window.Actions().Get(Command::ContentFilter);
        command->setEnabled(true); // whatever the page's check box says
        command->trigger();
        EXPECT_GE(filters, 1) << "the window did not open";
        EXPECT_EQ(confirmed, filters) << "not every filter was opened";
        for (const auto& notice : notifier.Notices())
            ADD_FAILURE() << "told: " << notice.text;
        EXPECT_EQ(Differences(before, Snapshot(root)), "");
    }

    // Runs OK, Cancel and the change of every window an editor opens.
    void CheckEditorWindows(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        // Windows that store the settings store them as loaded: the DNS
        // servers filled in from the system when empty are stored first.
        window.OKButtonClick();
        for (const EditorWindowCase& c : EditorWindowCases()) {
            SCOPED_TRACE(c.window);
            SCOPED_TRACE(c.button);
            enum Step { Ok, Cancel, Change };
            for (const Step step : {Ok, Cancel, Change}) {
                if (step == Change && !c.change)
                    continue;
                SCOPED_TRACE(step == Ok ? "OK" : step == Cancel ? "Cancel" : "one change");
                auto files = EditorFixture(root);
                files.insert(files.end(), c.files.begin(), c.files.end());
                for (const auto& [file, bytes] : files)
                    ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
                accounts.BeforeReload();
                accounts.RebuildTree(false);
                const Tree before = Snapshot(root);
                EditorCase where{};
                where.category = c.category;
                where.alias = c.alias;
                QTreeWidgetItem* node = NodeOf(accounts, where);
                ASSERT_NE(node, nullptr) << c.alias;
                accounts.SelectNode(node);
                bool reached = false;
                std::function<int(QDialog&)> runner;
                runner = [&](QDialog& dialog) {
                    dialog.setAttribute(Qt::WA_DontShowOnScreen);
                    dialog.show();
                    // The windows a window opens run here too.
                    if (auto* catalogs = qobject_cast<TCatalogForm*>(&dialog))
                        catalogs->SetDialogRunner(
                            [&runner](QDialog& d) { return runner(d) == QDialog::Accepted; });
                    int result = QDialog::Rejected;
                    if (dialog.objectName() == QString::fromLatin1(c.window)) {
                        reached = true;
                        if (step == Cancel) {
                            dialog.reject();
                        } else {
                            if (step == Change)
                                c.change(dialog);
                            result = ConfirmWindow(dialog);
                        }
                    } else {
                        if (c.through)
                            c.through(dialog);
                        if (c.confirmThrough)
                            result = ConfirmWindow(dialog);
                        else
                            dialog.reject();
                    }
                    dialog.hide();
                    return result;
                };
                window.Policies().SetDialogRunner(runner);
                accounts.AccountEditor()->SetCatalogRunner(
                    [&](TCatalogForm& form) { return runner(form) == QDialog::Accepted; });
                accounts.AccountEditor()->SetScheduleRunner(
                    [&](TScheduleForm& form) { return runner(form) == QDialog::Accepted; });
                accounts.AccountEditor()->SetDialogRunner(
                    [&](QDialog& dialog) { return runner(dialog) == QDialog::Accepted; });
                notifier.Clear();
                if (step == Change && c.asks)
                    notifier.QueueAnswer(Answer::Yes);
                ClickChild(*accounts.VisibleEditor(), c.button);
                EXPECT_TRUE(reached) << c.window << " did not open";
                bool asked = false;
                for (const auto& notice : notifier.Notices()) {
                    if (step == Change && c.asks && notice.text == c.asks && !asked)
                        asked = true;
                    else
                        ADD_FAILURE() << "told: " << notice.text;
                }
                if (step == Change && c.asks) {
                    EXPECT_TRUE(asked) << "not asked: " << c.asks;
                }
                // What the window handed to the editor is stored with it.
                if (c.category < 0 ? accounts.DomainEditor()->Dirty()
                                   : accounts.AccountEditor()->Dirty()) {
                    EXPECT_TRUE(c.category < 0 ? accounts.DomainEditor()->SaveDomainButtonClick()
                                               : accounts.AccountEditor()->SaveUserButtonClick());
                }
                Tree expected = before;
                if (step == Change)
                    c.changed(expected);
                EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
            }
        }
        accounts.AccountEditor()->SetDialogRunner({});
        accounts.AccountEditor()->SetCatalogRunner({});
        accounts.AccountEditor()->SetScheduleRunner({});
    }

    // The text editor on files an editor's buttons open: Save with nothing
    // changed, closing without saving, one line changed.
    void CheckTextEditor(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        struct Row {
            int category;
            const char* alias;
            const char* button;
            std::string file;
            std::string bytes;
            const char* from; // the one change
            const char* to;
        };
        const Row rows[] = {
            // The mailing list's member list. Lines as a hand would leave
            // them: blanks around, a blank line, no line end at the end.
            {Category::MailingLists, "staff2", "ListFileView", "config/members.txt",
             "ann@example.org\r\n  bob@x.test  \r\n\r\n" + L1("jörg") + "@x.test\r\nlast@x.test",
             "last@x.test", "neu@x.test"},
            // "Domains..." of a Domain Administrator: domain.dat in ann's
            // mailbox directory.
            {Category::Users, "ann", "DomainIndexButton", std::string(kAnnMailbox) + "domain.dat",
             "example.org\r\n x.test\r\n\r\nlast.example", "last.example", "neu.example"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.button);
            enum Step { Save, Close, Change };
            for (const Step step : {Save, Close, Change}) {
                SCOPED_TRACE(step == Save ? "Save" : step == Close ? "Close" : "one change");
                auto files = EditorFixture(root);
                files.emplace_back(row.file, row.bytes);
                for (const auto& [file, bytes] : files)
                    ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
                accounts.BeforeReload();
                accounts.RebuildTree(false);
                const Tree before = Snapshot(root);
                EditorCase where{};
                where.category = row.category;
                where.alias = row.alias;
                QTreeWidgetItem* node = NodeOf(accounts, where);
                ASSERT_NE(node, nullptr);
                accounts.SelectNode(node);
                notifier.Clear();
                ClickChild(*accounts.VisibleEditor(), row.button);
                QPointer<TEditForm> editor = accounts.AccountEditor()->LastEditor();
                ASSERT_FALSE(editor.isNull()) << "no text editor opened";
                editor->setAttribute(Qt::WA_DontShowOnScreen);
                Tree expected = before;
                if (step == Save) {
                    EXPECT_TRUE(editor->Save());
                } else if (step == Change) {
                    QString text = editor->Text();
                    text.replace(QString::fromLatin1(row.from), QString::fromLatin1(row.to));
                    editor->SetText(text);
                    EXPECT_TRUE(editor->Save());
                    Replace(expected, row.file, row.from, row.to);
                }
                editor->close();
                QCoreApplication::processEvents();
                delete editor.data();
                EXPECT_FALSE(accounts.AccountEditor()->Dirty());
                for (const auto& notice : notifier.Notices())
                    ADD_FAILURE() << "told: " << notice.text;
                EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
            }
        }
    }

    // The domain editor's "Virtual IP Binding..." box (bind.dat): OK with the
    // list as shown, Cancel, and one address changed; then Save when the
    // editor took something.
    void CheckBindingBox(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        // A changed binding list stores the settings with the domain table:
        // the settings as loaded (the DNS servers filled in from the system
        // when empty) are stored first, so only bind.dat is left to change.
        window.OKButtonClick();
        enum Step { Ok, Cancel, Change };
        for (const Step step : {Ok, Cancel, Change}) {
            SCOPED_TRACE(step == Ok ? "OK" : step == Cancel ? "Cancel" : "one change");
            for (const auto& [file, bytes] : EditorFixture(root))
                ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
            accounts.BeforeReload();
            accounts.RebuildTree(false);
            const Tree before = Snapshot(root);
            EditorCase where{};
            where.category = -1;
            QTreeWidgetItem* node = NodeOf(accounts, where);
            ASSERT_NE(node, nullptr);
            accounts.SelectNode(node);
            DomainPanel* domain = accounts.DomainEditor();
            ASSERT_EQ(accounts.VisibleEditor(), static_cast<QWidget*>(domain));
            notifier.Clear();
            QString shown;
            {
                test::ModalDriver driver([&](QWidget* modal) {
                    auto* box = qobject_cast<QInputDialog*>(modal);
                    if (!box)
                        return false;
                    shown = box->textValue();
                    if (step == Cancel) {
                        box->reject();
                        return true;
                    }
                    if (step == Change)
                        box->setTextValue(QStringLiteral("192.0.2.7;192.0.2.9"));
                    box->accept();
                    return true;
                });
                ClickChild(*domain, "IPBindButton");
                EXPECT_TRUE(driver.Done()) << "no binding box";
            }
            EXPECT_EQ(shown, QStringLiteral("192.0.2.7;192.0.2.8"));
            for (const auto& notice : notifier.Notices())
                ADD_FAILURE() << "told: " << notice.text;
            EXPECT_EQ(domain->Dirty(), step == Change) << "the list as shown is no change";
            if (domain->Dirty()) {
                EXPECT_TRUE(domain->SaveDomainButtonClick());
            }
            Tree expected = before;
            if (step == Change)
                Replace(expected, "config/example.org/bind.dat", "192.0.2.8", "192.0.2.9");
            EXPECT_EQ(DifferencesAfter(step == Change, expected, Snapshot(root)), "");
        }
    }

    // "Import Windows NT Users": users listed and chosen, then Cancel.
    void CheckImportCancel(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        for (const auto& [file, bytes] : EditorFixture(root))
            ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
        accounts.BeforeReload();
        accounts.RebuildTree(false);
        const Tree before = Snapshot(root);
        EditorCase where{};
        where.category = -1;
        QTreeWidgetItem* node = NodeOf(accounts, where);
        ASSERT_NE(node, nullptr);
        accounts.SelectNode(node);
        SetImportUserSource([] {
            return std::vector<platform::LocalUser>{{"jdoe", "John Doe", 1001},
                                                    {"mmuster", L1("Max Müller"), 1002}};
        });
        bool shown = false;
        SetImportDialogRunner([&](QDialog& dialog) {
            shown = true;
            dialog.setAttribute(Qt::WA_DontShowOnScreen);
            dialog.show();
            ClickChild(dialog, "LoadButton");
            ClickChild(dialog, "SelectAllButton");
            ClickChild(dialog, "AddButton");
            EXPECT_TRUE(Find<QPushButton>(dialog, "ImportButton")->isEnabled()) << "nothing chosen";
            ClickChild(dialog, "CancelButton");
            dialog.hide();
            return dialog.result() == QDialog::Accepted;
        });
        notifier.Clear();
        QAction* command = window.Actions().Get(Command::ImportNTUsers);
        command->setEnabled(true);
        command->trigger();
        SetImportDialogRunner({});
        SetImportUserSource({});
        EXPECT_TRUE(shown) << "no import window";
        for (const auto& notice : notifier.Notices())
            ADD_FAILURE() << "told: " << notice.text;
        EXPECT_EQ(Differences(before, Snapshot(root)), "");
    }

    // The conditions windows of a static route and a notification ("Filters..."):
    // the filter window in conditions-only mode on the account's conditions
    // file, OK and Cancel.
    void CheckConditionWindows(TConfigForm& window, const std::string& root) {
        AccountsSection& accounts = window.Accounts();
        window.ShowSection(0);
        // The conditions of the filter fixture, as the two accounts' files.
        const Tree filters = FilterFixture();
        const std::string conditions =
            filters.at("config/" + StoredText(filters.at("config/content.dat"), 723));
        struct Row {
            int category;
            const char* alias;
            const char* button;
        };
        for (const Row& row : {Row{Category::StaticRoutes, "route", "FiltersShowButton"},
                               Row{Category::Notifications, "pager", "SMSFilterButton"}}) {
            SCOPED_TRACE(row.button);
            for (const bool ok : {true, false}) {
                SCOPED_TRACE(ok ? "OK" : "Cancel");
                auto files = EditorFixture(root);
                files.emplace_back("config/example.org/00000.sr", conditions);
                files.emplace_back("config/example.org/00000.sms", conditions);
                for (const auto& [file, bytes] : files)
                    ASSERT_TRUE(PutFixtureFile(root + file, bytes)) << file;
                accounts.BeforeReload();
                accounts.RebuildTree(false);
                const Tree before = Snapshot(root);
                EditorCase where{};
                where.category = row.category;
                where.alias = row.alias;
                QTreeWidgetItem* node = NodeOf(accounts, where);
                ASSERT_NE(node, nullptr);
                accounts.SelectNode(node);
                notifier.Clear();
                bool shown = false;
                {
                    test::ModalDriver driver([&](QWidget* modal) {
                        auto* form = qobject_cast<TContentFilterItemForm*>(modal);
                        if (!form)
                            return false;
                        shown = true;
                        EXPECT_EQ(form->Conditions().size(), 6u);
                        if (ok)
                            form->accept();
                        else
                            form->reject();
                        return true;
                    });
                    ClickChild(*accounts.VisibleEditor(), row.button);
                }
                EXPECT_TRUE(shown) << "no conditions window";
                EXPECT_FALSE(accounts.AccountEditor()->Dirty());
                for (const auto& notice : notifier.Notices())
                    ADD_FAILURE() << "told: " << notice.text;
                EXPECT_EQ(Differences(before, Snapshot(root)), "");
            }
        }
    }
};

// The password policy of the fixture, other than a new installation's.
std::vector<std::string> PolicySettings(const std::string& root) {
    return {"--install",
            root,
            "settings",
            "set",
            "password-minimum-length=10",
            "password-special-characters=2"};
}

TEST_F(EditorsKeepBytesTest, LocalEditorsKeepWhatTheyDoNotChange) {
    test::ScratchDir scratch;
    ASSERT_EQ(test::RunAdmin(scratch, {"demo", "create", ProgramDir()}).exitCode, 0);
    ASSERT_EQ(test::RunAdmin(scratch, PolicySettings(ProgramDir())).exitCode, 0);
    auto window = Start();
    CheckEveryEditor(*window, ProgramDir());
    CheckEveryFilterDialog(*window, ProgramDir());
    CheckFilterListWindow(*window, ProgramDir());
    CheckMemberList(*window, ProgramDir());
    CheckEditorWindows(*window, ProgramDir());
    CheckTextEditor(*window, ProgramDir());
    CheckConditionWindows(*window, ProgramDir());
    CheckBindingBox(*window, ProgramDir());
    CheckImportCancel(*window, ProgramDir());
}

TEST_F(EditorsKeepBytesTest, RemoteEditorsKeepWhatTheyDoNotChange) {
    test::ScratchDir scratch;
    const std::string served = test::MakeDemoInstallation(scratch, "served");
    ASSERT_FALSE(served.empty());
    ASSERT_EQ(test::RunAdmin(scratch, PolicySettings(served)).exitCode, 0);
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    WriteSettings();
    auto window = Start();
    Connect(*window, daemon.Port());
    ASSERT_TRUE(window->RemoteMode());
    const std::string root = served.back() == '/' ? served : served + "/";
    CheckEveryEditor(*window, root);
    CheckEveryFilterDialog(*window, root);
    CheckFilterListWindow(*window, root);
    CheckMemberList(*window, root);
    CheckEditorWindows(*window, root);
    CheckTextEditor(*window, root);
    CheckConditionWindows(*window, root);
    CheckBindingBox(*window, root);
    CheckImportCancel(*window, root);
}

} // namespace
} // namespace kestrova
