/*
 * Builds the delete confirmation dialog and keeps its default button in step with the detail line.
 * Prepare stores the path, the detail function and the two safety flags, sets the check box
 * without signals and then calls UpdateDetail once, moving the focus. After that, each toggle of
 * the box calls UpdateDetail again without moving the focus, so the detail text and the default
 * button follow the box while the user's focus stays where it is. Yes accepts and No rejects;
 * DeleteDirectory reads the box once the dialog is closed.
 */
#include "console/accounts/TAccountDeleteForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

namespace kestrova {

TAccountDeleteForm::TAccountDeleteForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AccountDeleteForm"));
    setWindowTitle(tr("Question"));
    setAccessibleName(tr("Delete"));

    auto* icon = new QLabel(this);
    // The icon size comes from the style, so it matches the platform's own message box icons.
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
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName(QStringLiteral("DeleteDetailLabel"));
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailLabel_->setWordWrap(true);
    detailLabel_->setVisible(false);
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
    // Each toggle asks for the detail again for the new state of the box; the focus is left alone,
    // so clicking the box does not send it to a button.
    connect(deleteDirectoryBox_, &QCheckBox::toggled, this, [this] { UpdateDetail(false); });

    auto* texts = new QVBoxLayout;
    texts->addWidget(text);
    texts->addWidget(pathLabel_);
    texts->addWidget(detailLabel_);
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

void TAccountDeleteForm::Prepare(const QString& path, bool deleteDirectory, bool safeConfirm,
                                 DetailFunction detail, bool guardMail) {
    pathLabel_->setText(path);
    pathLabel_->setVisible(!path.isEmpty());
    detail_ = std::move(detail);
    safeConfirm_ = safeConfirm;
    guardMail_ = guardMail;
    // The blocker stops the toggled signal from running UpdateDetail(false) here. The single
    // UpdateDetail(true) below then both fills the detail and moves the focus.
    const QSignalBlocker quiet(deleteDirectoryBox_);
    deleteDirectoryBox_->setChecked(deleteDirectory);
    UpdateDetail(true);
}

void TAccountDeleteForm::UpdateDetail(bool moveFocus) {
    bool removesMail = false;
    // Without a detail function, removesMail stays false, so only safeConfirm_ can make No the
    // default.
    if (detail_) {
        const DeleteQuestionDetail detail = detail_(deleteDirectoryBox_->isChecked());
        detailLabel_->setText(QString::fromStdString(detail.Text));
        removesMail = detail.RemovesMail;
    }
    // An empty detail hides the label, so no blank line is left under the path.
    detailLabel_->setVisible(!detailLabel_->text().isEmpty());
    // Example: with safeConfirm_ false and guardMail_ true, a detail saying mail is removed makes
    // No the default. If unchecking the box brings a detail with RemovesMail false, Yes becomes
    // the default again.
    const bool safe = safeConfirm_ || (guardMail_ && removesMail);
    QPushButton* focus = safe ? noButton_ : yesButton_;
    QPushButton* other = safe ? yesButton_ : noButton_;
    // Both flags are cleared on the other button before they are set on the chosen one. This
    // leaves exactly one default button, so Enter answers with the chosen one.
    other->setDefault(false);
    other->setAutoDefault(false);
    focus->setAutoDefault(true);
    focus->setDefault(true);
    if (moveFocus)
        focus->setFocus(Qt::OtherFocusReason);
}

bool TAccountDeleteForm::DeleteDirectory() const {
    return deleteDirectoryBox_->isChecked();
}

} // namespace kestrova
