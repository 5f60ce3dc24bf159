/*
 * Builds the dialog for the external scanner records. records_ holds the parsed records, and a
 * ListEditorProtocol drives the tree, Add/Edit/Delete and the property fields through hooks that
 * read and change records_. showRow copies a record's entry into the edits and radios, and commit
 * reads them back through FromEdits into a new or existing record. The presets menu fills the
 * fields from ScannerPresets. OK commits any pending edit and writes all records back as bytes to
 * the path given to Open.
 */
#include "console/policies/TAntivirusForm.h"

#include "console/dialogs/ListEditorProtocol.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "store/files/ConfigFileAccess.h"
#include "support/Notifier.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {
// One message serves both a failed read in Open and a failed write in done.
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";
}

TAntivirusForm::TAntivirusForm(ConfigFileAccess& files, Notifier& notifier, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TAntivirusForm"));
    setWindowTitle(tr("External Virus Scan Filters"));
    auto* layout = new QVBoxLayout(this);
    // Each label names its field, so Alt+letter reaches it and the "&" marks
    // the letter instead of showing.
    auto* listLabel = new QLabel(tr("&Filter List:"), this);
    listLabel->setObjectName(QStringLiteral("FilterListLabel"));
    layout->addWidget(listLabel);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    list_->setHeaderLabels({tr("Application"), tr("Parameters")});
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 240);
    list_->setMinimumSize(520, 150);
    layout->addWidget(list_, 1);
    listLabel->setBuddy(list_);
    auto* form = new QFormLayout;
    auto* programLine = new QHBoxLayout;
    program_ = new QLineEdit(this);
    program_->setObjectName(QStringLiteral("ProgramEdit"));
    // The program edit is limited to what the record can hold and to Latin-1 characters, because
    // records are read and written through FromLatin1/ToLatin1.
    program_->setMaxLength(static_cast<int>(TScanRecord::ProgramCapacity));
    program_->setValidator(Latin1Validator(program_));
    browse_ = PolicyButton(QStringLiteral("..."), "BrowseButton", this);
    browse_->setAccessibleName(tr("Choose the scanner program"));
    programLine->addWidget(program_, 1);
    programLine->addWidget(browse_);
    auto* programLabel = new QLabel(tr("&Virus Scan Application:"), this);
    programLabel->setObjectName(QStringLiteral("ProgramLabel"));
    programLabel->setBuddy(program_);
    form->addRow(programLabel, programLine);
    auto* paramLine = new QHBoxLayout;
    parameters_ = new QLineEdit(this);
    parameters_->setObjectName(QStringLiteral("ParametersEdit"));
    parameters_->setMaxLength(255);
    parameters_->setValidator(Latin1Validator(parameters_));
    presets_ = PolicyButton(QStringLiteral(">"), "PresetButton", this);
    presets_->setAccessibleName(tr("Parameter presets"));
    auto* menu = new QMenu(presets_);
    // Each menu action captures its own preset index i; ApplyPreset checks that index again.
    for (std::size_t i = 0; i < kScannerPresetCount; ++i)
        menu->addAction(FromLatin1(ScannerPresets()[i].menu), this, [this, i] { ApplyPreset(i); });
    presets_->setMenu(menu);
    paramLine->addWidget(parameters_, 1);
    paramLine->addWidget(presets_);
    form->addRow(tr("Parameters:"), paramLine);
    auto* valuesLine = new QHBoxLayout;
    // returnValues_ and deletion_ share the dialog as parent and have no button group, so Qt's
    // auto-exclusive radios make them one choice.
    returnValues_ = new QRadioButton(tr("Use Return Values:"), this);
    returnValues_->setObjectName(QStringLiteral("ReturnValuesRadio"));
    values_ = new QLineEdit(this);
    values_->setObjectName(QStringLiteral("ReturnValuesEdit"));
    values_->setMaxLength(255);
    values_->setValidator(Latin1Validator(values_));
    valuesLine->addWidget(returnValues_);
    valuesLine->addWidget(values_, 1);
    form->addRow(valuesLine);
    deletion_ = new QRadioButton(tr("Check For File Deletion"), this);
    deletion_->setObjectName(QStringLiteral("DeletionRadio"));
    form->addRow(deletion_);
    // "Use Return Values" is the starting choice, and ShowRow also falls back to it for an entry
    // without file deletion.
    returnValues_->setChecked(true);
    layout->addLayout(form);
    auto* line = new QHBoxLayout;
    add_ = PolicyButton(tr("&Add"), "AddButton", this);
    edit_ = PolicyButton(tr("&Edit"), "EditButton", this);
    delete_ = PolicyButton(tr("&Delete"), "DeleteButton", this);
    for (QPushButton* b : {add_, edit_, delete_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addWidget(PolicyOkCancel(this));

    ListEditorProtocol::Hooks hooks;
    hooks.rowCount = [this] {
        return static_cast<int>(records_.size());
    };
    hooks.fillRows = [this] {
        for (const TScanRecord& r : records_)
            list_->addTopLevelItem(
                new QTreeWidgetItem({FromLatin1(r.Program()), FromLatin1(r.Parameters())}));
    };
    hooks.showRow = [this](int row) {
        ShowRow(row);
    };
    hooks.commit = [this](bool adding, int row) {
        return Commit(adding, row);
    };
    // The protocol must pass a row inside records_; erase does no range check.
    hooks.remove = [this](int row) {
        records_.erase(records_.begin() + row);
    };
    // The return-value edit is on only while "Use Return Values" is chosen, since the
    // file-deletion check does not use it.
    hooks.adjust = [this](const ListEditorProtocol::Enabling& e) {
        values_->setEnabled(e.properties && returnValues_->isChecked());
    };
    protocol_ = new ListEditorProtocol(
        notifier_,
        {list_,
         add_,
         edit_,
         delete_,
         {program_, browse_, parameters_, presets_, returnValues_, deletion_},
         {},
         {},
         program_},
        std::move(hooks), this);
    // Toggling the radio reruns enabling at once so the values edit follows the choice.
    connect(returnValues_, &QRadioButton::toggled, protocol_, &ListEditorProtocol::UpdateEnabling);
    connect(browse_, &QPushButton::clicked, this, [this] {
        // A cancelled file dialog returns an empty name and leaves the program text unchanged.
        const QString file = QFileDialog::getOpenFileName(this, tr("Open executable"));
        if (!file.isEmpty())
            program_->setText(file);
    });
}

bool TAntivirusForm::Open(const std::string& path) {
    // path_ is set before the read, so done writes to this path even after a failed Open.
    path_ = path;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    // A file that reads but does not parse shows the parser's own message instead of the
    // file-access one.
    if (const Status s = ReadScanRecords(*read, records_); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return false;
    }
    protocol_->Reset(0);
    list_->setFocus();
    return true;
}

// An index at or past kScannerPresetCount does nothing. An empty program or return-value text in a
// preset leaves the current text, while the parameters and the radio choice are always replaced.
void TAntivirusForm::ApplyPreset(std::size_t preset) {
    if (preset >= kScannerPresetCount)
        return;
    const ScannerPreset& p = ScannerPresets()[preset];
    if (!p.program.empty())
        program_->setText(FromLatin1(p.program));
    parameters_->setText(FromLatin1(p.parameters));
    (p.fileDeletion ? deletion_ : returnValues_)->setChecked(true);
    if (!p.returnValues.empty())
        values_->setText(FromLatin1(p.returnValues));
}

void TAntivirusForm::ShowRow(int row) {
    // Any row outside records_, such as -1 for an empty list, shows a default ScannerEntry and so
    // clears the fields.
    const ScannerEntry e = row >= 0 && row < static_cast<int>(records_.size())
                               ? EntryOf(records_[static_cast<std::size_t>(row)])
                               : ScannerEntry{};
    program_->setText(FromLatin1(e.program));
    parameters_->setText(FromLatin1(e.parameters));
    values_->setText(FromLatin1(e.returnValues));
    (e.fileDeletion ? deletion_ : returnValues_)->setChecked(true);
}

ScannerEntry TAntivirusForm::FromEdits() const {
    // Text that ToLatin1 cannot convert becomes an empty string. For the program, Commit then
    // rejects the entry through CheckScannerEntry.
    const auto text = [](const QLineEdit* e) {
        return ToLatin1(e->text()).value_or(std::string());
    };
    return {text(program_), text(parameters_), text(values_), deletion_->isChecked()};
}

// Returns the row to select: when adding, the new record's index (with 3 records, 3); when
// editing, the edited row; when the check fails, the given row with nothing changed.
int TAntivirusForm::Commit(bool adding, int row) {
    const ScannerEntry entry = FromEdits();
    // An empty program adds nothing.
    if (!CheckScannerEntry(entry))
        return row;
    if (adding) {
        // A new record starts from a default TScanRecord, and only the entry's fields are applied
        // to it.
        TScanRecord record;
        ApplyEntry(entry, record);
        records_.push_back(record);
        return static_cast<int>(records_.size()) - 1;
    }
    // An edit with no valid current row changes nothing.
    if (row >= 0 && row < static_cast<int>(records_.size()))
        ApplyEntry(entry, records_[static_cast<std::size_t>(row)]);
    return row;
}

void TAntivirusForm::AddClick() {
    protocol_->AddClick();
}

void TAntivirusForm::EditClick() {
    protocol_->EditClick();
}

void TAntivirusForm::DeleteClick() {
    protocol_->DeleteClick();
}

void TAntivirusForm::done(int result) {
    if (result == QDialog::Accepted) {
        (void)protocol_->CommitPending();
        // A failed write reports the failure and keeps the dialog open with the records still in
        // memory.
        if (!files_.WriteWholeFile(path_, ScanRecordBytes(records_))) {
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    QDialog::done(result);
}

} // namespace kestrova
