#pragma once
// The console's plain text editor for the small configuration files (member
// lists, join and leave messages, responder texts, bypass lists ...), with an
// optional pane that shows an example of the file's format. The windows are
// not modal; several may be open. The file is read and written through the
// configuration file access of the administered installation, so a remote
// file is edited exactly like a local one.

#include "store/history/JournalActor.h"

#include <QMainWindow>
#include <memory>
#include <optional>
#include <string>

class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QWidget;

namespace kestrova {

class Notifier;
class TConsolePreferences;
class ConfigFileAccess;

class TEditForm final : public QMainWindow {
    Q_OBJECT
public:
    // `files` reads and writes the file; `preferences` (may be null) holds the
    // maximized state and the example pane's height that editor windows share.
    TEditForm(ConfigFileAccess& files, Notifier& notifier, TConsolePreferences* preferences,
              QWidget* parent = nullptr);
    ~TEditForm() override;

    // The configuration directory whose writer lock a save holds (local
    // files only); empty: none.
    void SetLockDirectory(std::string directory) { lockDirectory_ = std::move(directory); }
    // This machine's files the editor writes on its own (local-only files,
    // and Save As), and who their writes are journalled as.
    void UseOwnFiles(std::unique_ptr<ConfigFileAccess> files);
    void SetLocalWrites(WriteContext context) { localWrites_ = std::move(context); }

    // Loads `path` (the installation's path, either form) and shows
    // `displayName` in the title. `example` is the example file's text, or
    // nothing when there is none (the example pane and its button are
    // hidden). A missing or empty file opens with the example shown, an
    // existing one without. A file that cannot be read opens empty.
    void Open(const std::string& path, const std::string& displayName,
              const std::optional<std::string>& example);

    // Deletes the file when the window closes (temporary files).
    void SetDeleteOnClose(bool on) { deleteOnClose_ = on; }

    const std::string& FileName() const { return fileName_; }
    const std::string& DisplayName() const { return displayName_; }
    bool Modified() const { return modified_; }
    QString Text() const;
    void SetText(const QString& text);
    bool ExampleShown() const;
    bool HasExample() const { return hasExample_; }

    // "&Save": writes the text; false (with the store's message shown) when
    // the write failed, which keeps the window modified.
    bool Save();
    // "Save &As...": from then on the window edits `hostPath` on this machine.
    bool SaveAs(const std::string& hostPath);
    // Searches forward from the end of the selection (or the start) and
    // selects the match; false when there is none.
    bool FindNext(const QString& text);
    // "Example": shows or hides the example pane.
    void ToggleExample();

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void UpdateTitle();
    void SaveAsClick();
    void FindClick();

    ConfigFileAccess* files_;
    Notifier& notifier_;
    TConsolePreferences* preferences_;
    std::unique_ptr<ConfigFileAccess> ownFiles_; // after Save As: this machine's files
    WriteContext localWrites_ = LocalWriteContext("kestrova-console");
    std::string fileName_;
    std::string lockDirectory_;
    std::string displayName_;
    bool modified_ = false;
    bool deleteOnClose_ = false;
    bool hasExample_ = false;
    bool loading_ = false;
    QPlainTextEdit* text_ = nullptr;
    QPlainTextEdit* example_ = nullptr;
    QWidget* exampleHeader_ = nullptr;
    QToolButton* exampleButton_ = nullptr;
    QSplitter* splitter_ = nullptr;
};

} // namespace kestrova
