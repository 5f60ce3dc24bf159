#pragma once
// The buttons and commands that open the policy windows: the settings
// pages' "Spam Filter...", "Spam Engine..." and "Antivirus &Settings...", the
// Tools menu's "Spam &Engine...", and the account and domain editors' spam
// filter, "IMAP Rules..." and "Shared Folders...". Each window reads its
// files from the administered installation (locally or through the Control
// service) and writes them at OK.

#include "platform/AntivirusPlugin.h"

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QDialog;
class QWidget;

namespace kestrova {

class ConsoleServices;
class SettingsPages;
class TAccountRecord;

class PolicyButtons final : public QObject {
    Q_OBJECT
public:
    PolicyButtons(ConsoleServices& services, QObject* parent);

    // Connects and enables the settings pages' buttons.
    void ConnectTo(SettingsPages& pages);

    void AntiSpamFilterClick(const std::string& path);
    void GlobalAntiSpamClick();
    void DomainAntiSpamClick(const std::string& domain);
    // An account's own filter.dat.
    void AccountAntiSpamClick(const TAccountRecord& record);
    // The account's IMAP rules; `delivery` is its IMAPDelivery, changed when
    // the window's OK changed it (true).
    bool ImapRulesClick(const TAccountRecord& record, const std::string& domain,
                        std::string& delivery);
    void SharedFoldersClick();
    void AccessControlClick(const std::string& owner, const std::string& name);
    void SpamEngineClick();
    void AntivirusSettingsClick();
    void ExternalFiltersClick();

    // How the windows are run (QDialog::exec by default); tests drive them
    // here.
    void SetDialogRunner(std::function<int(QDialog&)> runner) { runner_ = std::move(runner); }
    // "&Edit File..." and "File &Settings...": the text goes into a working
    // copy in the temporary directory, which the text editor window edits;
    // true (with the new text) when it was saved there changed.
    bool EditTextInEditor(const std::string& title, std::string& text);

private:
    bool Remote() const;
    int Run(QDialog& dialog);

    // Opens a file of the installation in the text editor window.
    void EditFile(const std::string& path, const std::string& example);

    ConsoleServices& services_;
    std::function<int(QDialog&)> runner_;
    // Loaded on first use and kept for the run.
    std::unique_ptr<platform::AntivirusPlugin> antivirusPlugin_;
};

} // namespace kestrova
