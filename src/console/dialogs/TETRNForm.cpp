#include "console/dialogs/TETRNForm.h"

#include "console/main/ConsoleText.h"
#include "console/main/GroupGrid.h"
#include "console/main/Widgets.h"
#include "policy/schedule/ScheduleBlock.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

namespace {

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

TETRNForm::TETRNForm(Notifier& notifier, QWidget* parent) : QDialog(parent), notifier_(notifier) {
    setObjectName(QStringLiteral("TETRNForm"));
    setWindowTitle(tr("ETRN/ATRN"));
    auto* layout = new QVBoxLayout(this);
    auto* listLabel = new QLabel(tr("&ETRN/ATRN List:"), this);
    layout->addWidget(listLabel);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ETRNList"));
    list_->setHeaderLabels({tr("Hostname"), tr("Parameters"), tr("ATRN")});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    list_->setMinimumSize(480, 180);
    listLabel->setBuddy(list_);
    layout->addWidget(list_);

    auto* form = new QFormLayout;
    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("HostnameEdit"));
    host_->setMaxLength(static_cast<int>(EtrnHostCapacity));
    host_->setValidator(Latin1Validator(host_));
    params_ = new QLineEdit(this);
    params_->setObjectName(QStringLiteral("ParamEdit"));
    params_->setMaxLength(63); // 62 of them are kept
    params_->setValidator(Latin1Validator(params_));
    atrn_ = new QCheckBox(tr("&ATRN"), this);
    atrn_->setObjectName(QStringLiteral("ATRNBox"));
    form->addRow(tr("&Hostname:"), host_);
    form->addRow(tr("&Parameters:"), params_);
    form->addRow(QString(), atrn_);
    layout->addLayout(form);

    auto* line = new QHBoxLayout;
    add_ = NamedButton(tr("&Add"), "AddButton", this);
    edit_ = NamedButton(tr("&Edit"), "EditButton", this);
    delete_ = NamedButton(tr("&Delete"), "DeleteButton", this);
    schedule_ = NamedButton(tr("&Schedule..."), "ScheduleButton", this);
    for (QPushButton* b : {add_, edit_, delete_, schedule_})
        line->addWidget(b);
    line->addStretch(1);
    layout->addLayout(line);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, &TETRNForm::AddClick);
    connect(edit_, &QPushButton::clicked, this, &TETRNForm::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TETRNForm::DeleteClick);
    connect(schedule_, &QPushButton::clicked, this, [this] {
        if (scheduleClick_)
            scheduleClick_();
    });
    // Selecting a row (by mouse or keys) shows it while browsing.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
        if (state_ == State::Browse)
            ShowEntry(list_->currentIndex().row());
    });
    connect(list_, &QTreeWidget::itemClicked, this, [this] {
        // A click while editing abandons the edit.
        SetState(State::Browse);
        ShowEntry(list_->currentIndex().row());
    });
}

void TETRNForm::SetEntries(const std::vector<TETRNEntry>& entries) {
    entries_ = entries;
    if (entries_.size() > static_cast<std::size_t>(EtrnMaxEntries))
        entries_.clear();
    SetState(State::Browse);
    Fill(0);
    list_->setFocus();
}

void TETRNForm::Fill(int select) {
    list_->clear();
    for (const TETRNEntry& e : entries_) {
        auto* item = new QTreeWidgetItem({FromLatin1(e.Hostname()), FromLatin1(e.Parameters()),
                                          e.ATRN() ? QStringLiteral("Y") : QStringLiteral("N")});
        list_->addTopLevelItem(item);
    }
    const int count = static_cast<int>(entries_.size());
    if (count > 0)
        list_->setCurrentItem(list_->topLevelItem(std::clamp(select, 0, count - 1)));
    ShowEntry(count > 0 ? std::clamp(select, 0, count - 1) : -1);
    SetState(state_);
}

void TETRNForm::ShowEntry(int row) {
    if (row < 0 || row >= static_cast<int>(entries_.size())) {
        host_->clear();
        params_->clear();
        atrn_->setChecked(false);
        return;
    }
    const TETRNEntry& e = entries_[static_cast<std::size_t>(row)];
    host_->setText(FromLatin1(e.Hostname()));
    params_->setText(FromLatin1(e.Parameters()));
    atrn_->setChecked(e.ATRN());
}

void TETRNForm::SetState(State state) {
    state_ = state;
    const bool browsing = state == State::Browse;
    const bool any = !entries_.empty();
    host_->setEnabled(!browsing);
    params_->setEnabled(!browsing);
    atrn_->setEnabled(!browsing);
    add_->setEnabled(browsing || state == State::Adding);
    edit_->setEnabled(browsing ? any : state == State::Changing);
    delete_->setEnabled(browsing && any);
    schedule_->setEnabled(browsing && any);
}

TETRNEntry TETRNForm::FromEdits() const {
    TETRNEntry e;
    e.SetHostname(ToLatin1(host_->text()).value_or(std::string()));
    e.SetParameters(ToLatin1(params_->text()).value_or(std::string()));
    e.SetATRN(atrn_->isChecked());
    return e;
}

void TETRNForm::Commit() {
    if (state_ == State::Adding) {
        // An empty field adds nothing.
        if (!host_->text().isEmpty() && !params_->text().isEmpty())
            entries_.push_back(FromEdits());
        state_ = State::Browse;
        Fill(static_cast<int>(entries_.size()) - 1);
    } else if (state_ == State::Changing) {
        const int row = list_->currentIndex().row();
        if (row >= 0 && row < static_cast<int>(entries_.size()))
            entries_[static_cast<std::size_t>(row)] = FromEdits();
        state_ = State::Browse;
        Fill(row);
    }
}

void TETRNForm::AddClick() {
    if (state_ == State::Adding) {
        Commit();
        return;
    }
    if (entries_.size() >= static_cast<std::size_t>(EtrnMaxEntries)) {
        notifier_.Message(NoticeKind::Error, ScheduleFullMessage);
        return;
    }
    host_->clear();
    params_->clear();
    atrn_->setChecked(false);
    SetState(State::Adding);
    host_->setFocus();
}

void TETRNForm::EditClick() {
    if (state_ == State::Changing) {
        Commit();
        return;
    }
    if (list_->currentIndex().row() < 0)
        return;
    SetState(State::Changing);
    host_->setFocus();
    host_->selectAll();
}

void TETRNForm::DeleteClick() {
    const int row = list_->currentIndex().row();
    if (state_ != State::Browse || row < 0 || row >= static_cast<int>(entries_.size()))
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      Answer::No) != Answer::Yes)
        return;
    entries_.erase(entries_.begin() + row);
    Fill(row);
}

void TETRNForm::done(int result) {
    if (result == QDialog::Accepted)
        Commit();
    QDialog::done(result);
}

} // namespace kestrova
