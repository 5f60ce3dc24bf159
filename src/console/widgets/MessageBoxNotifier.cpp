/*
 * Implements the Notifier with QMessageBox. MakeBox builds a box over the active window, titled by
 * NoticeCaption. Message shows that box with an Ok button alone, and both question forms go
 * through AskBox. AskBox maps the AnswerSet to buttons, picks the default and escape buttons, and
 * maps the button pressed back to an Answer. Each box is held by a unique_ptr, so it is deleted
 * when exec returns.
 */
#include "console/widgets/MessageBoxNotifier.h"

#include "console/widgets/ConsoleText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace kestrova {

namespace {

QMessageBox::Icon IconOf(NoticeKind kind) {
    switch (kind) {
    case NoticeKind::Error:
        return QMessageBox::Critical;
    case NoticeKind::Warning:
        return QMessageBox::Warning;
    case NoticeKind::Information:
        return QMessageBox::Information;
    case NoticeKind::Question:
        return QMessageBox::Question;
    }
    // Fallback for a value outside the enumerators.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ButtonOf(Answer answer) {
    switch (answer) {
    case Answer::Ok:
        return QMessageBox::Ok;
    case Answer::Yes:
        return QMessageBox::Yes;
    case Answer::No:
        return QMessageBox::No;
    case Answer::Cancel:
        return QMessageBox::Cancel;
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButtons ButtonsOf(AnswerSet answers) {
    switch (answers) {
    case AnswerSet::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case AnswerSet::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case AnswerSet::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    }
    // An unknown set offers Ok alone.
    return QMessageBox::Ok;
}

Answer FirstOf(AnswerSet answers) {
    // The default used when the preferred answer is not offered: Ok for OkCancel, Yes for YesNo
    // and YesNoCancel.
    return answers == AnswerSet::OkCancel ? Answer::Ok : Answer::Yes;
}

QMessageBox* MakeBox(NoticeKind kind, std::string_view text) {
    // If no window is active the parent is null and the box is a top-level window.
    auto* box = new QMessageBox(QApplication::activeWindow());
    // Deletion on close stays off because the caller's unique_ptr owns and deletes the box.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setIcon(IconOf(kind));
    box->setWindowTitle(FromLatin1(NoticeCaption(kind)));
    box->setText(FromLatin1(text));
    // Application-modal: input to every other window of the console is blocked until the box is
    // answered.
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

} // namespace

void MessageBoxNotifier::Message(NoticeKind kind, std::string_view text) {
    std::unique_ptr<QMessageBox> box(MakeBox(kind, text));
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
}

Answer MessageBoxNotifier::Ask(NoticeKind kind, std::string_view text, AnswerSet answers,
                               Answer preferred) {
    return AskBox(kind, text, {}, answers, preferred);
}

Answer MessageBoxNotifier::AskWithDetail(NoticeKind kind, std::string_view text,
                                         std::string_view detail, AnswerSet answers,
                                         Answer preferred) {
    return AskBox(kind, text, detail, answers, preferred);
}

Answer MessageBoxNotifier::AskBox(NoticeKind kind, std::string_view text, std::string_view detail,
                                  AnswerSet answers, Answer preferred) {
    std::unique_ptr<QMessageBox> box(MakeBox(kind, text));
    // An empty detail leaves the informative text unset, so Ask shows the main text only.
    if (!detail.empty())
        box->setInformativeText(
            QString::fromLatin1(detail.data(), static_cast<qsizetype>(detail.size())));
    box->setStandardButtons(ButtonsOf(answers));
    // For example, OkCancel with a preferred Yes: if Offers reports Yes as not in the set, Ok
    // becomes the default.
    box->setDefaultButton(ButtonOf(Offers(answers, preferred) ? preferred : FirstOf(answers)));
    // Escape and closing the box press the button of DismissAnswer.
    box->setEscapeButton(ButtonOf(DismissAnswer(answers)));
    switch (box->exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        // Any other result reads as the dismiss answer of the set.
        return DismissAnswer(answers);
    }
}

} // namespace kestrova
