#include "console/filters/TContentEditHeader.h"

#include "console/main/ConsoleText.h"
#include "policy/content/ContentHeaderEdits.h"
#include "support/Notifier.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrova {

using policy::ContentHeaderEdits;

TContentEditHeader::TContentEditHeader(Notifier& notifier, QWidget* parent)
    : TContentDialog(QStringLiteral("ContentEditHeader"), tr("Headers"), parent),
      notifier_(notifier) {
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("HeaderList"));
    list_->setHeaderLabels({tr("Action"), tr("Header")});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);
    auto* listLabel = new QLabel(tr("Header Action &List:"), this);
    listLabel->setBuddy(list_);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("HeaderEdit"));
    edit_->setMaxLength(255);
    auto* editLabel = new QLabel(tr("&Header:"), this);
    editLabel->setBuddy(edit_);
    addChange_ = new QRadioButton(tr("Add/Change"), this);
    addChange_->setObjectName(QStringLiteral("AddChangeRadio"));
    remove_ = new QRadioButton(tr("Remove"), this);
    remove_->setObjectName(QStringLiteral("RemoveRadio"));
    add_ = new QPushButton(tr("&Add"), this);
    add_->setObjectName(QStringLiteral("AddButton"));
    editButton_ = new QPushButton(tr("&Edit"), this);
    editButton_->setObjectName(QStringLiteral("EditButton"));
    delete_ = new QPushButton(tr("&Delete"), this);
    delete_->setObjectName(QStringLiteral("DeleteButton"));
    for (QPushButton* b : {add_, editButton_, delete_})
        b->setAutoDefault(false);
    auto* radios = new QHBoxLayout;
    radios->addWidget(addChange_);
    radios->addWidget(remove_);
    radios->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(editButton_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    int at = 0;
    Body()->insertWidget(at++, listLabel);
    Body()->insertWidget(at++, list_);
    Body()->insertWidget(at++, editLabel);
    Body()->insertWidget(at++, edit_);
    Body()->insertLayout(at++, radios);
    Body()->insertLayout(at, buttons);
    connect(add_, &QPushButton::clicked, this, &TContentEditHeader::AddClick);
    connect(editButton_, &QPushButton::clicked, this, &TContentEditHeader::EditClick);
    connect(delete_, &QPushButton::clicked, this, &TContentEditHeader::DeleteClick);
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        SetMode(Mode::Browsing);
        ShowRow(list_->indexOfTopLevelItem(item));
    });
    // Moving through the rows while browsing shows each one.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item && mode_ == Mode::Browsing)
            ShowRow(list_->indexOfTopLevelItem(item));
    });
    addChange_->setChecked(true);
    resize(480, 360);
}

void TContentEditHeader::SetText(const std::string& text) {
    text_ = ContentHeaderEdits::Shown(text);
    Rebuild(0);
    SetMode(Mode::Browsing);
}

void TContentEditHeader::Rebuild(int select) {
    list_->clear();
    for (const policy::HeaderEdit& row : ContentHeaderEdits::Rows(text_))
        new QTreeWidgetItem(list_,
                            {row.remove ? tr("Remove") : tr("Add/Change"), FromLatin1(row.header)});
    ShowRow(std::min(select, list_->topLevelItemCount() - 1));
}

void TContentEditHeader::ShowRow(int row) {
    const auto rows = ContentHeaderEdits::Rows(text_);
    if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) {
        edit_->clear();
        return;
    }
    list_->setCurrentItem(list_->topLevelItem(row));
    (rows[static_cast<std::size_t>(row)].remove ? remove_ : addChange_)->setChecked(true);
    edit_->setText(FromLatin1(rows[static_cast<std::size_t>(row)].header));
}

void TContentEditHeader::SetMode(Mode mode) {
    mode_ = mode;
    const bool editing = mode != Mode::Browsing;
    for (QWidget* w : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(addChange_),
                       static_cast<QWidget*>(remove_)})
        w->setEnabled(editing);
    const bool any = !text_.empty();
    add_->setEnabled(mode != Mode::Editing);
    editButton_->setEnabled(mode == Mode::Editing || (mode == Mode::Browsing && any));
    delete_->setEnabled(mode == Mode::Browsing && any);
}

void TContentEditHeader::Commit() {
    const policy::HeaderEdit edit{remove_->isChecked(), edit_->text().toLatin1().toStdString()};
    if (mode_ == Mode::Adding) {
        const bool added = !edit_->text().trimmed().isEmpty();
        text_ = ContentHeaderEdits::Append(text_, edit);
        Rebuild(added ? list_->topLevelItemCount()
                      : list_->indexOfTopLevelItem(list_->currentItem()));
        if (added)
            ShowRow(list_->topLevelItemCount() - 1);
    } else if (mode_ == Mode::Editing) {
        const int row = list_->indexOfTopLevelItem(list_->currentItem());
        text_ =
            ContentHeaderEdits::Replace(text_, static_cast<std::size_t>(std::max(row, 0)), edit);
        Rebuild(row);
    }
    SetMode(Mode::Browsing);
}

void TContentEditHeader::AddClick() {
    if (mode_ == Mode::Adding)
        return Commit();
    SetMode(Mode::Adding);
    addChange_->setChecked(true);
    edit_->clear();
    edit_->setFocus();
}

void TContentEditHeader::EditClick() {
    if (mode_ == Mode::Editing)
        return Commit();
    if (!list_->currentItem())
        return;
    SetMode(Mode::Editing);
    edit_->setFocus();
    edit_->selectAll();
}

void TContentEditHeader::DeleteClick() {
    const int row = list_->indexOfTopLevelItem(list_->currentItem());
    if (row < 0)
        return;
    if (notifier_.Ask(NoticeKind::Question, "Are you sure to remove this item?", AnswerSet::YesNo,
                      Answer::Yes) != Answer::Yes)
        return;
    text_ = ContentHeaderEdits::Remove(text_, static_cast<std::size_t>(row));
    Rebuild(row);
    SetMode(Mode::Browsing);
}

void TContentEditHeader::accept() {
    // OK while editing commits the pending line first.
    if (mode_ != Mode::Browsing)
        Commit();
    TContentDialog::accept();
}

} // namespace kestrova
