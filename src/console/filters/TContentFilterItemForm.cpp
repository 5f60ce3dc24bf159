/*
 * Edits one content filter in a modal dialog: a check list of condition kinds, a check list of
 * actions, a clickable HTML description and a title. Ticking a condition appends a
 * TContentCondition to data_.conditions, and ticking an action sets flags in record_ or
 * data_.actions. Every change ends in Render, which rebuilds the description from Describe and
 * re-ticks both lists under updating_ so the change handlers do not fire again. Clicking a
 * description link, coded "link:line:span", opens the sub-dialog for that condition or action
 * through runDialog. Open or OpenConditionsOnly loads the data from the store first; accept writes
 * it back and reject deletes a conditions file reserved for a new filter.
 */
#include "console/filters/TContentFilterItemForm.h"

#include "console/filters/TContentActionForm.h"
#include "console/filters/TContentBool.h"
#include "console/filters/TContentEditHeader.h"
#include "console/filters/TContentExecutableForm.h"
#include "console/filters/TContentForm.h"
#include "console/filters/TContentHeader.h"
#include "console/filters/TContentMessageForm.h"
#include "console/filters/TContentPathsForm.h"
#include "console/filters/TContentSize.h"
#include "console/filters/TContentSpamGenuineForm.h"
#include "console/filters/TRFC822ViolationForm.h"
#include "console/filters/TSenderRecipientForm.h"
#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "support/Notifier.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrova {

using namespace kestrova::policy;

