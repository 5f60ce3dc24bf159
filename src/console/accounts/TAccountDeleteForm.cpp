#include "console/accounts/TAccountDeleteForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrova {

TAccountDeleteForm::TAccountDeleteForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AccountDeleteForm"));
    setWindowTitle(tr("Question"));
    setAccessibleName(tr("Delete"));

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(tr("Are you sure to remove this item?"), this);
    text->setObjectName(QStringLiteral("QuestionLabel"));
    pathLabel_ = new QLabel(this);
    pathLabel_->setObjectName(QStringLiteral("PathLabel"));
    pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathLabel_->setWordWrap(true);
    pathLabel_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    deleteDirectoryBox_ = new QCheckBox(tr("Delete the &directory"), this);
    deleteDirectoryBox_->setObjectName(QStringLiteral("DeleteDirectoryBox"));
    deleteDirectoryBox_->setAccessibleName(tr("Delete the directory"));
    deleteDirectoryBox_->setStatusTip(
        tr("Also deletes the mail directory of the domain or the user's mailbox"));

    yesButton_ = new QPushButton(tr("&Yes"), this);
    yesButton_->setObjectName(QStringLiteral("YesButton"));
    noButton_ = new QPushButton(tr("&No"), this);
    noButton_->setObjectName(QStringLiteral("NoButton"));
    connect(yesButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(noButton_, &QPushButton::clicked, this, &QDialog::reject);

    auto* texts = new QVBoxLayout;
    texts->addWidget(text);
    texts->addWidget(pathLabel_);
    texts->addSpacing(6);
    texts->addWidget(deleteDirectoryBox_);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(10);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yesButton_);
    buttons->addWidget(noButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

void TAccountDeleteForm::Prepare(const QString& path, bool deleteDirectory, bool safeConfirm) {
    pathLabel_->setText(path);
    pathLabel_->setVisible(!path.isEmpty());
    deleteDirectoryBox_->setChecked(deleteDirectory);
    QPushButton* focus = safeConfirm ? noButton_ : yesButton_;
    QPushButton* other = safeConfirm ? yesButton_ : noButton_;
    other->setDefault(false);
    other->setAutoDefault(false);
    focus->setAutoDefault(true);
    focus->setDefault(true);
    focus->setFocus(Qt::OtherFocusReason);
}

bool TAccountDeleteForm::DeleteDirectory() const {
    return deleteDirectoryBox_->isChecked();
}

} // namespace kestrova
