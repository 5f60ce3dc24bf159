/*
 * Lists the catalogs of a catalog document and lets the user add, edit and delete them. The form
 * keeps its own copy of the document. Add and Edit load one child item window with a name check
 * bound to that copy and run it through the replaceable runner. The document changes only when
 * that window is accepted and Append or Replace succeeds; a refusal is reported through the
 * notifier. After each change Fill rebuilds the list from the document and reselects a row, and
 * Enabling keeps Edit and Delete usable only while a row is selected.
 */
#include "console/dialogs/TCatalogForm.h"

#include "console/dialogs/TCatalogItemForm.h"
#include "console/widgets/ConsoleText.h"
#include "support/Notifier.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

TCatalogForm::TCatalogForm(Notifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TCatalogForm"));
    setWindowTitle(tr("Catalogs"));
    // Default runner: a modal run that counts as confirmed only when it ends with Accepted.
    run_ = [](QDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Catalogs"));
    list_->setMinimumSize(260, 200);
    auto* label = new QLabel(tr("&Catalogs"), this);
    label->setBuddy(list_);
    left->addWidget(label);
    left->addWidget(list_, 1);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    const auto button = [this, right](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        right->addWidget(b);
        return b;
    };
    add_ = button(tr("&Add..."), "AddButton");
    edit_ = button(tr("&Edit..."), "EditButton");
    delete_ = button(tr("&Delete"), "DeleteButton");
    right->addStretch(1);
    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    right->addWidget(buttons);
    layout->addLayout(right);

    // One item window, owned by this form as its Qt child, is reused for every add and edit.
    item_ = new TCatalogItemForm(notifier_, this);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &TCatalogForm::AddClick);
    connect(edit_, &QPushButton::clicked, this, &TCatalogForm::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TCatalogForm::DeleteClick);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { Enabling(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { EditClick(); });
}

TCatalogForm::~TCatalogForm() = default;

void TCatalogForm::SetDocument(const CatalogDocument& document) {
    document_ = document;
    Fill(0);
    list_->setFocus();
}

int TCatalogForm::SelectedRow() const {
    return list_->currentRow();
}

void TCatalogForm::Enabling() {
    const bool selected = SelectedRow() >= 0;
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
}

void TCatalogForm::Fill(int select) {
    // The list is rebuilt whole, so its rows always follow document order. The requested row is
    // clamped into range: with three catalogs, 5 selects row 2 and -1 selects row 0. An empty
    // document leaves no row current.
    list_->clear();
    for (const TCatalogItem& catalog : document_.Catalogs())
        list_->addItem(FromLatin1(catalog.name));
    if (document_.Count() > 0)
        list_->setCurrentRow(std::clamp(select, 0, document_.Count() - 1));
    Enabling();
}

void TCatalogForm::AddClick() {
    // The item window starts from a default catalog, and its name check is bound to this form's
    // document copy with no row given.
    item_->SetCatalog(TCatalogItem(),
                      [this](const std::string& name) { return document_.CheckName(name); });
    if (!run_ || !run_(*item_))
        return;
    if (const Status added = document_.Append(item_->Catalog()); !added) {
        notifier_.Message(NoticeKind::Warning, added.message());
        return;
    }
    // The appended catalog is the last one, so it becomes the selected row.
    Fill(document_.Count() - 1);
}

void TCatalogForm::EditClick() {
    const int row = SelectedRow();
    if (row < 0 || row >= document_.Count())
        return;
    // Unlike Add, the check also receives the row being edited.
    item_->SetCatalog(document_.At(row), [this, row](const std::string& name) {
        return document_.CheckName(name, row);
    });
    if (!run_ || !run_(*item_))
        return;
    if (const Status replaced = document_.Replace(row, item_->Catalog()); !replaced) {
        notifier_.Message(NoticeKind::Warning, replaced.message());
        return;
    }
    Fill(row);
}

void TCatalogForm::DeleteClick() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The question's default answer follows SafeConfirm; any answer but Yes cancels the delete.
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      safeConfirm_ ? Answer::No : Answer::Yes) != Answer::Yes)
        return;
    (void)document_.Remove(row);
    // Reselecting the deleted index selects the catalog that followed it. Deleting the last of
    // three, row 2, clamps the selection to row 1.
    Fill(row);
}

} // namespace kestrova