namespace {

// Builds a list that allows only one selected row, so the current row is never ambiguous.
QListWidget* CheckList(const QString& name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// The item is owned by the list through its constructor and starts unchecked; Render sets its real
// state afterwards.
void AddCheckItem(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
}

QString LineHtml(const ContentLine& line, int index) {
    QString html;
    std::size_t at = 0;
    int span = 0;
    for (const ContentLink& link : line.links) {
        html += FromLatin1(std::string_view(line.text).substr(at, link.start - at)).toHtmlEscaped();
        html += QStringLiteral("<a href=\"link:%1:%2\">").arg(index).arg(span++);
        html +=
            FromLatin1(std::string_view(line.text).substr(link.start, link.length)).toHtmlEscaped();
        html += QStringLiteral("</a>");
        at = link.start + link.length;
    }
    html += FromLatin1(std::string_view(line.text).substr(at)).toHtmlEscaped();
    return QStringLiteral("<p style=\"margin:0; white-space:pre\">") + html +
           QStringLiteral("</p>");
}

// Reads the keyboard state at the moment of the call, not the state stored in any event.
bool CtrlHeld() {
    return QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
}

} // namespace

// Rows are added in the order of kConditionRowCount and ActionRows, and the handlers work by row
// number, so the list order must match ConditionRowOf and the Action row constants.
TContentFilterItemForm::TContentFilterItemForm(ContentFilterStore& store, Notifier& notifier,
                                               QWidget* parent)
    : QDialog(parent), store_(store), notifier_(notifier) {
    setObjectName(QStringLiteral("ContentFilterItemForm"));
    setWindowTitle(tr("Filter"));

    conditionList_ = CheckList(QStringLiteral("ConditionList"), this);
    for (std::size_t row = 0; row < kConditionRowCount; ++row)
        AddCheckItem(conditionList_, FromLatin1(ConditionRowText(row)));
    actionList_ = CheckList(QStringLiteral("ActionList"), this);
    for (const ContentActionRow& row : ActionRows())
        AddCheckItem(actionList_, FromLatin1(row.checkListText));
    description_ = new QTextBrowser(this);
    description_->setObjectName(QStringLiteral("DescriptionEdit"));
    // Turning off link following keeps the browser from navigating away and replacing the text;
    // anchorClicked is still emitted.
    description_->setOpenLinks(false);
    description_->setOpenExternalLinks(false);
    description_->setLineWrapMode(QTextEdit::NoWrap);
    description_->setTextInteractionFlags(Qt::TextBrowserInteraction |
                                          Qt::TextSelectableByKeyboard);
    titleEdit_ = new QLineEdit(this);
    titleEdit_->setObjectName(QStringLiteral("TitleEdit"));
    // The title is limited to 63 characters in the edit box.
    titleEdit_->setMaxLength(63);

    // Wraps a widget in a captioned group box so each step of the form gets its own frame.
    const auto panel = [this](const QString& name, const QString& caption, QWidget* content) {
        auto* box = new QGroupBox(caption, this);
        box->setObjectName(name);
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(content);
        return box;
    };
    auto* conditionPanel =
        panel(QStringLiteral("ConditionPanel"), tr("1. Select the conditions"), conditionList_);
    actionPanel_ = panel(QStringLiteral("ActionPanel"), tr("2. Select the actions"), actionList_);
    auto* descriptionBox = new QWidget(this);
    auto* descriptionLayout = new QVBoxLayout(descriptionBox);
    descriptionLayout->setContentsMargins(0, 0, 0, 0);
    descriptionLayout->addWidget(description_);
    auto* buttonRow = new QHBoxLayout;
    // Each button goes into the row under the description, in the order it is created.
    const auto button = [this, buttonRow](const QString& name, const QString& text,
                                          const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setToolTip(tip);
        buttonRow->addWidget(b);
        return b;
    };
    upButton_ = button(QStringLiteral("CondUpButton"), tr("Up"), tr("Moves the condition up"));
    downButton_ =
        button(QStringLiteral("CondDownButton"), tr("Down"), tr("Moves the condition down"));
    deleteButton_ =
        button(QStringLiteral("CondDeleteButton"), tr("Delete"), tr("Removes the condition"));
    openBracketButton_ = button(QStringLiteral("OpenBracketButton"), QStringLiteral("("),
                                tr("Adds an opening bracket (Ctrl: removes one)"));
    closeBracketButton_ = button(QStringLiteral("CloseBracketButton"), QStringLiteral(")"),
                                 tr("Adds a closing bracket (Ctrl: removes one)"));
    notButton_ =
        button(QStringLiteral("NotButton"), QStringLiteral("NOT"), tr("Negates the condition"));
    buttonRow->addStretch();
    descriptionLayout->addLayout(buttonRow);
    auto* descriptionPanel =
        panel(QStringLiteral("DescriptionPanel"),
              tr("3. Edit the description (click the underlined values)"), descriptionBox);
    titlePanel_ = panel(QStringLiteral("TitlePanel"), tr("4. Name the filter"), titleEdit_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    // accepted goes to the overridden accept, which checks the title and saves before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &TContentFilterItemForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // Stretch factors 2, 2 and 3 give the description the most height when the dialog grows.
    layout->addWidget(conditionPanel, 2);
    layout->addWidget(actionPanel_, 2);
    layout->addWidget(descriptionPanel, 3);
    layout->addWidget(titlePanel_);
    layout->addWidget(buttons);
    resize(560, 720);

    connect(conditionList_, &QListWidget::itemChanged, this,
            &TContentFilterItemForm::ConditionItemChanged);
    connect(conditionList_, &QListWidget::itemDoubleClicked, this,
            &TContentFilterItemForm::ConditionItemDoubleClicked);
    connect(actionList_, &QListWidget::itemChanged, this,
            &TContentFilterItemForm::ActionItemChanged);
    // A link is followed once the click that hit it is over, so the text
    // is not rebuilt under the mouse while a dialog opens.
    connect(description_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        QTimer::singleShot(0, this, [this, url] { LinkActivated(url); });
    });
    // Moving the caret to another line enables or disables the condition buttons for that line.
    connect(description_, &QTextBrowser::cursorPositionChanged, this,
            &TContentFilterItemForm::UpdateDescriptionButtons);
    // textEdited fires only on user edits, so setText in Load does not write the title back into
    // record_.
    connect(titleEdit_, &QLineEdit::textEdited, this,
            [this](const QString& text) { record_.SetTitle(Latin1Text(text)); });
    connect(upButton_, &QPushButton::clicked, this, [this] { MoveCondition(-1); });
    connect(downButton_, &QPushButton::clicked, this, [this] { MoveCondition(1); });
    connect(deleteButton_, &QPushButton::clicked, this, &TContentFilterItemForm::DeleteCondition);
    connect(openBracketButton_, &QPushButton::clicked, this, [this] { Bracket(true); });
    connect(closeBracketButton_, &QPushButton::clicked, this, [this] { Bracket(false); });
    connect(notButton_, &QPushButton::clicked, this, &TContentFilterItemForm::ToggleNot);
}

// Resets the conditions-only mode and shows the action and title panels again in case an earlier
// OpenConditionsOnly hid them.
bool TContentFilterItemForm::Open(const TContentFilterRecord& record) {
    record_ = record;
    conditionsOnly_ = false;
    conditionsName_.clear();
    actionPanel_->show();
    titlePanel_->show();
    setWindowTitle(tr("Filter"));
    return Load();
}

// A conditions file has no actions or title, so a default record is used and those panels are
// hidden.
bool TContentFilterItemForm::OpenConditionsOnly(const std::string& conditionsFile) {
    record_ = TContentFilterRecord();
    conditionsOnly_ = true;
    conditionsName_ = conditionsFile;
    actionPanel_->hide();
    titlePanel_->hide();
    return Load();
}

// Returns false after reporting the store's error; the caller should then not show the dialog.
bool TContentFilterItemForm::Load() {
    defaultAnd_ = true;
    if (conditionsOnly_) {
        auto conditions = store_.ReadConditions(conditionsName_);
        if (!conditions) {
            notifier_.Message(NoticeKind::Error, conditions.message());
            return false;
        }
        data_ = ContentFilterData();
        data_.conditions = std::move(*conditions);
    } else {
        // Whether the record had a conditions file is read before OpenFilter, because a name
        // present only after the call is taken as generated and remembered for reject to delete.
        const bool named = !record_.ConditionsFile().empty();
        auto opened = store_.OpenFilter(record_);
        // generatedName_ is set before the failure check, so it is kept even when opening fails.
        generatedName_ = named ? std::string() : record_.ConditionsFile();
        if (!opened) {
            notifier_.Message(NoticeKind::Error, opened.message());
            return false;
        }
        data_ = std::move(*opened);
    }
    // New conditions use the connective of the last existing one; with no conditions it stays AND.
    if (!data_.conditions.empty())
        defaultAnd_ = data_.conditions.back().And();
    titleEdit_->setText(FromLatin1(record_.Title()));
    conditionList_->setCurrentRow(0);
    actionList_->setCurrentRow(0);
    conditionList_->setFocus();
    Render();
    SetCaretLine(0);
    return true;
}

// The caret line is saved first because setHtml moves the cursor to the start; it is restored at
// the end.
void TContentFilterItemForm::Render() {
    const int caret = CaretLine();
    rendered_ = Describe(record_, data_.actions, data_.conditions, conditionsOnly_);
    QString html;
    for (std::size_t i = 0; i < rendered_.lines.size(); ++i)
        html += LineHtml(rendered_.lines[i], static_cast<int>(i));
    // updating_ stops setCheckState from reaching ConditionItemChanged and ActionItemChanged,
    // which would add or remove conditions and actions again.
    updating_ = true;
    description_->setHtml(html);
    for (int row = 0; row < conditionList_->count(); ++row)
        conditionList_->item(row)->setCheckState(
            rendered_.conditionTicked[static_cast<std::size_t>(row)] ? Qt::Checked : Qt::Unchecked);
    for (int row = 0; row < actionList_->count(); ++row)
        actionList_->item(row)->setCheckState(
            rendered_.actionTicked[static_cast<std::size_t>(row)] ? Qt::Checked : Qt::Unchecked);
    updating_ = false;
    SetCaretLine(caret);
}

// The block number is the rendered line index, since LineHtml makes one block per line.
int TContentFilterItemForm::CaretLine() const {
    return description_->textCursor().blockNumber();
}

// The first data_.conditions.size() lines describe conditions and the rest describe actions, so a
// line past the conditions yields -1.
int TContentFilterItemForm::CaretCondition() const {
    const int line = CaretLine();
    return line >= 0 && static_cast<std::size_t>(line) < data_.conditions.size() ? line : -1;
}

// A negative line is raised to 0 and a line past the end falls back to the first block; e.g. after
// deleting the only condition, -1 becomes 0.
void TContentFilterItemForm::SetCaretLine(int line) {
    const QTextBlock block = description_->document()->findBlockByNumber(std::max(0, line));
    QTextCursor cursor(block.isValid() ? block : description_->document()->firstBlock());
    description_->setTextCursor(cursor);
    UpdateDescriptionButtons();
}

// Up needs a condition above, Down one below; the other buttons only need the caret on some
// condition.
void TContentFilterItemForm::UpdateDescriptionButtons() {
    const int condition = CaretCondition();
    const bool on = condition >= 0;
    upButton_->setEnabled(on && condition > 0);
    downButton_->setEnabled(on &&
                            static_cast<std::size_t>(condition) + 1 < data_.conditions.size());
    for (QPushButton* b : {deleteButton_, openBracketButton_, closeBracketButton_, notButton_})
        b->setEnabled(on);
}

// With Ctrl held, the new condition goes before the one under the caret; otherwise, or with no
// condition under the caret, it is appended.
void TContentFilterItemForm::AddCondition(int row) {
    TContentCondition condition = NewCondition(static_cast<std::size_t>(row), defaultAnd_);
    const int caret = CaretCondition();
    if (CtrlHeld() && !data_.conditions.empty() && caret >= 0)
        data_.conditions.insert(data_.conditions.begin() + caret, condition);
    else
        data_.conditions.push_back(condition);
    Render();
}

// Unchecking a kind removes every condition of that kind, not only one.
void TContentFilterItemForm::ConditionItemChanged(QListWidgetItem* item) {
    if (updating_)
        return;
    const int row = conditionList_->row(item);
    if (item->checkState() == Qt::Checked) {
        AddCondition(row);
        return;
    }
    std::erase_if(data_.conditions,
                  [row](const TContentCondition& c) { return ConditionRowOf(c) == row; });
    Render();
}

void TContentFilterItemForm::ConditionItemDoubleClicked(QListWidgetItem* item) {
    // A second condition of the same kind.
    if (item->checkState() == Qt::Checked)
        AddCondition(conditionList_->row(item));
}

// blockFlag sets a flag in the action data and, when turning it on, marks the record as having
// action data; turning it off leaves that mark set.
void TContentFilterItemForm::ActionItemChanged(QListWidgetItem* item) {
    if (updating_)
        return;
    const bool on = item->checkState() == Qt::Checked;
    TContentActionData& a = data_.actions;
    TContentFilterRecord& r = record_;
    const int row = actionList_->row(item);
    const auto blockFlag = [&](void (TContentActionData::*set)(bool)) {
        (a.*set)(on);
        if (on)
            r.SetHasActionData(true);
    };
    switch (row) {
    // Checking sets only reject; unchecking clears reject, accept and delete together, since one
    // row covers all three.
    case ActionRejectAcceptDelete:
        if (on) {
            r.SetReject(true);
        } else {
            r.SetReject(false);
            r.SetAccept(false);
            r.SetDeleteMessage(false);
        }
        break;
    case ActionStop:
        // The Stop row is stored inverted, as the record's continue flag.
        r.SetContinue(!on);
        break;
    case ActionForward:
        // ";" marks forwarding as on with no address yet; EditAction shows it as an empty field
        // and writes ";" back for an empty entry.
        r.SetForward(on ? ";" : "");
        break;
    case ActionCopy:
        blockFlag(&TContentActionData::SetCopy);
        break;
    case ActionRespond:
        blockFlag(&TContentActionData::SetRespond);
        break;
    case ActionSend:
        blockFlag(&TContentActionData::SetSend);
        break;
    case ActionExecute:
        r.SetExecute(on);
        break;
    case ActionEditHeader:
        blockFlag(&TContentActionData::SetHeader);
        break;
    case ActionHeaderFooter:
        blockFlag(&TContentActionData::SetHeaderFooter);
        break;
    case ActionStripAll:
        r.SetStripAll(on);
        break;
    case ActionExtract:
        blockFlag(&TContentActionData::SetExtract);
        break;
    case ActionAppend:
        blockFlag(&TContentActionData::SetAppend);
        break;
    case ActionSmtpResponse:
        r.SetSmtpResponseAction(on);
        break;
    case ActionFixRfc822:
        r.SetFixRfc822(on);
        break;
    // Checking keeps an existing spam or genuine choice and picks spam only when neither is set.
    case ActionSpamGenuine:
        if (!on) {
            r.SetMarkSpam(false);
            r.SetMarkGenuine(false);
        } else if (!r.MarkSpam() && !r.MarkGenuine()) {
            r.SetMarkSpam(true);
        }
        break;
    default:
        break;
    }
    // Render re-derives every tick from the data, so a row whose state depends on other fields is
    // corrected here.
    Render();
}

// Builds the same URL as LineHtml and handles it at once, without the deferral used for real
// clicks.
void TContentFilterItemForm::ClickLink(int line, int span) {
    LinkActivated(QUrl(QStringLiteral("link:%1:%2").arg(line).arg(span)));
}

// "link:3:0" splits into "link", "3" and "0"; any other shape or a line outside the rendered lines
// is ignored.
void TContentFilterItemForm::LinkActivated(const QUrl& url) {
    const QStringList parts = url.toString().split(QLatin1Char(':'));
    if (parts.size() != 3 || parts[0] != QLatin1String("link"))
        return;
    const int line = parts[1].toInt();
    const int span = parts[2].toInt();
    if (line < 0 || static_cast<std::size_t>(line) >= rendered_.lines.size())
        return;
    SetCaretLine(line);
    if (static_cast<std::size_t>(line) < data_.conditions.size()) {
        EditCondition(static_cast<std::size_t>(line), span);
    } else {
        // Every action row rendered on this line gets its dialog, one after another.
        for (std::size_t row = 0; row < kActionRowCount; ++row)
            if (rendered_.actionLine[row] == line)
                EditAction(static_cast<int>(row));
    }
    // Render picks up whatever the dialog changed, and the caret is set again because setHtml
    // reset it.
    Render();
    SetCaretLine(line);
    description_->setFocus();
}

// Expects index to be a condition line. Span 0 of any condition but the first is its AND/OR link;
// the first has no connective, so its span 0 is its value.
void TContentFilterItemForm::EditCondition(std::size_t index, int span) {
    TContentCondition& c = data_.conditions[index];
    const ContentLine& line = rendered_.lines[index];
    if (index > 0 && span == 0 && !line.links.empty()) {
        TContentBool dialog(this);
        dialog.SetAnd(c.And());
        if (runDialog(dialog) == QDialog::Accepted) {
            c.SetAnd(dialog.And());
            // The chosen connective also becomes the default for conditions added later.
            defaultAnd_ = dialog.And();
        }
        return;
    }
    switch (static_cast<ContentExpression>(c.Expression())) {
    case ContentExpression::String: {
        TContentHeader dialog(this);
        dialog.Fill(c);
        if (runDialog(dialog) == QDialog::Accepted)
            dialog.Store(c);
        break;
    }
    case ContentExpression::Size: {
        TContentSize dialog(this);
        dialog.Fill(c);
        if (runDialog(dialog) == QDialog::Accepted) {
            // Store reports a problem as text, which is shown after the dialog has closed.
            if (const auto problem = dialog.Store(c))
                notifier_.Message(NoticeKind::Error, *problem);
        }
        break;
    }
    case ContentExpression::Execution: {
        TContentExecutableForm dialog(this);
        // The two false arguments leave out the use-as-condition choice that the action form
        // offers.
        dialog.Fill(c.Contain(), c.MessageSize(), false, false);
        if (runDialog(dialog) == QDialog::Accepted) {
            c.SetContain(dialog.Program());
            c.SetMessageSize(dialog.CallType());
        }
        break;
    }
    case ContentExpression::Rbl: {
        TContentForm dialog(this);
        dialog.SetUp(tr("RBL Server"), tr("&Server:"), c.DummyString());
        if (runDialog(dialog) == QDialog::Accepted)
            c.SetDummyString(dialog.Text());
        break;
    }
    case ContentExpression::LocalRemote: {
        TSenderRecipientForm dialog(this);
        dialog.Fill(c.MessageSize());
        if (runDialog(dialog) == QDialog::Accepted)
            c.SetMessageSize(dialog.Bits());
        break;
    }
    case ContentExpression::Rfc822: {
        TRFC822ViolationForm dialog(this);
        dialog.Fill(c.Options());
        if (runDialog(dialog) == QDialog::Accepted)
            c.SetOptions(dialog.Options(c.Options()));
        break;
    }
    case ContentExpression::AllMessages:
        break;
    }
}

// Depending on the row, the result goes into record_, data_.actions or data_.headerText.
void TContentFilterItemForm::EditAction(int row) {
    TContentFilterRecord& r = record_;
    switch (row) {
    case ActionRejectAcceptDelete: {
        TContentActionForm dialog(this);
        dialog.Fill(r);
        if (runDialog(dialog) == QDialog::Accepted)
            dialog.Store(r);
        break;
    }
    case ActionForward: {
        TContentForm dialog(this);
        dialog.SetUp(tr("Email Address"), tr("&Email Address:"),
                     r.Forward() == ";" ? std::string() : r.Forward());
        if (runDialog(dialog) == QDialog::Accepted)
            r.SetForward(dialog.Text().empty() ? ";" : dialog.Text());
        break;
    }
    case ActionCopy: {
        TContentForm dialog(this);
        dialog.SetUp(tr("Email Address"), tr("&Email Address:"), data_.actions.CopyTo());
        if (runDialog(dialog) == QDialog::Accepted)
            data_.actions.SetCopyTo(dialog.Text());
        break;
    }
    case ActionExecute: {
        TContentExecutableForm dialog(this);
        dialog.Fill(r.ExecuteProgram(), r.ExternalFilterType(), true, r.ExternalCondition());
        if (runDialog(dialog) == QDialog::Accepted) {
            r.SetExecuteProgram(dialog.Program());
            r.SetExternalFilterType(static_cast<uint8_t>(dialog.CallType()));
            r.SetExternalCondition(dialog.UseAsCondition());
        }
        break;
    }
    case ActionRespond:
    case ActionSend: {
        TContentMessageForm dialog(this);
        dialog.Fill(data_.actions, row == ActionSend);
        if (runDialog(dialog) == QDialog::Accepted)
            dialog.Store(data_.actions);
        break;
    }
    case ActionEditHeader: {
        TContentEditHeader dialog(notifier_, this);
        dialog.SetText(data_.headerText);
        if (runDialog(dialog) == QDialog::Accepted)
            data_.headerText = dialog.Text();
        break;
    }
    case ActionHeaderFooter:
    case ActionAppend:
    case ActionExtract: {
        // One paths dialog serves three rows; the kind picks which part of the action data it
        // fills.
        TContentPathsForm dialog(row == ActionHeaderFooter ? TContentPathsForm::Kind::HeaderFooter
                                 : row == ActionAppend     ? TContentPathsForm::Kind::AppendText
                                                           : TContentPathsForm::Kind::Extract,
                                 this);
        dialog.Fill(data_.actions);
        if (runDialog(dialog) == QDialog::Accepted)
            dialog.Store(data_.actions);
        break;
    }
    case ActionSmtpResponse: {
        TContentForm dialog(this);
        dialog.SetUp(tr("SMTP Response"), tr("&Message:"), r.SmtpResponse());
        if (runDialog(dialog) == QDialog::Accepted)
            r.SetSmtpResponse(dialog.Text());
        break;
    }
    case ActionSpamGenuine: {
        TContentSpamGenuineForm dialog(this);
        dialog.Fill(r);
        if (runDialog(dialog) == QDialog::Accepted)
            dialog.Store(r);
        break;
    }
    default:
        break;
    }
}

// Swaps the caret condition with its neighbour and keeps the caret on it at the same column where
// possible. Block length counts the block separator, so a 10-character target line gives a limit
// of 10: column 15 lands at the line end.
void TContentFilterItemForm::MoveCondition(int direction) {
    const int index = CaretCondition();
    const int other = index + direction;
    if (index < 0 || other < 0 || static_cast<std::size_t>(other) >= data_.conditions.size())
        return;
    const int column = description_->textCursor().positionInBlock();
    std::swap(data_.conditions[static_cast<std::size_t>(index)],
              data_.conditions[static_cast<std::size_t>(other)]);
    Render();
    SetCaretLine(other);
    QTextCursor cursor = description_->textCursor();
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                        std::min(column, cursor.block().length() - 1));
    description_->setTextCursor(cursor);
}

