/*
 * Edits one folder's entries in an owner's ACL text held in memory. Open reads the whole file into
 * text_. A rights-box toggle, Add, Replace or Delete rewrites text_ through EditFolderAclText and
 * then calls Fill. Fill derives rows_ from text_ again and rebuilds the list, and ShowRow copies
 * the chosen row into the account box and the rights boxes. showing_ marks those programmatic
 * updates so the handlers ignore them. done writes text_ back only on accept, and a failed write
 * keeps the window open.
 */
#include "console/policies/TAccessControlListForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"
#include "support/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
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

TAccessControlListForm::TAccessControlListForm(ConfigFileAccess& files, Notifier& notifier,
                                               QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TAccessControlListForm"));
    setWindowTitle(tr("Access Control List"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Account List:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("List"));
    list_->setHeaderLabels({tr("Account"), tr("Access List")});
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 260);
    list_->setMinimumSize(440, 150);
    layout->addWidget(list_, 1);
    auto* accountLine = new QHBoxLayout;
    accountLine->addWidget(new QLabel(tr("Account:"), this));
    account_ = new QComboBox(this);
    account_->setObjectName(QStringLiteral("AccountEdit"));
    account_->setEditable(true);
    // "anyone" is offered as a ready entry; any other user is typed.
    account_->addItem(QStringLiteral("anyone"));
    // Only Latin-1 text can be typed, since the text is converted with ToLatin1.
    account_->lineEdit()->setValidator(Latin1Validator(account_));
    accountLine->addWidget(account_, 1);
    layout->addLayout(accountLine);
    auto* grid = new QGridLayout;
    // Boxes are laid out three per row: right i goes to row i/3, column i%3, so right 4 lands at
    // row 1, column 1.
    for (std::size_t i = 0; i < kAclRightCount; ++i) {
        rights_[i] = new QCheckBox(FromLatin1(AclRights()[i].caption), this);
        // Each box's object name carries its right's letter.
        rights_[i]->setObjectName(QStringLiteral("Right") +
                                  QChar::fromLatin1(AclRights()[i].letter));
        grid->addWidget(rights_[i], static_cast<int>(i / 3), static_cast<int>(i % 3));
        connect(rights_[i], &QCheckBox::toggled, this, [this] {
            // A box changed by hand rebuilds the selected row's rights at once.
            const int row = list_->currentIndex().row();
            // While ShowRow sets the boxes, showing_ stops those toggles from rewriting the text;
            // without a selected row a toggle changes nothing.
            if (showing_ || row < 0 || row >= static_cast<int>(rows_.size()))
                return;
            // Writing the row's own user with the checked rights replaces that user's rights.
            text_ = EditFolderAclText(text_, name_, rows_[static_cast<std::size_t>(row)].user,
                                      false, Rights(), primary_);
            // Fill rebuilds from the new text and selects the same row again.
            Fill(row);
        });
    }
    layout->addLayout(grid);
    auto* line = new QHBoxLayout;
    add_ = PolicyButton(tr("&Add"), "AddButton", this);
    replace_ = PolicyButton(tr("&Replace"), "EditButton", this);
    delete_ = PolicyButton(tr("&Delete"), "DeleteButton", this);
    for (QPushButton* b : {add_, replace_, delete_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addWidget(PolicyOkCancel(this));

    connect(add_, &QPushButton::clicked, this, &TAccessControlListForm::AddClick);
    connect(replace_, &QPushButton::clicked, this, &TAccessControlListForm::ReplaceClick);
    connect(delete_, &QPushButton::clicked, this, &TAccessControlListForm::DeleteClick);
    // Fill blocks the list's signals and calls ShowRow itself, so this fires only on the user's
    // own selection.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this] { ShowRow(list_->currentIndex().row()); });
    // A typed change enables Add and Replace; ShowRow's setEditText is ignored here and then turns
    // them off itself.
    connect(account_, &QComboBox::editTextChanged, this, [this] {
        if (!showing_)
            UpdateButtons(true);
    });
}

bool TAccessControlListForm::Open(const std::string& aclPath, const std::string& name,
                                  const std::string& primaryDomain) {
    path_ = aclPath;
    name_ = name;
    primary_ = primaryDomain;
    const auto read = files_.ReadWholeFile(aclPath);
    // A read failure reports the error and returns false, and the caller then does not run the
    // window.
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    text_ = *read;
    setWindowTitle(tr("Access Control List") + QStringLiteral(" - [") + FromLatin1(name) +
                   QStringLiteral("]"));
    // Selects the first row if there is one, or clears the editor fields.
    Fill(0);
    list_->setFocus();
    return true;
}

std::string TAccessControlListForm::Rights() const {
    // Bit i is set for each checked box i: boxes 0 and 2 give mask 5, which AclRightsText turns
    // into the rights string.
    uint16_t mask = 0;
    for (std::size_t i = 0; i < kAclRightCount; ++i)
        if (rights_[i]->isChecked())
            mask = static_cast<uint16_t>(mask | (1u << i));
    return AclRightsText(mask);
}

void TAccessControlListForm::Fill(int select) {
    rows_ = AclRowsFor(text_, name_);
    // Blocking the list's signals keeps clear() and setCurrentItem from calling ShowRow part-way
    // through the rebuild.
    const QSignalBlocker block(list_);
    list_->clear();
    for (const AclRow& row : rows_) {
        auto* item = new QTreeWidgetItem({FromLatin1(row.user), FromLatin1(row.rights)});
        item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
        list_->addTopLevelItem(item);
    }
    const int count = static_cast<int>(rows_.size());
    // The selection is clamped: Fill(5) with 3 rows selects row 2, and with no rows ShowRow(-1)
    // clears the account text and every box.
    if (count > 0)
        list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, count - 1)));
    ShowRow(count > 0 ? std::clamp(select, 0, count - 1) : -1);
}

