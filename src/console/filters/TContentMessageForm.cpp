/*
 * Edits the message of either the Respond or the Send action within one shared action block. Fill
 * records which one in send_ and loads that action's fields. Store writes only those fields back,
 * using the same send_, so Fill must run before Store. The text comes from either the memo or a
 * file path, chosen by two radio buttons that enable one input and disable the other.
 */
#include "console/filters/TContentMessageForm.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace kestrova {

TContentMessageForm::TContentMessageForm(QWidget* parent)
    : TContentDialog(QStringLiteral("ContentMessageForm"), tr("Message"), parent) {
    // Builds a named line edit with its character limit; the object name is what Edit() later
    // looks it up by.
    const auto edit = [this](const char* name, int capacity) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(capacity);
        e->setMinimumWidth(320);
        return e;
    };
    from_ = edit("FromEdit", 63);
    to_ = edit("ToEdit", 63);
    subject_ = edit("SubjectEdit", 63);
    file_ = edit("FileEdit", 255);
    Form()->addRow(tr("From:"), from_);
    Form()->addRow(tr("To:"), to_);
    Form()->addRow(tr("Subject:"), subject_);
    textRadio_ = new QRadioButton(tr("Text:"), this);
    textRadio_->setObjectName(QStringLiteral("TextRadio"));
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("TextMemo"));
    Form()->addRow(textRadio_, memo_);
    fileRadio_ = new QRadioButton(tr("Message File:"), this);
    fileRadio_->setObjectName(QStringLiteral("FileRadio"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("BrowseButton"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse);
    Form()->addRow(fileRadio_, fileRow);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this);
        if (!file.isEmpty())
            file_->setText(file);
    });
    // One handler covers both radios: they are exclusive, so checking either one toggles
    // textRadio_.
    connect(textRadio_, &QRadioButton::toggled, this, [this] { UpdateChoice(); });
    // The memo holds at most 255 characters, as the field does.
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
        if (memo_->toPlainText().size() > 255) {
            // Replacing the text fires textChanged again, but the length is then 255, so the
            // handler stops there; setPlainText resets the caret, hence the move to the end.
            memo_->setPlainText(memo_->toPlainText().left(255));
            memo_->moveCursor(QTextCursor::End);
        }
    });
    textRadio_->setChecked(true);
    SetFirstField(from_);
}

QLineEdit* TContentMessageForm::Edit(const char* name) const {
    return findChild<QLineEdit*>(QLatin1String(name));
}

void TContentMessageForm::UpdateChoice() {
    memo_->setEnabled(textRadio_->isChecked());
    file_->setEnabled(fileRadio_->isChecked());
}

void TContentMessageForm::Fill(const policy::TContentActionData& block, bool send) {
    send_ = send;
    from_->setText(FromLatin1(send ? block.SendFrom() : block.RespondFrom()));
    to_->setText(send ? FromLatin1(block.SendTo()) : QString());
    // Respond has no recipient, so the field is cleared and disabled, and Store never writes it in
    // that mode.
    to_->setEnabled(send);
    subject_->setText(FromLatin1(send ? block.SendSubject() : block.RespondSubject()));
    const bool inFile = send ? block.SendFromFile() : block.RespondFromFile();
    const std::string text = send ? block.SendText() : block.RespondText();
    (inFile ? fileRadio_ : textRadio_)->setChecked(true);
    file_->setText(inFile ? FromLatin1(text) : QString());
    // The stored text without its trailing white space.
    std::string shown = inFile ? std::string() : text;
    // Strips spaces, line breaks and other control bytes, e.g. "Hi" followed by two CRLFs shows as
    // "Hi".
    while (!shown.empty() && static_cast<unsigned char>(shown.back()) <= ' ')
        shown.pop_back();
    memo_->setPlainText(FromLatin1(shown));
    // Called directly because setChecked emits no toggled signal when the radio is already
    // checked.
    UpdateChoice();
}

bool TContentMessageForm::Acceptable() {
    // Of the memo and the file field, only the one the radio selects is checked, together with the
    // three header fields.
    return CheckLatin1Fields(
        {from_, to_, subject_, fileRadio_->isChecked() ? static_cast<QWidget*>(file_) : memo_});
}

void TContentMessageForm::Store(policy::TContentActionData& block) const {
    const bool inFile = fileRadio_->isChecked();
    std::string text;
    if (inFile) {
        text = Latin1Text(file_->text());
    } else {
        const QStringList lines = memo_->toPlainText().split(QLatin1Char('\n'));
        // Memo lines are rejoined with CRLF, so "a", a newline and "b" are stored as "a", CRLF and
        // "b".
        text = Latin1Text(lines.join(QStringLiteral("\r\n")));
    }
    if (send_) {
        block.SetSendFrom(Latin1Text(from_->text()));
        block.SetSendTo(Latin1Text(to_->text()));
        block.SetSendSubject(Latin1Text(subject_->text()));
        block.SetSendFromFile(inFile);
        block.SetSendText(text);
    } else {
        block.SetRespondFrom(Latin1Text(from_->text()));
        block.SetRespondSubject(Latin1Text(subject_->text()));
        block.SetRespondFromFile(inFile);
        block.SetRespondText(text);
    }
}

} // namespace kestrova
