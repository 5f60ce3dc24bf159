/*
 * Edits the shared-folder lines of one file through ListEditorProtocol. Open reads the file into
 * text_, the hooks show and commit one line at a time through the four edit fields, and done
 * writes text_ back on OK. The access-list button and a double click pass the account and the name
 * to the callback set with SetEditAccess, and they do nothing while no callback is set.
 */
#include "console/policies/TSharedFoldersForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "policy/imap/SharedFolders.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {
// Shown for a failed read in Open and, through ReportWriteFailure, for a failed write in done.
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";
}

TSharedFoldersForm::TSharedFoldersForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TSharedFoldersForm"));
    setWindowTitle(tr("Shared Folders"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Shared Folder List:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("List"));
    list_->setHeaderLabels({tr("Folder")});
    list_->setRootIsDecorated(false);
    list_->setMinimumSize(420, 160);
    layout->addWidget(list_, 1);
    auto* form = new QFormLayout;
    // Every field takes only Latin-1 text up to 255 characters, the same length EditAccessClick
    // cuts to.
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(255);
        e->setValidator(Latin1Validator(e));
        return e;
    };
    name_ = edit("NameEdit");
    domain_ = edit("DomainEdit");
    imap_ = edit("IMAPEdit");
    folder_ = edit("FolderEdit");
    form->addRow(tr("Name:"), name_);
    form->addRow(tr("Domain:"), domain_);
    form->addRow(tr("IMAP Account:"), imap_);
    form->addRow(tr("IMAP Folder:"), folder_);
    layout->addLayout(form);
    auto* line = new QHBoxLayout;
    add_ = PolicyButton(tr("&Add"), "AddButton", this);
    edit_ = PolicyButton(tr("&Edit"), "EditButton", this);
    delete_ = PolicyButton(tr("&Delete"), "DeleteButton", this);
    access_ = PolicyButton(tr("&Edit Access Control List..."), "EditAccess", this);
    for (QPushButton* b : {add_, edit_, delete_, access_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addWidget(PolicyOkCancel(this));

    // The button and the double-click hook both lead to EditAccessClick and its checks.
    connect(access_, &QPushButton::clicked, this, &TSharedFoldersForm::EditAccessClick);
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return text_.RowCount();
    };
    // Only the name of each line is listed, with a folder icon.
    hooks.fillRows = [this] {
        for (const std::string& row : text_.Rows()) {
            auto* item = new QTreeWidgetItem({FromLatin1(ReadSharedFolder(row).name)});
            item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            list_->addTopLevelItem(item);
        }
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        (void)text_.Remove(row);
    };
    // A double click opens the rights of the shared folder.
    hooks.doubleClick = [this] {
        EditAccessClick();
    };
    protocol_ = new ListEditorProtocol(
        notifier_,
        {list_, add_, edit_, delete_, {name_, domain_, imap_, folder_}, {}, {access_}, name_},
        std::move(hooks), this);
}

// On a read failure text_ and the list keep their previous content and false returns.
bool TSharedFoldersForm::Open(const std::string& path) {
    path_ = path;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    text_ = ScheduleListText(*read);
    protocol_->Reset(0);
    list_->setFocus();
    return true;
}

void TSharedFoldersForm::ShowRow(int row) {
    const auto rows = text_.Rows();
    // An out-of-range row clears all four fields.
    const SharedFolder f = row >= 0 && row < static_cast<int>(rows.size())
                               ? ReadSharedFolder(rows[static_cast<std::size_t>(row)])
                               : SharedFolder{};
    name_->setText(FromLatin1(f.name));
    domain_->setText(FromLatin1(f.domain));
    imap_->setText(FromLatin1(f.account));
    folder_->setText(FromLatin1(f.folder));
}

std::optional<int> TSharedFoldersForm::Commit(bool adding, int row) {
    const auto text = [](const QLineEdit* e) {
        return ToLatin1(e->text()).value_or(std::string());
    };
    // The braces follow SharedFolder's member order, which is account, folder, name, domain and
    // not the order on screen; each field is trimmed, and one Latin-1 cannot hold becomes empty.
    const SharedFolder folder{Trim(text(imap_)), Trim(text(folder_)), Trim(text(name_)),
                              Trim(text(domain_))};
    // Nothing is added without a name and an account.
    if (adding && (folder.name.empty() || folder.account.empty()))
        return row;
    std::string line;
    // A line WriteSharedFolder refuses is reported and the edit stays open.
    if (const Status s = WriteSharedFolder(folder, line); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return std::nullopt;
    }
    if (!adding) {
        (void)text_.Replace(row, line);
        return row;
    }
    text_.Append(line);
    return text_.RowCount() - 1;
}

void TSharedFoldersForm::AddClick() {
    protocol_->AddClick();
}

void TSharedFoldersForm::EditClick() {
    protocol_->EditClick();
}

void TSharedFoldersForm::DeleteClick() {
    protocol_->DeleteClick();
}

void TSharedFoldersForm::EditAccessClick() {
    // Does nothing while an edit is open, while no row is selected, or while no callback is set.
    if (protocol_->Editing() || list_->currentIndex().row() < 0 || !editAccess_)
        return;
    const auto text = [](const QLineEdit* e) {
        // Both values are trimmed and cut to at most 255 bytes.
        return Trim(ToLatin1(e->text()).value_or(std::string())).substr(0, 255);
    };
    editAccess_(text(imap_), text(name_));
}

// On OK a pending edit is committed first; a failed commit or a failed write keeps the dialog
// open, and any other result closes it without writing.
void TSharedFoldersForm::done(int result) {
    if (result == QDialog::Accepted) {
        if (!protocol_->CommitPending())
            return;
        if (!files_.WriteWholeFile(path_, text_.Text())) {
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    QDialog::done(result);
}

} // namespace kestrova
