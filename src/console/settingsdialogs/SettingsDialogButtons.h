#pragma once
// The settings pages' dialog buttons: "Service Settings...", "Other
// Options...", "Directorie&s...", "F&irewall Settings...", "Auto
// Archi&ve...", "Header/Footer...", "&Connection Settings..." and the log
// database's "Settings...", and the Tools menu's certificate creator. Each
// record dialog is filled from the settings record; only OK copies it back,
// then the settings are applied with force. "Header/Footer..." edits
// "tags.dat" of the administered installation instead, locally or through
// the Control service.

#include "console/settingsdialogs/TAutoArchiveForm.h"
#include "console/settingsdialogs/TDigitalCertForm.h"
#include "console/settingsdialogs/TDirectoriesForm.h"
#include "console/settingsdialogs/TFirewallForm.h"
#include "console/settingsdialogs/THeaderFooterForm.h"
#include "console/settingsdialogs/TODBCForm.h"
#include "console/settingsdialogs/TOtherConnForm.h"
#include "console/settingsdialogs/TOtherOptionsForm.h"
#include "console/settingsdialogs/TServiceForm.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kestrova {

class ConsoleServices;
class SettingsPages;
class TScheduleForm;

class SettingsDialogButtons final : public QObject {
    Q_OBJECT
public:
    // `scheduleForm`: the schedule window the dial-up schedule is edited in
    // (none: the connection settings offer no schedule).
    SettingsDialogButtons(ConsoleServices& services, TScheduleForm* scheduleForm, QObject* parent);
    ~SettingsDialogButtons() override;

    // Connects and enables the buttons of the pages.
    void ConnectTo(SettingsPages& pages);

    // Fills `dialog` from the record, shows it, and after OK stores it and
    // applies the settings with force.
    void RecordDialogClick(SettingsDialog& dialog);
    void HeaderFooterButtonClick();
    void DigitalCertItemClick();

    // Each window is made the first time it is asked for.
    TServiceForm& ServiceForm();
    TOtherOptionsForm& OtherOptionsForm();
    TDirectoriesForm& DirectoriesForm();
    TFirewallForm& FirewallForm();
    TAutoArchiveForm& AutoArchiveForm();
    THeaderFooterForm& HeaderFooterForm();
    TOtherConnForm& OtherConnForm();
    TODBCForm& ODBCForm();
    TDigitalCertForm& DigitalCertForm();
    // How the windows are run (QDialog::exec by default); tests drive them here.
    void SetDialogRunner(std::function<int(QDialog&)> runner) { run_ = std::move(runner); }

private:
    bool Run(QDialog& dialog);
    void ReportFailure(const Status& status);
    // The list and text file buttons of a settings window.
    void ConnectFileOpeners(SettingsDialog& dialog);
    // A settings window made now: its list and text file buttons connected.
    template <typename Form> Form& Made(std::unique_ptr<Form>& form);

    ConsoleServices& services_;
    TScheduleForm* scheduleForm_;
    // Windows of their own rather than children of the main window, so the
    // names of their controls never shadow the main window's.
    std::unique_ptr<TServiceForm> service_;
    std::unique_ptr<TOtherOptionsForm> otherOptions_;
    std::unique_ptr<TDirectoriesForm> directories_;
    std::unique_ptr<TFirewallForm> firewall_;
    std::unique_ptr<TAutoArchiveForm> autoArchive_;
    std::unique_ptr<THeaderFooterForm> headerFooter_;
    std::unique_ptr<TOtherConnForm> otherConn_;
    std::unique_ptr<TODBCForm> odbc_;
    std::unique_ptr<TDigitalCertForm> digitalCert_;
    std::function<int(QDialog&)> run_;
};

} // namespace kestrova
