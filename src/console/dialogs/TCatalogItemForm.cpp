/*
 * Edits a copy of one catalog: its name, password, folder options, package file name and the list
 * of items it sends. The item list is kept as ScheduleListText rows, each parsed into an item and
 * a file name. A ListEditorProtocol shows and edits that list and calls back into this form to
 * count, fill, show, store and remove rows, and to ask whether the list is locked. SetCatalog must
 * load each catalog before the window runs. On OK, done checks the fields and the name, stores any
 * pending item edit and only then replaces the held catalog, which the caller reads back with
 * Catalog().
 */
#include "console/dialogs/TCatalogItemForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "console/widgets/Widgets.h"
#include "policy/catalog/CatalogItems.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrova {

namespace {

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Every edit made here gets the same validator and the CatalogTextCapacity length limit.
QLineEdit* NamedEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setValidator(Latin1Validator(edit));
    edit->setMaxLength(static_cast<int>(CatalogTextCapacity));
    return edit;
}

QCheckBox* NamedCheck(const QString& caption, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// The edits hold at most the field's capacity; the cut only guards it.
std::string Cut(const QString& text) {
    return Latin1Text(text).substr(0, CatalogTextCapacity);
}

} // namespace

TCatalogItemForm::TCatalogItemForm(Notifier& notifier, QWidget* parent)
    : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TCatalogItemForm"));
    setWindowTitle(tr("Catalog Item"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = NamedEdit("NameEdit", this);
    form->addRow(tr("Name:"), name_);
    pass_ = NamedEdit("PassEdit", this);
    pass_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Password:"), pass_);
    layout->addLayout(form);

    auto* folder = new QHBoxLayout;
    pathBox_ = NamedCheck(tr("Folder"), "PathBox", this);
    pathEdit_ = NamedEdit("PathEdit", this);
    browseFolder_ = NamedButton(QStringLiteral("..."), "BrowseFolderButton", this);
    browseFolder_->setFixedWidth(40);
    folder->addWidget(pathBox_);
    folder->addWidget(pathEdit_, 1);
    folder->addWidget(browseFolder_);
    layout->addLayout(folder);
    recursive_ = NamedCheck(tr("Allow Subdirectories"), "RecursiveBox", this);
    package_ = NamedCheck(tr("Folder Quarnex Data Package"), "PackageBox", this);
    layout->addWidget(recursive_);
    layout->addWidget(package_);
    auto* packageLine = new QFormLayout;
    packageName_ = NamedEdit("PackageFileName", this);
    packageLine->addRow(tr("Package File Name:"), packageName_);
    layout->addLayout(packageLine);

    auto* itemsGroup = new QGroupBox(tr("Catalog Items:"), this);
    auto* items = new QVBoxLayout(itemsGroup);
    list_ = new QTreeWidget(itemsGroup);
    list_->setObjectName(QStringLiteral("Catalogs"));
    list_->setHeaderLabels({tr("Item"), tr("Filename")});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(QHeaderView::Stretch);
    list_->setMinimumSize(440, 120);
    items->addWidget(list_);
    auto* itemForm = new QFormLayout;
    itemEdit_ = NamedEdit("ItemEdit", itemsGroup);
    itemForm->addRow(tr("Item:"), itemEdit_);
    fileEdit_ = NamedEdit("FileEdit", itemsGroup);
    browseFile_ = NamedButton(QStringLiteral("..."), "BrowseFileButton", itemsGroup);
    browseFile_->setFixedWidth(40);
    auto* fileLine = new QHBoxLayout;
    fileLine->addWidget(fileEdit_, 1);
    fileLine->addWidget(browseFile_);
    itemForm->addRow(tr("Filename:"), fileLine);
    items->addLayout(itemForm);
    auto* buttonsLine = new QHBoxLayout;
    add_ = NamedButton(tr("&Add"), "AddButton", itemsGroup);
    edit_ = NamedButton(tr("&Edit"), "EditButton", itemsGroup);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", itemsGroup);
    for (QPushButton* b : {add_, edit_, delete_})
        buttonsLine->addWidget(b);
    buttonsLine->addStretch(1);
    items->addLayout(buttonsLine);
    layout->addWidget(itemsGroup);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both boxes change which controls are enabled. The handlers use clicked, not toggled, so the
    // setChecked calls in SetCatalog do not fire them; SetCatalog calls FolderRule itself.
    connect(pathBox_, &QCheckBox::clicked, this, [this] { FolderRule(); });
    connect(package_, &QCheckBox::clicked, this, [this] { FolderRule(); });
    // A cancelled folder or file dialog returns an empty string, which leaves the edit as it was.
    connect(browseFolder_, &QPushButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, tr("Browse for Folder"), pathEdit_->text());
        if (!dir.isEmpty())
            pathEdit_->setText(dir);
    });
    connect(browseFile_, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getOpenFileName(this, QString(), fileEdit_->text(), tr("All files (*)"));
        if (!file.isEmpty())
            fileEdit_->setText(file);
    });
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return items_.RowCount();
    };
    // Each stored row is parsed into its item and file name for the two columns.
    hooks.fillRows = [this] {
        for (const std::string& row : items_.Rows()) {
            const CatalogItemRow item = CatalogItemRow::Parse(row);
            list_->addTopLevelItem(
                new QTreeWidgetItem({FromLatin1(item.item), FromLatin1(item.file)}));
        }
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    // Only a removal that the list reports as done marks the items as changed.
    hooks.remove = [this](int row) {
        if (items_.Remove(row))
            itemsChanged_ = true;
    };
    // A data package sends the folder whole: its item list stays as stored.
    hooks.locked = [this] {
        return package_->isChecked();
    };
    // The protocol is created as a Qt child of this window.
    protocol_ = new ListEditorProtocol(
        notifier_,
        {list_, add_, edit_, delete_, {itemEdit_, fileEdit_, browseFile_}, {}, {}, itemEdit_},
        std::move(hooks), this);
}

