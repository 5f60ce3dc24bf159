/*
 * Builds the import dialog and drives it through its button handlers. LoadButtonClick fills
 * loaded_ from source_ and lists each user in the left tree. Each item is tagged under kUserRole
 * with its index in loaded_. AddButtonClick copies selected entries to the right tree by that
 * index. ImportButtonClick turns the right tree's indices back into users for ImportLocalUsers.
 * Each reload clears both trees first, so every stored index refers to the current loaded_.
 * haveLoaded_ gates both the Import button and the import itself, and created_ keeps what the
 * import returned.
 */
#include "console/tools/TImportUsersForm.h"

#include "console/widgets/ConsoleText.h"
#include "consolecore/LocalUserImport.h"
#include "store/install/Installation.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The item data role that holds a user's index into loaded_.
constexpr int kUserRole = Qt::UserRole + 1;

// Both lists share this setup: two stretched columns, flat rows and multi-selection.
QTreeWidget* UserList(QWidget* parent, const char* name, const QString& spoken) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setAccessibleName(spoken);
    list->setColumnCount(2);
    list->setHeaderLabels({QObject::tr("Logon Name"), QObject::tr("Full Name")});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setMinimumSize(260, 220);
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    return list;
}

QTreeWidgetItem* UserItem(const platform::LocalUser& user, int index) {
    auto* item = new QTreeWidgetItem(
        {QString::fromStdString(user.logonName), QString::fromStdString(user.fullName)});
    // Only column 0 carries the index, and every handler reads it from there.
    item->setData(0, kUserRole, index);
    return item;
}

} // namespace

