#pragma once
// "Catalogs": the catalogs of one catalog account, in document order. The
// window edits the document it is given; the caller writes Document() after
// OK (CatalogButtons.h).

#include "policy/catalog/CatalogDocument.h"

#include <QDialog>
#include <functional>

class QListWidget;
class QPushButton;

namespace kestrova {

class Notifier;
class TCatalogItemForm;

class TCatalogForm final : public QDialog {
    Q_OBJECT
public:
    explicit TCatalogForm(Notifier& notifier, QWidget* parent = nullptr);
    ~TCatalogForm() override;

    void SetDocument(const CatalogDocument& document);
    const CatalogDocument& Document() const { return document_; }
    // "No" is the default answer of the delete question (SafeConfirm).
    void SetSafeConfirm(bool safe) { safeConfirm_ = safe; }

    void AddClick();
    void EditClick();
    void DeleteClick();

    TCatalogItemForm& ItemForm() { return *item_; }
    // Seam: how the item window runs (true: confirmed).
    void SetDialogRunner(std::function<bool(QDialog&)> runner) { run_ = std::move(runner); }

private:
    void Fill(int select);
    int SelectedRow() const;
    void Enabling();

    Notifier& notifier_;
    CatalogDocument document_;
    bool safeConfirm_ = false;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    TCatalogItemForm* item_ = nullptr;
    std::function<bool(QDialog&)> run_;
};

} // namespace kestrova
