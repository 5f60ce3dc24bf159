/*
 * Edits an executable's path, how it is called, and, for the Execute action only, whether its
 * result is a condition. The call type travels as an int: 0 StdCall, 1 Cdecl, 2 Executable. Fill
 * maps the int to a button and CallType maps the checked button back. Program is returned as
 * Latin-1 text; TContentDialog's OK has already refused any other characters.
 */
#include "console/filters/TContentExecutableForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrova {

TContentExecutableForm::TContentExecutableForm(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentExecutableForm"), tr("Executable"), parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("ExecutableEdit"));
    // Paths longer than 255 characters are cut by the field itself, also when they come from the
    // file browser.
    edit_->setMaxLength(255);
    edit_->setMinimumWidth(320);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("BrowseButton"));
    connect(browse, &QPushButton::clicked, this, [this] {
        // Cancelling the file dialog returns an empty name and leaves the path as it was.
        const QString file = QFileDialog::getOpenFileName(this);
        if (!file.isEmpty())
            edit_->setText(file);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(edit_, 1);
    row->addWidget(browse);
    auto* label = new QLabel(tr("E&xecutable:"), this);
    label->setBuddy(edit_);
    Form()->addRow(label, row);
    stdCall_ = new QRadioButton(tr("&StdCall"), this);
    stdCall_->setObjectName(QStringLiteral("StdCallRadio"));
    cdecl_ = new QRadioButton(tr("&Cdecl"), this);
    cdecl_->setObjectName(QStringLiteral("CdeclRadio"));
    executable_ = new QRadioButton(tr("Exec&utable"), this);
    executable_->setObjectName(QStringLiteral("ExecutableRadio"));
    auto* kinds = new QHBoxLayout;
    for (QRadioButton* b : {stdCall_, cdecl_, executable_})
        kinds->addWidget(b);
    // The empty labels put the radio buttons and the check box in the field column, under the
    // path.
    Form()->addRow(QString(), kinds);
    useAsCondition_ = new QCheckBox(tr("&Use as condition"), this);
    useAsCondition_->setObjectName(QStringLiteral("UseAsConditionCheck"));
    Form()->addRow(QString(), useAsCondition_);
    stdCall_->setChecked(true);
    SetFirstField(edit_);
}

void TContentExecutableForm::Fill(const std::string& program, int callType, bool forAction,
                                  bool useAsCondition) {
    edit_->setText(FromLatin1(program));
    (callType == 1 ? cdecl_ : callType == 2 ? executable_ : stdCall_)->setChecked(true);
    // When hidden for a condition, the box still keeps the given value, and UseAsCondition reports
    // it unchanged.
    useAsCondition_->setVisible(forAction);
    useAsCondition_->setChecked(useAsCondition);
}

std::string TContentExecutableForm::Program() const {
    return Latin1Text(edit_->text());
}

int TContentExecutableForm::CallType() const {
    // Checked in the reverse order of Fill's mapping; with StdCall or no button checked the result
    // is 0.
    return cdecl_->isChecked() ? 1 : executable_->isChecked() ? 2 : 0;
}

bool TContentExecutableForm::UseAsCondition() const {
    return useAsCondition_->isChecked();
}

} // namespace kestrova
