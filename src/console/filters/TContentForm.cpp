/*
 * Single-line text dialog reused for several filter values: the constructor builds one labelled
 * field, SetUp swaps in the caption, the label and the current text before each use, and Text
 * reads the field back as Latin-1.
 */
#include "console/filters/TContentForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kestrova {

TContentForm::TContentForm(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentForm"), tr("Email Address"), parent) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("ValueEdit"));
    edit_->setMaxLength(255);
    edit_->setMinimumWidth(320);
    label_ = new QLabel(tr("&Email Address:"), this);
    label_->setBuddy(edit_);
    Form()->addRow(label_, edit_);
    SetFirstField(edit_);
}

// Only the window title and the label change here; the field keeps the 255-character limit set by
// the constructor.
void TContentForm::SetUp(const QString& caption, const QString& label, const std::string& text) {
    setWindowTitle(caption);
    label_->setText(label);
    edit_->setText(FromLatin1(text));
}

std::string TContentForm::Text() const {
    return Latin1Text(edit_->text());
}

} // namespace kestrova
