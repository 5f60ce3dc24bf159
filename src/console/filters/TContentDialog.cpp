/*
 * Builds the shared frame of the filter window's small dialogs and guards their OK. Subclasses add
 * rows to the form or insert widgets into the body; the stretch and the button box stay last. When
 * shown, the chosen first field gets the focus. done keeps the dialog open while a visible text
 * field holds a non-Latin-1 character or while the subclass's Acceptable refuses.
 */
#include "console/filters/TContentDialog.h"

#include "console/widgets/Latin1Fields.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TContentDialog::TContentDialog(const QString& objectName, const QString& caption, QWidget* parent)
    : QDialog(parent, Qt::Tool) {
    setObjectName(objectName);
    setWindowTitle(caption);
    setModal(true);
    body_ = new QVBoxLayout(this);
    form_ = new QFormLayout;
    body_->addLayout(form_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("OKButton"));
    ok_->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    body_->addStretch();
    body_->addWidget(buttons);
}

void TContentDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!first_)
        return;
    first_->setFocus();
    // Only a line edit has its text selected, so typing replaces it; any other field just gets the
    // focus.
    if (auto* edit = qobject_cast<QLineEdit*>(first_))
        edit->selectAll();
}

void TContentDialog::done(int result) {
    if (result == QDialog::Accepted) {
        // The filter files hold Latin-1: a field with a character they
        // cannot hold is refused and marked, never stored as something else.
        for (QWidget* field : findChildren<QWidget*>()) {
            // Fields hidden from this dialog are skipped, so a row a subclass hid never blocks OK.
            if ((qobject_cast<QLineEdit*>(field) || qobject_cast<QPlainTextEdit*>(field)) &&
                field->isVisibleTo(this) && !CheckLatin1Fields({field}))
                return;
        }
        // Acceptable is asked only after every visible text field passed the Latin-1 check.
        if (!Acceptable())
            return;
    }
    // Cancel and any other result close without a check.
    QDialog::done(result);
}

} // namespace kestrova
