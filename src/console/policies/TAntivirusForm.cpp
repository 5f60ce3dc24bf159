#include "console/policies/TAntivirusForm.h"

#include "console/main/ConsoleText.h"
#include "console/main/Widgets.h"
#include "console/policies/PolicyDialogParts.h"
#include "consolecore/FileFailure.h"
#include "remote/client/ConfigFileAccess.h"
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
constexpr const char* kFileError = "File I/O operation error. Please, check all the settings and "
                                   "ensure you have the rights to read and write.";
}

TAntivirusForm::TAntivirusForm(remote::ConfigFileAccess& files, Notifier& notifier, QWidget* parent)
    : QDialog(parent), files_(files), notifier_(notifier) {
    setObjectName(QStringLiteral("TAntivirusForm"));
    setWindowTitle(tr("External Virus Scan Filters"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("&Filter List:"), this));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("FilterList"));
    list_->setHeaderLabels({tr("Application"), tr("Parameters")});
    list_->setRootIsDecorated(false);
    list_->setColumnWidth(0, 240);
    list_->setMinimumSize(520, 150);
    layout->addWidget(list_, 1);
    auto* form = new QFormLayout;
    auto* programLine = new QHBoxLayout;
    program_ = new QLineEdit(this);
    program_->setObjectName(QStringLiteral("ProgramEdit"));
    program_->setMaxLength(static_cast<int>(TScanRecord::ProgramCapacity));
    program_->setValidator(Latin1Validator(program_));
    browse_ = PolicyButton(QStringLiteral("..."), "BrowseButton", this);
    browse_->setAccessibleName(tr("Choose the scanner program"));
    programLine->addWidget(program_, 1);
    programLine->addWidget(browse_);
    form->addRow(tr("&Virus Scan Application:"), programLine);
    auto* paramLine = new QHBoxLayout;
    parameters_ = new QLineEdit(this);
    parameters_->setObjectName(QStringLiteral("ParametersEdit"));
    parameters_->setMaxLength(255);
    parameters_->setValidator(Latin1Validator(parameters_));
    presets_ = PolicyButton(QStringLiteral(">"), "PresetButton", this);
    presets_->setAccessibleName(tr("Parameter presets"));
    auto* menu = new QMenu(presets_);
    for (std::size_t i = 0; i < kScannerPresetCount; ++i)
        menu->addAction(FromLatin1(ScannerPresets()[i].menu), this, [this, i] { ApplyPreset(i); });
    presets_->setMenu(menu);
    paramLine->addWidget(parameters_, 1);
    paramLine->addWidget(presets_);
    form->addRow(tr("Parameters:"), paramLine);
    auto* valuesLine = new QHBoxLayout;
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

    connect(add_, &QPushButton::clicked, this, &TAntivirusForm::AddClick);
    connect(edit_, &QPushButton::clicked, this, &TAntivirusForm::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TAntivirusForm::DeleteClick);
    connect(returnValues_, &QRadioButton::toggled, this, [this] { UpdateButtons(); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, tr("Open executable"));
        if (!file.isEmpty())
            program_->setText(file);
    });
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        if (!state_.Editing())
            ShowRow(list_->currentIndex().row());
    });
    connect(list_, &QTreeWidget::itemClicked, this, [this] {
        state_.Browse();
        ShowRow(list_->currentIndex().row());
        UpdateButtons();
    });
}

bool TAntivirusForm::Open(const std::string& path) {
    path_ = path;
    const auto read = files_.ReadWholeFile(path);
    if (!read) {
        notifier_.Message(NoticeKind::Error, kFileError);
        return false;
    }
    if (const Status s = ReadScanRecords(*read, records_); !s) {
        notifier_.Message(NoticeKind::Error, s.message());
        return false;
    }
    state_.Browse();
    Fill(0);
    list_->setFocus();
    return true;
}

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

void TAntivirusForm::Fill(int select) {
    list_->clear();
    for (const TScanRecord& r : records_)
        list_->addTopLevelItem(
            new QTreeWidgetItem({FromLatin1(r.Program()), FromLatin1(r.Parameters())}));
    const int count = static_cast<int>(records_.size());
    if (count > 0)
        list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, count - 1)));
    ShowRow(count > 0 ? std::clamp(select, 0, count - 1) : -1);
    UpdateButtons();
}

void TAntivirusForm::ShowRow(int row) {
    const ScannerEntry e = row >= 0 && row < static_cast<int>(records_.size())
                               ? EntryOf(records_[static_cast<std::size_t>(row)])
                               : ScannerEntry{};
    program_->setText(FromLatin1(e.program));
    parameters_->setText(FromLatin1(e.parameters));
    values_->setText(FromLatin1(e.returnValues));
    (e.fileDeletion ? deletion_ : returnValues_)->setChecked(true);
}

void TAntivirusForm::UpdateButtons() {
    const auto e = state_.Buttons(records_.size());
    add_->setEnabled(e.add);
    edit_->setEnabled(e.edit);
    delete_->setEnabled(e.remove);
    for (QWidget* w : {static_cast<QWidget*>(program_), static_cast<QWidget*>(browse_),
                       static_cast<QWidget*>(parameters_), static_cast<QWidget*>(presets_),
                       static_cast<QWidget*>(returnValues_), static_cast<QWidget*>(deletion_)})
        w->setEnabled(e.properties);
    values_->setEnabled(e.properties && returnValues_->isChecked());
}

ScannerEntry TAntivirusForm::FromEdits() const {
    const auto text = [](const QLineEdit* e) {
        return ToLatin1(e->text()).value_or(std::string());
    };
    return {text(program_), text(parameters_), text(values_), deletion_->isChecked()};
}

void TAntivirusForm::Commit() {
    const bool adding = state_.mode() == ListEditState::Mode::Adding;
    const int row = list_->currentIndex().row();
    const ScannerEntry entry = FromEdits();
    state_.Browse();
    // An empty program adds nothing.
    if (!CheckScannerEntry(entry)) {
        Fill(row);
        return;
    }
    if (adding) {
        TScanRecord record;
        ApplyEntry(entry, record);
        records_.push_back(record);
        Fill(static_cast<int>(records_.size()) - 1);
    } else if (row >= 0 && row < static_cast<int>(records_.size())) {
        ApplyEntry(entry, records_[static_cast<std::size_t>(row)]);
        Fill(row);
    }
}

void TAntivirusForm::AddClick() {
    if (state_.mode() == ListEditState::Mode::Adding) {
        Commit();
        return;
    }
    if (state_.PressAdd() != ListEditState::Press::Start)
        return;
    ShowRow(-1);
    UpdateButtons();
    program_->setFocus();
}

void TAntivirusForm::EditClick() {
    if (state_.mode() == ListEditState::Mode::Changing) {
        Commit();
        return;
    }
    if (state_.PressEdit(list_->currentIndex().row() >= 0) != ListEditState::Press::Start)
        return;
    UpdateButtons();
    program_->setFocus();
}

void TAntivirusForm::DeleteClick() {
    const int row = list_->currentIndex().row();
    if (state_.Editing() || row < 0 || row >= static_cast<int>(records_.size()))
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      Answer::No) != Answer::Yes)
        return;
    records_.erase(records_.begin() + row);
    Fill(row);
}

void TAntivirusForm::done(int result) {
    if (result == QDialog::Accepted) {
        if (state_.Editing())
            Commit();
        if (!files_.WriteWholeFile(path_, ScanRecordBytes(records_))) {
            ReportWriteFailure(notifier_, files_, kFileError);
            return;
        }
    }
    QDialog::done(result);
}

} // namespace kestrova
