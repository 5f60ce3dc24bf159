/*
 * A modal memo dialog for a single comment. SetComment puts in the title and the trimmed text, and
 * Comment reads the trimmed text back. OK and Cancel map straight to accept and reject.
 */
#include "console/tools/TCommentForm.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova {

TCommentForm::TCommentForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CommentForm"));
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("CommentMemo"));
    memo_->setAccessibleName(tr("Comment"));
    // Tab moves focus to the buttons instead of typing a tab character into the comment.
    memo_->setTabChangesFocus(true);
    memo_->setMinimumSize(380, 160);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memo_, 1);
    layout->addWidget(buttons);
}

void TCommentForm::SetComment(const QString& title, const QString& comment) {
    setWindowTitle(title);
    setAccessibleName(title);
    // Trimming happens both here and in Comment, so unedited text reads back exactly as shown. For
    // example, "  note\n" is shown and returned as "note".
    memo_->setPlainText(comment.trimmed());
}

QString TCommentForm::Comment() const {
    return memo_->toPlainText().trimmed();
}

} // namespace kestrova