void TCatalogItemForm::SetCatalog(const TCatalogItem& catalog,
                                  std::function<Status(const std::string&)> check) {
    // The catalog is copied, so the caller's catalog is untouched until the caller takes Catalog()
    // back.
    catalog_ = catalog;
    check_ = std::move(check);
    // Clears the result left by a previous run, so each load starts as Rejected.
    setResult(QDialog::Rejected);
    name_->setText(FromLatin1(catalog.name));
    pass_->setText(FromLatin1(catalog.password));
    pathBox_->setChecked(catalog.folderEnabled);
    pathEdit_->setText(FromLatin1(catalog.folder));
    recursive_->setChecked(catalog.recursive);
    package_->setChecked(catalog.package);
    packageName_->setText(FromLatin1(catalog.packageName));
    // The items text is parsed afresh and marked unchanged, so done writes it back only after an
    // add, edit or delete.
    items_ = ScheduleListText(catalog.items);
    itemsChanged_ = false;
    // The protocol is reset to row 0, then FolderRule sets the enabling from the loaded check
    // boxes.
    protocol_->Reset(0);
    FolderRule();
    name_->setFocus();
    name_->selectAll();
}

void TCatalogItemForm::FolderRule() {
    // With the folder box clear, the path, its browse button and both folder options are disabled.
    // The package name follows the package box alone, even while that box is disabled.
    const bool folder = pathBox_->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{pathEdit_, browseFolder_, recursive_, package_})
        w->setEnabled(folder);
    packageName_->setEnabled(package_->isChecked());
    // The protocol re-reads its locked hook, which depends on the package box.
    protocol_->UpdateEnabling();
}

void TCatalogItemForm::ShowRow(int row) {
    // An out-of-range row, such as -1 when the list is empty, shows a default-constructed row in
    // the edits.
    const auto rows = items_.Rows();
    const CatalogItemRow item = row >= 0 && row < static_cast<int>(rows.size())
                                    ? CatalogItemRow::Parse(rows[static_cast<std::size_t>(row)])
                                    : CatalogItemRow();
    itemEdit_->setText(FromLatin1(item.item));
    fileEdit_->setText(FromLatin1(item.file));
}

std::optional<int> TCatalogItemForm::Commit(bool adding, int row) {
    // The item and file edits are checked before anything is parsed, with the notifier passed
    // along.
    if (!CheckLatin1Fields({itemEdit_, fileEdit_}, &notifier_))
        return std::nullopt;
    // Both parts are trimmed, so surrounding spaces are not stored.
    const CatalogItemRow item{Trim(Latin1Text(itemEdit_->text())),
                              Trim(Latin1Text(fileEdit_->text()))};
    if (adding) {
        // A new item is checked together with the current rows.
        if (const Status checked = CheckNewCatalogItem(items_, item); !checked) {
            notifier_.Message(NoticeKind::Warning, checked.message());
            return std::nullopt;
        }
        // An item without a file is not added, and nothing is said.
        if (item.file.empty())
            return row;
        items_.Append(item.Format());
        itemsChanged_ = true;
        // With four rows the appended one is row 4, which becomes the selection.
        return items_.RowCount() - 1;
    }
    // A changed item is checked on its own, without the other rows.
    if (const Status checked = item.Check(); !checked) {
        notifier_.Message(NoticeKind::Warning, checked.message());
        return std::nullopt;
    }
    // The OR keeps an earlier change recorded when this Replace reports that nothing changed.
    itemsChanged_ = items_.Replace(row, item.Format()) || itemsChanged_;
    return row;
}

void TCatalogItemForm::AddButtonClick() {
    protocol_->AddClick();
}

void TCatalogItemForm::EditButtonClick() {
    protocol_->EditClick();
}

void TCatalogItemForm::DeleteButtonClick() {
    protocol_->DeleteClick();
}

void TCatalogItemForm::done(int result) {
    if (result != QDialog::Accepted) {
        QDialog::done(result);
        return;
    }
    // A refused field keeps the window open, because done returns without closing.
    if (!CheckLatin1Fields({name_, pass_, pathEdit_, packageName_}, &notifier_))
        return;
    // Starting from the held catalog keeps any of its fields that this window does not edit.
    TCatalogItem edited = catalog_;
    edited.name = Cut(name_->text());
    edited.password = Cut(pass_->text());
    edited.folderEnabled = pathBox_->isChecked();
    edited.folder = Cut(pathEdit_->text());
    edited.recursive = recursive_->isChecked();
    edited.package = package_->isChecked();
    edited.packageName = Cut(packageName_->text());
    // A name of only spaces counts as blank, though the untrimmed name is what gets stored.
    if (Trim(edited.name).empty()) {
        notifier_.Message(NoticeKind::Warning, CatalogBlankNameMessage);
        return;
    }
    // The name check is skipped when SetCatalog was given none.
    if (check_) {
        if (const Status checked = check_(edited.name); !checked) {
            notifier_.Message(NoticeKind::Warning, checked.message());
            return;
        }
    }
    // A pending item edit is stored first; a refused one is dropped.
    if (!protocol_->CommitPending())
        protocol_->Abandon();
    // Unchanged items keep the catalog's stored text as it was, rather than a re-serialized copy.
    if (itemsChanged_)
        edited.items = items_.Text();
    // The held catalog changes only here, after every check has passed; a refused OK leaves it as
    // it was loaded.
    catalog_ = edited;
    QDialog::done(result);
}

} // namespace kestrova
