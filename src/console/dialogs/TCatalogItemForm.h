#pragma once
// "Catalog Item": one catalog of a catalog account — its name, password,
// folder and the items it sends. The window edits a copy; the caller takes
// Catalog() back after OK.

#include "policy/catalog/CatalogDocument.h"
#include "policy/schedule/ScheduleListText.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kestrova {

class ListEditorProtocol;
class Notifier;

class TCatalogItemForm final : public QDialog {
    Q_OBJECT
public:
    explicit TCatalogItemForm(Notifier& notifier, QWidget* parent = nullptr);

    // The catalog to edit and the check of its name against the others
    // (Ok or the refusal to show).
    void SetCatalog(const TCatalogItem& catalog, std::function<Status(const std::string&)> check);
    const TCatalogItem& Catalog() const { return catalog_; }

    void AddButtonClick();
    void EditButtonClick();
    void DeleteButtonClick();
    void done(int result) override;

private:
    void FolderRule();
    void ShowRow(int row);
    // Stores a pending add or change: the row to select, or nothing (still
    // editing) when refused.
    std::optional<int> Commit(bool adding, int row);

    Notifier& notifier_;
    TCatalogItem catalog_;
    // The items as edited; the stored text stays as it was until a change.
    ScheduleListText items_;
    bool itemsChanged_ = false;
    std::function<Status(const std::string&)> check_;
    ListEditorProtocol* protocol_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QCheckBox* pathBox_ = nullptr;
    QLineEdit* pathEdit_ = nullptr;
    QPushButton* browseFolder_ = nullptr;
    QCheckBox* recursive_ = nullptr;
    QCheckBox* package_ = nullptr;
    QLineEdit* packageName_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLineEdit* itemEdit_ = nullptr;
    QLineEdit* fileEdit_ = nullptr;
    QPushButton* browseFile_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
};

} // namespace kestrova
