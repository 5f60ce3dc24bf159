// The account editor's tools: the password generator, the comment, the
// message variables of executables, the expiry date spinner and the mailbox
// conversion when a User's account type changes.

#include "console/accounts/EditorControls.h"
#include "console/accounts/UserPanel.h"
#include "console/widgets/ConsoleText.h"
#include "console/tools/TCommentForm.h"
#include "console/tools/TDateSpinner.h"
#include "console/tools/TPasswordForm.h"
#include "consolecore/AccountEditorTools.h"
#include "store/accounts/AccountOperations.h"
#include "store/accounts/MailboxConversion.h"
#include "store/accounts/PasswordGenerator.h"
#include "store/install/Installation.h"
#include "support/Notifier.h"
#include "support/PathForm.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>

namespace kestrova {

namespace {

// The conversion question and the success notice, passed to the notifier as they stand.
constexpr std::string_view kConvertQuestion =
    "Do you want to convert old messages from the previous account type to the new one?";
constexpr std::string_view kConversionDone = "Conversion successful.";

} // namespace

// Each connection is made only when the named child exists under root, so a layout without a
// control lacks that tool. Each call adds fresh connections and a fresh menu, so it belongs once
// per root.
void UserPanel::ConnectTools(const QWidget& root) {
    if (auto* gen = root.findChild<QPushButton*>(QStringLiteral("GenPassButton")))
        connect(gen, &QPushButton::clicked, this, [this] { GenPassButtonClick(); });
    if (auto* comment = root.findChild<QPushButton*>(QStringLiteral("CommentButton")))
        connect(comment, &QPushButton::clicked, this, [this] { CommentButtonClick(); });
    if (auto* spinner = root.findChild<TDateSpinner*>(QStringLiteral("ValidTillDate")))
        connect(spinner, &TDateSpinner::Stepped, this,
                [this](int days) { ValidTillDateClick(days); });
    if (auto* param = root.findChild<QPushButton*>(QStringLiteral("ParamButton"))) {
        auto* menu = new QMenu(param);
        menu->setObjectName(QStringLiteral("ParamMenu"));
        // Each menu item captures its index into MessageVariables, and AppendParameterVariable
        // checks that index again.
        for (std::size_t i = 0; i < MessageVariables.size(); ++i) {
            QAction* item = menu->addAction(FromLatin1(MessageVariables[i]));
            connect(item, &QAction::triggered, this,
                    [this, i] { AppendParameterVariable(static_cast<int>(i)); });
        }
        param->setMenu(menu);
    }
    if (auto* type = root.findChild<QComboBox*>(QStringLiteral("AccountType")))
        connect(type, &QComboBox::currentIndexChanged, this, [this] { AccountTypeChange(); });
}

bool UserPanel::RunToolDialog(QDialog& dialog) {
    // A dialogRunner_, when set, decides acceptance. Otherwise only QDialog::Accepted counts.
    return dialogRunner_ ? dialogRunner_(dialog) : dialog.exec() == QDialog::Accepted;
}

void UserPanel::GenPassButtonClick() {
    if (!context_.installation)
        return;
    TPasswordForm form(this);
    form.SetPolicy(ReadPasswordPolicy(context_.installation->Settings()));
    // Use Password fills both password fields while the dialog is still open, so the password
    // stays even if the dialog is then cancelled.
    connect(&form, &TPasswordForm::UsePassword, this, [this](const QString& password) {
        const EditorControls c(this);
        c.SetText("PassEdit", password.toStdString());
        c.SetText("ConfirmEdit", password.toStdString());
    });
    if (!RunToolDialog(form))
        return;
    const PasswordPolicy policy = form.Policy();
    // Settings are written and applied only when the confirmed policy differs from the stored one.
    if (policy == ReadPasswordPolicy(context_.installation->Settings()))
        return;
    WritePasswordPolicy(context_.installation->Settings(), policy);
    if (context_.applySettings)
        context_.applySettings();
    ApplyEnabling(); // the policy line under the password
}

void UserPanel::CommentButtonClick() {
    TUser* user = CurrentUser();
    // No dialog opens without a current user, or for a remote account.
    if (!user || editorKind_ == EditorKind::RemoteAccount)
        return;
    TCommentForm form(this);
    // comment_ holds an accepted edit that has not been saved yet, and it wins over the stored
    // record. Reopening therefore shows the last accepted text.
    const std::string current = comment_ ? *comment_ : user->Record.Comment();
    form.SetComment(namePanel_->text(), FromLatin1(current));
    // The text as the memo shows it: its line breaks are single LFs however
    // they are stored, so an OK with nothing typed keeps the stored text.
    const QString shown = form.Comment();
    if (!RunToolDialog(form) || form.Comment() == shown)
        return;
    // ToLatin1 fails on characters outside Latin-1. The warning is shown only when a notifier
    // exists, and comment_ stays as it was.
    const auto text = ToLatin1(form.Comment());
    if (!text) {
        if (context_.notifier)
            context_.notifier->Message(NoticeKind::Warning,
                                       "The comment takes Latin-1 characters only.");
        return;
    }
    // The new text goes into comment_ and the panel is marked dirty; the user record is not
    // touched here.
    comment_ = *text;
    SetDirty(true);
}

void UserPanel::ValidTillDateClick(int days) {
    const EditorControls c(this);
    // SpinDate gets the field's text, the step in days and today. When it yields nothing, the
    // field keeps its text.
    if (const auto date = SpinDate(c.Text("ValidTill"), days, TodayAsDays()))
        c.SetText("ValidTill", *date);
}

void UserPanel::AppendParameterVariable(int index) {
    // Indices outside MessageVariables are ignored.
    if (index < 0 || index >= static_cast<int>(MessageVariables.size()))
        return;
    const EditorControls c(this);
    c.SetText("ParameterEdit",
              AppendMessageVariable(c.Text("ParameterEdit"),
                                    MessageVariables[static_cast<std::size_t>(index)]));
}

void UserPanel::AccountTypeChange() {
    // loading_ stops the filling of the editor from asking anything, and only User editors convert
    // mailboxes.
    if (loading_ || editorKind_ != EditorKind::User)
        return;
    const EditorControls c(this);
    // Any index above 0 counts as IMAP, and index 0 as POP3.
    const bool isIMAP = c.Index("AccountType") > 0;
    const bool wasIMAP = wasIMAP_;
    // The baseline moves before the early returns, so the next change compares against this one
    // even when nothing was converted.
    wasIMAP_ = isIMAP;
    // Only the mailbox of a stored account on this machine has messages.
    if (isIMAP == wasIMAP || newAccount_ || context_.remoteMode || !context_.installation ||
        !context_.notifier)
        return;
    // A scratch record holding only the mailbox path from the edit locates the directory. The
    // stored record is not used.
    TAccountRecord record;
    record.SetKindOf(AccountKind::User);
    record.User().SetMailboxPath(c.Text("MailBoxPathEdit"));
    const auto mailbox = MailboxDirectory(*context_.installation, record);
    if (!mailbox)
        return;
    const std::string directory = ToHostPath(*mailbox);
    const MailboxForm from = wasIMAP ? MailboxForm::IMAP : MailboxForm::POP3;
    // Messages are looked for in the old form; a mailbox with none in that form asks nothing.
    if (MailboxMessages(directory, from).empty())
        return;
    if (context_.notifier->Ask(NoticeKind::Question, kConvertQuestion, AnswerSet::YesNo,
                               Answer::Yes) != Answer::Yes)
        return;
    // A range of 0 to 0 shows a busy indicator until the first callback sets the real maximum.
    QProgressDialog progress(tr("Converting the messages of the mailbox..."), tr("&Cancel"), 0, 0,
                             this);
    progress.setObjectName(QStringLiteral("ConversionProgress"));
    progress.setWindowTitle(tr("Mailbox Conversion"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    MailboxConversionResult result;
    // The callback updates the dialog, lets conversionProgress_ see it, and pumps events so Cancel
    // can be clicked. It returns false once Cancel has been pressed.
    const Status converted = ConvertMailbox(directory, from, result, [&](int done, int total) {
        progress.setMaximum(total);
        progress.setValue(done);
        if (conversionProgress_)
            conversionProgress_(progress, done, total);
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    // The cursor is restored before any message appears.
    QApplication::restoreOverrideCursor();
    progress.reset();
    // A failed Status reports its message. A cancelled run instead reports how many messages were
    // converted.
    if (!converted) {
        context_.notifier->Message(NoticeKind::Error, converted.message());
        return;
    }
    if (result.cancelled) {
        context_.notifier->Message(
            NoticeKind::Information,
            "The conversion was cancelled: " + std::to_string(result.converted) +
                " messages were converted and the rest keep their old form.");
        return;
    }
    context_.notifier->Message(NoticeKind::Information, kConversionDone);
}

} // namespace kestrova