void TAccessControlListForm::ShowRow(int row) {
    showing_ = true;
    const bool have = row >= 0 && row < static_cast<int>(rows_.size());
    account_->setEditText(have ? FromLatin1(rows_[static_cast<std::size_t>(row)].user) : QString());
    const uint16_t mask = have ? AclRightsMask(rows_[static_cast<std::size_t>(row)].rights) : 0;
    for (std::size_t i = 0; i < kAclRightCount; ++i)
        rights_[i]->setChecked((mask & (1u << i)) != 0);
    showing_ = false;
    // Right after a row is shown, Add and Replace stay off until the user types.
    UpdateButtons(false);
}

void TAccessControlListForm::UpdateButtons(bool typed) {
    // Delete needs only a selected row; Add needs typed non-blank text; Replace needs both.
    const bool anyRow = list_->currentIndex().row() >= 0;
    const bool text = !account_->currentText().trimmed().isEmpty();
    add_->setEnabled(typed && text);
    replace_->setEnabled(typed && text && anyRow);
    delete_->setEnabled(anyRow);
}

bool TAccessControlListForm::Acceptable(const std::string& user) {
    // The field check runs first; the user check against the primary domain runs only if it
    // passed, and the first failure's message is shown.
    Status s = CheckAclField("The account", user);
    if (s)
        s = CheckAclUser(user, primary_);
    if (!s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return false;
    }
    return true;
}

void TAccessControlListForm::AddClick() {
    const std::string user = Trim(ToLatin1(account_->currentText()).value_or(std::string()));
    if (user.empty() || !Acceptable(user))
        return;
    text_ = EditFolderAclText(text_, name_, user, false, Rights(), primary_);
    // The stored name may be completed with the primary domain, so the new row is found by its
    // normalised form, compared with SameText; the last match wins, otherwise row 0.
    const std::string added = NormaliseAclUser(user, primary_);
    rows_ = AclRowsFor(text_, name_);
    int select = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (SameText(rows_[i].user, added))
            select = static_cast<int>(i);
    Fill(select);
}

void TAccessControlListForm::ReplaceClick() {
    const int row = list_->currentIndex().row();
    const std::string user = Trim(ToLatin1(account_->currentText()).value_or(std::string()));
    if (row < 0 || row >= static_cast<int>(rows_.size()) || user.empty() || !Acceptable(user))
        return;
    // The old user's entry is removed first, then the typed user is written with the checked
    // rights, so a renamed user does not keep the old entry.
    text_ = EditFolderAclText(text_, name_, rows_[static_cast<std::size_t>(row)].user, true, "",
                              primary_);
    text_ = EditFolderAclText(text_, name_, user, false, Rights(), primary_);
    Fill(row);
}

void TAccessControlListForm::DeleteClick() {
    const int row = list_->currentIndex().row();
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    // The question defaults to No, and any answer but Yes leaves the list as it is.
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      Answer::No) != Answer::Yes)
        return;
    text_ = EditFolderAclText(text_, name_, rows_[static_cast<std::size_t>(row)].user, true, "",
                              primary_);
    Fill(row);
}

void TAccessControlListForm::done(int result) {
    // Cancel never writes. A failed write on OK is reported and returns early, so the window stays
    // open with the edits kept.
    if (result == QDialog::Accepted && !files_.WriteWholeFile(path_, text_)) {
        ReportWriteFailure(notifier_, files_, kFileError);
        return;
    }
    QDialog::done(result);
}

} // namespace kestrova
