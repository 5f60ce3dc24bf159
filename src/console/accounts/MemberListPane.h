#pragma once
// The "Member List" tab of the mailing list editor: the members of the list
// file, one a row, with Add, Remove, Import... and their count. It only
// holds edits (consolecore/MemberListEdits); the account editor writes them
// to the list file with the list's Save, and never before.

#include "consolecore/MemberListEdits.h"

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kestrova {

class MemberListPane final : public QWidget {
    Q_OBJECT
public:
    explicit MemberListPane(QWidget* parent = nullptr);

    // Shows the members of `fileBytes`, the list file `fileName` as read
    // (no edits).
    void Load(const std::string& fileName, std::string_view fileBytes);
    // The list file cannot be used: the members are not shown and cannot be
    // edited, and `why` says so.
    void ShowUnavailable(const QString& why);
    // Nothing loaded (another account is shown).
    void Reset();

    // The file the members were read from ("" when none was).
    const std::string& LoadedFile() const { return loadedFile_; }
    bool Loaded() const { return loaded_; }
    const MemberListEdits& Edits() const { return edits_; }
    bool HasEdits() const { return edits_.HasEdits(); }

    // Seam for Import...'s file dialog: the chosen local file, or "" for none.
    void SetFileChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }
    // Imports the members of a local file (what Import... does once a file
    // is chosen); the outcome is shown below the list.
    void ImportFile(const QString& path);
    // A message below the list (a refusal or the last import's outcome).
    QString Status() const;

signals:
    // A member was added or removed: the account editor is dirty.
    void Edited();

private:
    void AddClicked();
    void RemoveClicked();
    void ImportClicked();
    void Refill();
    void Say(const QString& text);

    MemberListEdits edits_;
    std::string loadedFile_;
    bool loaded_ = false;
    std::function<QString()> chooser_;
    QListWidget* list_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* import_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* status_ = nullptr;
};

} // namespace kestrova
