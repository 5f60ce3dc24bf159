/*
 * Edits an account's IMAP rule lines and its default delivery mailbox in one dialog. Open fills
 * the folder combo with "Inbox" and the given folders, shows the delivery value and reads the
 * rules file into text_. text_ is the line list that every list hook reads and changes, while
 * ListEditorProtocol drives the list, the buttons and the edit controls through the hooks built in
 * the constructor. A rule whose folder is not in the combo gets a temporary combo entry that
 * carries the folder's exact bytes, so committing an edit writes that folder back unchanged. done
 * writes text_ to the rules file only on OK, after any pending edit is committed, and the caller
 * reads Delivery separately.
 */
#include "console/policies/TIMAPSettingForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "console/policies/MessageTestControls.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "policy/rules/ImapRuleList.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Strings.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {
// Shown both for a failed read in Open and, through ReportWriteFailure, for a failed write in
// done.
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";

// The folder list's entry of a rule whose folder is not listed (not created
// yet, or not known to the server): it carries the folder as the file holds
// it, so the rule keeps its folder when it is edited.
constexpr int kUnlistedRole = Qt::UserRole + 1;
// QComboBox::addItem stores its user data under this role, so ShowRow's raw folder bytes land here
// and Commit reads them back from here.
constexpr int kFolderRole = Qt::UserRole;

// Caption of a temporary entry: the folder's text followed by the same marker the rule list
// appends.
QString NotFound(const std::string& folder) {
    return FromLatin1(folder) + QStringLiteral(" (not found)");
}