TImportUsersForm::TImportUsersForm(Installation& installation, StoreAccess& store,
                                   Notifier& notifier, bool remote, int32_t domainIndex,
                                   QWidget* parent)
    : QDialog(parent), installation_(installation), store_(store), notifier_(notifier),
      remote_(remote), domainIndex_(domainIndex), source_(platform::SystemUsers) {
    setObjectName(QStringLiteral("ImportUsersForm"));
    setWindowTitle(tr("Import Windows NT Users"));
    setAccessibleName(windowTitle());

    serverEdit_ = new QLineEdit(this);
    serverEdit_->setObjectName(QStringLiteral("ServerNameEdit"));
    serverEdit_->setAccessibleName(tr("Server Name"));
    serverEdit_->setPlaceholderText(tr("this computer"));
    auto* load = new QPushButton(tr("&Load"), this);
    load->setObjectName(QStringLiteral("LoadButton"));
    load->setStatusTip(tr("Lists the user accounts of this computer"));
    load->setToolTip(load->statusTip());
    available_ = UserList(this, "NTUserList", tr("Windows NT Users"));
    chosen_ = UserList(this, "ImportUserList", tr("Import Users"));
    auto* add = new QPushButton(tr("&Add ->"), this);
    add->setObjectName(QStringLiteral("AddButton"));
    auto* remove = new QPushButton(tr("<- &Remove"), this);
    remove->setObjectName(QStringLiteral("RemoveButton"));
    auto* all = new QPushButton(tr("Select &All"), this);
    all->setObjectName(QStringLiteral("SelectAllButton"));
    ntPassword_ = new QCheckBox(tr("&NT Password"), this);
    ntPassword_->setObjectName(QStringLiteral("NTPasswordBox"));
    // Starts disabled, and the reason appears both as its tip and as the label below the lists.
    ntPassword_->setEnabled(false);
    ntPassword_->setStatusTip(FromLatin1(NoSystemPasswordText));
    ntPassword_->setToolTip(ntPassword_->statusTip());
    auto* why = new QLabel(FromLatin1(NoSystemPasswordText), this);
    why->setObjectName(QStringLiteral("NTPasswordReason"));
    why->setWordWrap(true);
    why->setForegroundRole(QPalette::PlaceholderText);
    importButton_ = new QPushButton(tr("&Import"), this);
    importButton_->setObjectName(QStringLiteral("ImportButton"));
    // Disabled until a load succeeds; UpdateButtons keeps it in step with haveLoaded_.
    importButton_->setEnabled(false);
    auto* cancel = new QPushButton(tr("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));

    connect(load, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
    connect(add, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveButtonClick(); });
    connect(all, &QPushButton::clicked, this, [this] { SelectAllButtonClick(); });
    connect(importButton_, &QPushButton::clicked, this, [this] { ImportButtonClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* serverLine = new QHBoxLayout;
    auto* serverLabel = new QLabel(tr("Server Name:"), this);
    serverLabel->setBuddy(serverEdit_);
    serverLine->addWidget(serverLabel);
    serverLine->addWidget(serverEdit_, 1);
    serverLine->addWidget(load);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addWidget(all);
    middle->addStretch(1);

    auto* lists = new QGridLayout;
    auto* availableLabel = new QLabel(tr("Windows NT Users:"), this);
    availableLabel->setBuddy(available_);
    auto* chosenLabel = new QLabel(tr("Import Users:"), this);
    chosenLabel->setBuddy(chosen_);
    lists->addWidget(availableLabel, 0, 0);
    lists->addWidget(chosenLabel, 0, 2);
    lists->addWidget(available_, 1, 0);
    lists->addLayout(middle, 1, 1);
    lists->addWidget(chosen_, 1, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ntPassword_);
    bottom->addStretch(1);
    bottom->addWidget(importButton_);
    bottom->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(serverLine);
    layout->addLayout(lists, 1);
    layout->addWidget(why);
    layout->addLayout(bottom);
    UpdateButtons();
}

void TImportUsersForm::LoadButtonClick() {
    // Clearing first means a refused server leaves both lists empty and Import disabled.
    available_->clear();
    chosen_->clear();
    loaded_.clear();
    haveLoaded_ = false;
    const auto server = ToLatin1(serverEdit_->text());
    // Text that is not Latin-1, or a name that NamesThisMachine rejects, ends with the information
    // notice and nothing loaded.
    if (!server || !platform::NamesThisMachine(*server)) {
        notifier_.Message(NoticeKind::Information, OnlyLocalUsersText);
        UpdateButtons();
        return;
    }
    // An empty source gives no users but still counts as loaded, so Import is enabled for an empty
    // list.
    loaded_ = source_ ? source_() : std::vector<platform::LocalUser>{};
    for (std::size_t i = 0; i < loaded_.size(); ++i)
        available_->addTopLevelItem(UserItem(loaded_[i], static_cast<int>(i)));
    haveLoaded_ = true;
    UpdateButtons();
}

void TImportUsersForm::AddButtonClick() {
    // Duplicates are found by index, so adding the same user twice keeps one row in Import Users.
    for (QTreeWidgetItem* item : available_->selectedItems()) {
        const int index = item->data(0, kUserRole).toInt();
        bool present = false;
        for (int i = 0; i < chosen_->topLevelItemCount() && !present; ++i)
            present = chosen_->topLevelItem(i)->data(0, kUserRole).toInt() == index;
        if (!present)
            chosen_->addTopLevelItem(UserItem(loaded_[static_cast<std::size_t>(index)], index));
    }
    UpdateButtons();
}

void TImportUsersForm::RemoveButtonClick() {
    // selectedItems returns its own list of pointers, and deleting an item removes it from its
    // tree, so the loop is unaffected by the deletions.
    for (QTreeWidgetItem* item : chosen_->selectedItems())
        delete item;
    UpdateButtons();
}

void TImportUsersForm::SelectAllButtonClick() {
    // Selects the left list only; moving users still needs Add.
    available_->selectAll();
}

void TImportUsersForm::ImportButtonClick() {
    if (!haveLoaded_)
        return;
    std::vector<platform::LocalUser> users;
    // Users go to the import in the order of the Import Users list.
    for (int i = 0; i < chosen_->topLevelItemCount(); ++i) {
        const int index = chosen_->topLevelItem(i)->data(0, kUserRole).toInt();
        users.push_back(loaded_[static_cast<std::size_t>(index)]);
    }
    const LocalUserImportResult result = ImportLocalUsers(
        installation_, store_, notifier_, remote_, domainIndex_, users, ntPassword_->isChecked());
    // The dialog accepts whatever was created, even nothing; the caller checks Created().
    created_ = result.created;
    accept();
}

void TImportUsersForm::UpdateButtons() {
    importButton_->setEnabled(haveLoaded_);
}

} // namespace kestrova
