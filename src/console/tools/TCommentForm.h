#pragma once
// "&Comment...": the account's comment in a memo, under the account's title.

#include <QDialog>

class QPlainTextEdit;

namespace kestrova {

class TCommentForm final : public QDialog {
    Q_OBJECT

public:
    explicit TCommentForm(QWidget* parent = nullptr);

    void SetComment(const QString& title, const QString& comment);
    // The memo's text, trimmed.
    QString Comment() const;

private:
    QPlainTextEdit* memo_ = nullptr;
};

} // namespace kestrova
