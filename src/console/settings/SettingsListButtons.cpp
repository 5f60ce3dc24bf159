#include "console/settings/SettingsListButtons.h"

#include "console/accounts/ListFiles.h"
#include "console/services/ConsoleServices.h"
#include "console/settings/SettingsPages.h"
#include "consolecore/DatabaseTaskRunner.h"
#include "store/database/DatabaseConversion.h"
#include "store/install/Installation.h"
#include "support/Notifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QProgressDialog>
#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>

namespace kestrova {

namespace {

constexpr std::array kListButtons{
    SettingsListButton{"RelaydatEdit", 17},         // relay.dat
    SettingsListButton{"DomainIPShieldButton", 43}, // domainshield.dat
    SettingsListButton{"RBLButton", 14},            // rbl.dat
    SettingsListButton{"RedirButton", 20},          // redirect.dat
    SettingsListButton{"DDemandBut", 21},           // demand.dat
    SettingsListButton{"DiskSpaceButton", 18},      // diskspace.dat
    SettingsListButton{"ODBCIni", 47},              // db.ini of the program directory
    SettingsListButton{"RBLBypassBut", 26},         // rblbypass.dat
    SettingsListButton{"rDNSButtonBypass", 58},     // rdnsbypass.dat
    SettingsListButton{"MXButtonBypass", 59},       // mxbypass.dat
    SettingsListButton{"CFBypassBut", 25},          // cfbypass.dat
    SettingsListButton{"TarpitBypassB", 30},        // tarpitbypass.dat
    SettingsListButton{"StaticBypass", 34},         // staticbypass.dat
    SettingsListButton{"GlobalBypassBut", 24},      // gabypass.dat
    SettingsListButton{"SpamEngineBypass", 52},     // Spam\spambypass.dat of the program directory
    SettingsListButton{"StaticFilterButton", 29},   // staticfilters.dat
    SettingsListButton{"TunnelButton", 56},         // tunnel.dat
    SettingsListButton{"ServiceNodes", 45},         // IMServices.dat
    SettingsListButton{"TrustedHosts", 46},         // IMHosts.dat
};

struct DatabaseButton {
    const char* name;
    DatabaseTask task;
};

constexpr std::array kDatabaseButtons{
    DatabaseButton{"TestButton", DatabaseTask::TestConnection},
    DatabaseButton{"CreateTablesBut", DatabaseTask::CreateTables},
    DatabaseButton{"CreateIndexesBut", DatabaseTask::CreateIndexes},
    DatabaseButton{"DropTablesBut", DatabaseTask::DropTables},
    DatabaseButton{"DropIndexesBut", DatabaseTask::DropIndexes},
    DatabaseButton{"ConvertToVeltoBut", DatabaseTask::ConvertToFiles},
    DatabaseButton{"ConvertToODBCBut", DatabaseTask::ConvertToDatabase},
};

// The connection text of the page as the record holds it (Latin-1); nothing
// when it has other characters.
std::optional<std::string> ConnectionText(SettingsPages& pages) {
    const auto* edit = qobject_cast<const QLineEdit*>(pages.Control("ConnectionEdit"));
    if (!edit)
        return std::string();
    const QString text = edit->text();
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return text.toLatin1().toStdString();
}

void RunDatabaseButton(SettingsPages& pages, ConsoleServices& services,
                       const std::function<void()>& settingsFileWritten, DatabaseTask task) {
    Notifier& notifier = services.Messages();
    const std::optional<std::string> connection = ConnectionText(pages);
    if (!connection) {
        notifier.Message(NoticeKind::Error, "The connection text takes Latin-1 characters only.");
        return;
    }
    Installation& installation = services.CurrentInstallation();
    QProgressDialog progress(services.DialogOwner());
    progress.setObjectName(QStringLiteral("DatabaseTaskProgress"));
    progress.setWindowTitle(QObject::tr("Account Database"));
    progress.setLabelText(task == DatabaseTask::ConvertToDatabase ||
                                  task == DatabaseTask::ConvertToFiles
                              ? QObject::tr("Converting the domains and accounts...")
                              : QObject::tr("Working with the account database..."));
    const bool conversion =
        task == DatabaseTask::ConvertToDatabase || task == DatabaseTask::ConvertToFiles;
    if (!conversion)
        progress.setCancelButton(nullptr);
    else
        progress.setCancelButtonText(QObject::tr("Cancel"));
    // The dialog stays up at 100 %: the database still commits and indexes.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setRange(0, 0);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    progress.show();
    QApplication::processEvents();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The task works on a thread of its own; this one keeps the window
    // alive, shows the progress and asks the questions. The installation's
    // writer lock (which the domain table, the account files and the settings
    // file are changed under) is held only while the task works, never while
    // a question waits for the administrator.
    DatabaseTaskCallbacks callbacks;
    callbacks.ask = [&](std::string_view question) {
        // The question is asked without the busy cursor and the progress window.
        progress.hide();
        QApplication::restoreOverrideCursor();
        const bool yes = notifier.Ask(NoticeKind::Question, question, AnswerSet::YesNo,
                                      Answer::No) == Answer::Yes;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (yes) {
            progress.show();
            QApplication::processEvents();
        }
        return yes;
    };
    // A conversion shows how far it is and stops at Cancel (rolled back: the
    // database stays empty, the account files stay as they were).
    if (conversion) {
        callbacks.progress = [&](int64_t done, int64_t total) {
            if (total > 0 && total <= INT_MAX) {
                progress.setMaximum(static_cast<int>(total));
                progress.setValue(static_cast<int>(std::min(done, total)));
            }
        };
        callbacks.cancelled = [&] {
            return progress.wasCanceled();
        };
    }
    callbacks.keepAlive = [] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    // The settings file's new state is taken before another writer may change it.
    callbacks.finishedUnderLock = [&](const DatabaseTaskResult& done) {
        if (done.ok && task != DatabaseTask::TestConnection && settingsFileWritten)
            settingsFileWritten();
    };
    const DatabaseTaskResult result =
        RunDatabaseTaskOffThread(installation, task, *connection, callbacks);
    QApplication::restoreOverrideCursor();
    progress.hide();
    if (result.cancelled) {
        if (!result.message.empty())
            notifier.Message(NoticeKind::Information, result.message);
        return;
    }
    if (!result.ok) {
        std::string text = result.message;
        if (!result.detail.empty())
            text += "\r\n\r\n" + result.detail;
        notifier.Message(NoticeKind::Error, text);
        return;
    }
    notifier.Message(NoticeKind::Information, result.message);
    // Stores and reloads the settings after the tables were created or dropped.
    if (task == DatabaseTask::CreateTables || task == DatabaseTask::DropTables)
        services.ApplySettings();
}

} // namespace

std::span<const SettingsListButton> SettingsListButtons() {
    return kListButtons;
}

void ProvideSettingsListButtons(SettingsPages& pages, ConsoleServices& services) {
    for (const SettingsListButton& button : kListButtons)
        pages.Provide(button.name, [&services, tag = button.tag] {
            (void)OpenListFile(TextEditorsOf(services), tag);
        });
}

void ProvideDatabaseButtons(SettingsPages& pages, ConsoleServices& services,
                            std::function<void()> settingsFileWritten) {
    auto written = std::make_shared<std::function<void()>>(std::move(settingsFileWritten));
    for (const DatabaseButton& button : kDatabaseButtons)
        pages.Provide(button.name, [&pages, &services, written, task = button.task] {
            RunDatabaseButton(pages, services, *written, task);
        });
}

void ExplainDialConnectNow(SettingsPages& pages) {
    pages.WhenBuilt("DialConnectNowButton", [&pages](QWidget* button) {
        if (!pages.Unavailable(button))
            return;
        const QString hint =
            QObject::tr("Dials the connection now (not available: this machine has no dial-up "
                        "connections)");
        button->setStatusTip(hint);
        button->setToolTip(hint);
    });
}

} // namespace kestrova