// The caret stays at the same index, or moves to the new last condition; with none left, -1 falls
// back to the first block.
void TContentFilterItemForm::DeleteCondition() {
    const int index = CaretCondition();
    if (index < 0)
        return;
    data_.conditions.erase(data_.conditions.begin() + index);
    Render();
    SetCaretLine(std::min(index, static_cast<int>(data_.conditions.size()) - 1));
}

void TContentFilterItemForm::Bracket(bool opening) {
    const int index = CaretCondition();
    if (index < 0)
        return;
    TContentCondition& c = data_.conditions[static_cast<std::size_t>(index)];
    // Ctrl or Alt removes a bracket, unlike CtrlHeld, which checks only Ctrl.
    const bool remove =
        QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier);
    uint16_t count = opening ? c.BracketsLeft() : c.BracketsRight();
    if (remove)
        count = count > 0 ? static_cast<uint16_t>(count - 1) : 0;
    else if (count < 0xFFFF)
        ++count;
    opening ? c.SetBracketsLeft(count) : c.SetBracketsRight(count);
    Render();
    SetCaretLine(index);
}

void TContentFilterItemForm::ToggleNot() {
    const int index = CaretCondition();
    if (index < 0)
        return;
    TContentCondition& c = data_.conditions[static_cast<std::size_t>(index)];
    c.SetLogicalNot(!c.LogicalNot());
    Render();
    SetCaretLine(index);
}

// The result of deleting the file is ignored; the dialog closes either way.
void TContentFilterItemForm::reject() {
    // The empty file that reserved the name goes again; a name the filter
    // had already is never touched.
    if (!generatedName_.empty()) {
        (void)store_.DeleteOwnFile(generatedName_);
        generatedName_.clear();
    }
    QDialog::reject();
}

// On a failed save the dialog stays open and generatedName_ is kept, so a later cancel still
// deletes the reserved file.
void TContentFilterItemForm::accept() {
    // The name goes to a Latin-1 file: a character it cannot hold is refused.
    if (!conditionsOnly_ && !CheckLatin1Fields({titleEdit_}, &notifier_))
        return;
    const Status saved = conditionsOnly_ ? store_.WriteConditions(conditionsName_, data_.conditions)
                                         : store_.SaveFilterFiles(record_, data_);
    if (!saved) {
        notifier_.Message(NoticeKind::Error, saved.message());
        return;
    }
    // Clearing the generated name keeps the saved file from being deleted later.
    generatedName_.clear();
    QDialog::accept();
}

} // namespace kestrova