// Whether `folder` is one of the listed folders, compared without regard to
// case as the selection compares.
int ListedFolderIndex(const QComboBox& list, const std::string& folder) {
    // Temporary entries are skipped, so a rule's folder never matches its own "(not found)" entry;
    // the first case-insensitive match wins, and -1 means no listed entry matches.
    for (int i = 0; i < list.count(); ++i) {
        if (!list.itemData(i, kUnlistedRole).toBool() &&
            list.itemText(i).compare(FromLatin1(folder), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void RemoveUnlisted(QComboBox& list) {
    // Walks from the end so that removing an item does not shift the indexes still to be visited.
    for (int i = list.count() - 1; i >= 0; --i) {
        if (list.itemData(i, kUnlistedRole).toBool())
            list.removeItem(i);
    }
}

} // namespace

TIMAPSettingForm::TIMAPSettingForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TIMAPSettingForm"));
    setWindowTitle(tr("IMAP Rules"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("RuleList"));
    list_->setHeaderLabels({tr("Rule")});
    list_->setRootIsDecorated(false);
    list_->setMinimumSize(560, 180);
    layout->addWidget(list_, 1);

    auto* rules = new QGroupBox(tr("Rules"), this);
    auto* form = new QFormLayout(rules);
    test_ = new MessageTestControls(rules, form, kImapTestSubjectCount, false);
    folder_ = new QComboBox(rules);
    folder_->setObjectName(QStringLiteral("FolderCombo"));
    form->addRow(tr("Move To:"), folder_);
    auto* line = new QHBoxLayout;
    add_ = PolicyButton(tr("&Add"), "AddButton", rules);
    edit_ = PolicyButton(tr("&Edit"), "EditButton", rules);
    delete_ = PolicyButton(tr("&Delete"), "DeleteButton", rules);
    for (QPushButton* b : {add_, edit_, delete_})
        line->addWidget(b);
    line->addStretch(1);
    form->addRow(line);
    layout->addWidget(rules);

    auto* settings = new QGroupBox(tr("Settings"), this);
    auto* settingsForm = new QFormLayout(settings);
    mailbox_ = new QLineEdit(settings);
    mailbox_->setObjectName(QStringLiteral("MailboxEdit"));
    mailbox_->setMaxLength(static_cast<int>(kDeliveryEditCapacity));
    mailbox_->setValidator(Latin1Validator(mailbox_));
    direct_ = new QCheckBox(tr("Direct Mailbox SMTP Delivery"), settings);
    direct_->setObjectName(QStringLiteral("DirectBox"));
    settingsForm->addRow(tr("Default SMTP Delivery Mailbox:"), mailbox_);
    settingsForm->addRow(QString(), direct_);
    layout->addWidget(settings);
    layout->addWidget(PolicyOkCancel(this));

    // Each hook works on row indexes of text_, which match the list's top-level items because
    // fillRows adds exactly one item per row, in order.
    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return text_.RowCount();
    };
    // The "(not found)" mark depends on the folder combo, which Open fills before it calls Reset.
    hooks.fillRows = [this] {
        for (const std::string& row : text_.Rows()) {
            const ImapRule rule = ReadImapRule(row);
            QString shown = FromLatin1(DescribeImapRule(rule));
            // A rule without a folder is never marked.
            if (!rule.folder.empty() && ListedFolderIndex(*folder_, rule.folder) < 0)
                shown += QStringLiteral(" (not found)");
            list_->addTopLevelItem(new QTreeWidgetItem({shown}));
        }
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    // A new rule starts with an empty test and "Inbox", the first entry Open always adds; the
    // temporary entry of the last shown rule is dropped first.
    hooks.startAdding = [this] {
        test_->Show({});
        RemoveUnlisted(*folder_);
        folder_->setCurrentIndex(0);
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    hooks.remove = [this](int row) {
        (void)text_.Remove(row);
    };
    hooks.adjust = [this](const ListEditorProtocol::Enabling& e) {
        test_->SetEnabled(e.properties);
    };
    // Created last, once every widget it is handed exists; the folder combo is the only edit
    // control given, and the test controls follow the properties flag through adjust instead.
    protocol_ = new ListEditorProtocol(
        notifier_, {list_, add_, edit_, delete_, {folder_}, {}, {}, test_->StringEdit()},
        std::move(hooks), this);
}

// The caption, folders and delivery are shown before the file is read, so on a read failure the
// controls are filled, false returns and text_ keeps its previous content.
bool TIMAPSettingForm::Open(const std::string& rulesPath, const std::string& account,
                            const std::vector<std::string>& folders, const std::string& delivery) {
    path_ = rulesPath;
    setWindowTitle(tr("IMAP Rules") + QStringLiteral(" - ") + FromLatin1(account));
    folder_->clear();
    // Index 0 is always "Inbox", which startAdding and ShowRow's out-of-range case select.
    folder_->addItem(QStringLiteral("Inbox"));
    for (const std::string& f : folders)
        folder_->addItem(FromLatin1(f));
    // The stored value is split into the edit's text and the direct flag; Delivery joins them back
    // with WriteDeliveryMailbox.
    const DeliveryMailbox shown = ReadDeliveryMailbox(delivery);
    mailbox_->setText(FromLatin1(shown.edit));
    direct_->setChecked(shown.direct);
    const auto read = files_.ReadWholeFile(rulesPath);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    text_ = ScheduleListText(*read);
    protocol_->Reset(0);
    list_->setFocus();
    return true;
}

// A mailbox text that Latin-1 cannot hold becomes an empty mailbox here rather than an error.
std::string TIMAPSettingForm::Delivery() const {
    return WriteDeliveryMailbox(
        {ToLatin1(mailbox_->text()).value_or(std::string()), direct_->isChecked()});
}

void TIMAPSettingForm::ShowRow(int row) {
    // The previous rule's temporary entry is removed first, so at most one exists at a time.
    RemoveUnlisted(*folder_);
    const auto rows = text_.Rows();
    // An out-of-range row shows an empty test with "Inbox" selected.
    if (row < 0 || row >= static_cast<int>(rows.size())) {
        test_->Show({});
        folder_->setCurrentIndex(0);
        return;
    }
    const ImapRule rule = ReadImapRule(rows[static_cast<std::size_t>(row)]);
    test_->Show(rule.test);
    // Compared without regard to case. A folder that is not listed is shown
    // as it is written, marked "(not found)", and kept when the rule is
    // edited: never moved to another folder, never dropped. A rule without a
    // folder selects nothing.
    int index = ListedFolderIndex(*folder_, rule.folder);
    // Example: folder "Projects" with the combo holding "Inbox" and "Work": no match, so "Projects
    // (not found)" is appended at index 2 with the bytes "Projects" under kFolderRole, flagged
    // unlisted, and selected.
    if (index < 0 && !rule.folder.empty()) {
        folder_->addItem(
            NotFound(rule.folder),
            QByteArray(rule.folder.data(), static_cast<qsizetype>(rule.folder.size())));
        index = folder_->count() - 1;
        folder_->setItemData(index, true, kUnlistedRole);
    }
    folder_->setCurrentIndex(index);
}

// Builds the rule from the folder choice and the test controls, turns it into a line, and replaces
// or appends it; returns the row to select, or nullopt to keep the edit open after an error.
std::optional<int> TIMAPSettingForm::Commit(bool adding, int row) {
    ImapRule rule;
    const int chosen = folder_->currentIndex();
    // For a temporary entry the stored bytes are used, not the combo text with its "(not found)"
    // marker.
    if (chosen >= 0 && folder_->itemData(chosen, kUnlistedRole).toBool()) {
        const QByteArray kept = folder_->itemData(chosen, kFolderRole).toByteArray();
        rule.folder.assign(kept.constData(), static_cast<std::size_t>(kept.size()));
    } else if (chosen >= 0) {
        rule.folder = ToLatin1(folder_->currentText()).value_or(std::string());
        // The listed folder in the rule's own spelling of another case (the
        // server compares folder names without regard to case) keeps the
        // spelling the file holds.
        if (!adding && row >= 0 && row < text_.RowCount()) {
            // Example: the file holds "work" and the combo lists "Work": the rule keeps "work", so
            // an edit does not rewrite the line for case alone.
            const std::string written =
                ReadImapRule(text_.Rows()[static_cast<std::size_t>(row)]).folder;
            if (SameText(written, rule.folder))
                rule.folder = written;
        }
    }
    rule.test = test_->Test();
    std::string line;
    // A rule WriteImapRule refuses is reported and nothing in text_ changes.
    if (const Status s = WriteImapRule(rule, line); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return std::nullopt;
    }
    // Editing replaces the row in place and keeps it selected; Replace's result is ignored.
    if (!adding) {
        (void)text_.Replace(row, line);
        return row;
    }
    text_.Append(line);
    // An appended rule is the last row.
    return text_.RowCount() - 1;
}

void TIMAPSettingForm::AddClick() {
    protocol_->AddClick();
}

void TIMAPSettingForm::EditClick() {
    protocol_->EditClick();
}

void TIMAPSettingForm::DeleteClick() {
    protocol_->DeleteClick();
}

// On OK a pending edit is committed first; a failed commit or a failed write keeps the dialog
// open. Any other result closes it without writing.
void TIMAPSettingForm::done(int result) {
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
