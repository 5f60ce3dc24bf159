#pragma once
// "Content Filter": the ordered list of filters with their active check
// boxes, and the commands add, edit, delete, move up and down, export,
// import, and the test bench.

#include "policy/content/ContentFilterStore.h"
#include "policy/content/ContentTestBench.h"

#include <QDialog>
#include <functional>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace kestrova {

class Notifier;
class TContentFilterItemForm;

class TContentFilterForm final : public QDialog {
    Q_OBJECT
public:
    TContentFilterForm(policy::ContentFilterStore& store, Notifier& notifier,
                       QWidget* parent = nullptr);

    // Reads the list again and selects `position` (clamped).
    void Reload(int position);

    // Seams for tests: the file dialogs (an empty result cancels) and the
    // modal windows.
    std::function<QString(bool save, const QString& filter, const QString& name)> chooseFile;
    std::function<int(QDialog&)> runDialog = [](QDialog& dialog) {
        return dialog.exec();
    };
    // How the test bench tells local addresses and accounts.
    policy::ContentTestDirectory testDirectory;
    // "No" is the default answer of the delete question (SafeConfirm).
    bool safeConfirm = false;

    QListWidget* FilterList() const { return list_; }
    QPushButton* Button(const char* name) const;
    TContentFilterItemForm* ItemForm() const { return itemForm_; }

    void AddButtonClick(bool insert);
    void EditButtonClick();
    void DeleteButtonClick();
    void MoveClick(int direction);
    void ExportButtonClick();
    void ImportButtonClick();
    void TestButtonClick();

protected:
    // The Delete key deletes the selected filter, as the button does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateButtons();
    void ItemChanged(QListWidgetItem* item);
    // Shows a failure; a change by another program reloads the list.
    void Failed(const Status& status);

    policy::ContentFilterStore& store_;
    Notifier& notifier_;
    std::vector<policy::TContentFilterRecord> records_;
    bool loading_ = false;
    QListWidget* list_ = nullptr;
    TContentFilterItemForm* itemForm_ = nullptr;
};

} // namespace kestrova
