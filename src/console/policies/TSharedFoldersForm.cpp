#include "console/policies/TSharedFoldersForm.h"

#include "console/main/ConsoleText.h"
#include "console/main/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "policy/imap/SharedFolders.h"
#include "remote/client/ConfigFileAccess.h"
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
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";
}

TSharedFoldersForm::TSharedFoldersForm(remote::ConfigFileAccess& files, Notifier& notifier,
                                       QWidget* parent)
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

    connect(add_, &QPushButton::clicked, this, &TSharedFoldersForm::AddClick);
    connect(edit_, &QPushButton::clicked, this, &TSharedFoldersForm::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TSharedFoldersForm::DeleteClick);
    connect(access_, &QPushButton::clicked, this, &TSharedFoldersForm::EditAccessClick);
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        if (!state_.Editing())
            ShowRow(list_->currentIndex().row());
    });
    connect(list_, &QTreeWidget::itemClicked, this, [this] {
        state_.Browse();
        ShowRow(list_->currentIndex().row());
        UpdateButtons();
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!state_.Editing())
            EditAccessClick();
    });
}

bool TSharedFoldersForm::Open(const std::string& path) {
    path_ = path;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    text_ = ScheduleListText(*read);
    state_.Browse();
    Fill(0);
    list_->setFocus();
    return true;
}

void TSharedFoldersForm::Fill(int select) {
    list_->clear();
    const auto rows = text_.Rows();
    for (const std::string& row : rows) {
        auto* item = new QTreeWidgetItem({FromLatin1(ReadSharedFolder(row).name)});
        item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        list_->addTopLevelItem(item);
    }
    const int count = static_cast<int>(rows.size());
    if (count > 0)
        list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, count - 1)));
    ShowRow(count > 0 ? std::clamp(select, 0, count - 1) : -1);
    UpdateButtons();
}

void TSharedFoldersForm::ShowRow(int row) {
    const auto rows = text_.Rows();
    const SharedFolder f = row >= 0 && row < static_cast<int>(rows.size())
                               ? ReadSharedFolder(rows[static_cast<std::size_t>(row)])
                               : SharedFolder{};
    name_->setText(FromLatin1(f.name));
    domain_->setText(FromLatin1(f.domain));
    imap_->setText(FromLatin1(f.account));
    folder_->setText(FromLatin1(f.folder));
}

void TSharedFoldersForm::UpdateButtons() {
    const auto e = state_.Buttons(text_.Rows().size());
    add_->setEnabled(e.add);
    edit_->setEnabled(e.edit);
    delete_->setEnabled(e.remove);
    access_->setEnabled(e.others);
    for (QLineEdit* edit : {name_, domain_, imap_, folder_})
        edit->setEnabled(e.properties);
}

bool TSharedFoldersForm::Commit() {
    const bool adding = state_.mode() == ListEditState::Mode::Adding;
    const int row = list_->currentIndex().row();
    const auto text = [](const QLineEdit* e) {
        return ToLatin1(e->text()).value_or(std::string());
    };
    const SharedFolder folder{Trim(text(imap_)), Trim(text(folder_)), Trim(text(name_)),
                              Trim(text(domain_))};
    std::string line;
    if (adding && (folder.name.empty() || folder.account.empty())) {
        // Nothing is added without a name and an account.
        state_.Browse();
        Fill(row);
        return true;
    }
    if (const Status s = WriteSharedFolder(folder, line); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return false;
    }
    if (adding)
        text_.Append(line);
    else
        text_.Replace(row, line);
    state_.Browse();
    Fill(adding ? static_cast<int>(text_.Rows().size()) - 1 : row);
    return true;
}

void TSharedFoldersForm::AddClick() {
    if (state_.mode() == ListEditState::Mode::Adding) {
        Commit();
        return;
    }
    if (state_.PressAdd() != ListEditState::Press::Start)
        return;
    for (QLineEdit* edit : {name_, domain_, imap_, folder_})
        edit->clear();
    UpdateButtons();
    name_->setFocus();
}

void TSharedFoldersForm::EditClick() {
    if (state_.mode() == ListEditState::Mode::Changing) {
        Commit();
        return;
    }
    if (state_.PressEdit(list_->currentIndex().row() >= 0) != ListEditState::Press::Start)
        return;
    UpdateButtons();
    name_->setFocus();
    name_->selectAll();
}

void TSharedFoldersForm::DeleteClick() {
    const int row = list_->currentIndex().row();
    if (state_.Editing() || row < 0)
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      Answer::No) != Answer::Yes)
        return;
    text_.Remove(row);
    Fill(row);
}

void TSharedFoldersForm::EditAccessClick() {
    if (state_.Editing() || list_->currentIndex().row() < 0 || !editAccess_)
        return;
    const auto text = [](const QLineEdit* e) {
        return Trim(ToLatin1(e->text()).value_or(std::string())).substr(0, 255);
    };
    editAccess_(text(imap_), text(name_));
}

void TSharedFoldersForm::done(int result) {
    if (result == QDialog::Accepted) {
        if (state_.Editing() && !Commit())
            return;
        if (!files_.WriteWholeFile(path_, text_.Text())) {
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    QDialog::done(result);
}

} // namespace kestrova
