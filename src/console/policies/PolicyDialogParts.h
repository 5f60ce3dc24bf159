#pragma once
// Small pieces the policy windows share: a named push button and the OK and
// Cancel row.

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QString>

namespace kestrova {

inline QPushButton* PolicyButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// "&OK" (OKButton) and "&Cancel" (CancelButton), connected to accept and
// reject; Escape closes the window as Cancel.
inline QDialogButtonBox* PolicyOkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QObject::tr("&OK"), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("OKButton"));
    buttons->addButton(QObject::tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace kestrova
