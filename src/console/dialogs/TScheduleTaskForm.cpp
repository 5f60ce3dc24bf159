/*
 * Builds the item dialog's controls and moves one schedule item in and out of them. SetItem copies
 * an item's days, mode, time of day, interval and Between range into the controls. ReadItem builds
 * a fresh item back from them and fails when any of the three time fields does not parse.
 * UpdateEnabling keeps only the controls of the chosen mode usable; it runs on each click of a
 * mode button or of Between, and at the end of SetItem.
 */
#include "console/dialogs/TScheduleTaskForm.h"

#include "console/widgets/ConsoleText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Captions and object names of the seven weekday boxes, in the order of the days_ array. SetItem
// and ReadItem index both by the same day number 0 to 6, so day 0 is the box captioned Su.
constexpr std::array<const char*, 7> DayBoxes{"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

QLineEdit* TimeEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    // Digits and ":" only.
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9:]*")), edit));
    // Five characters hold a time such as 06:00; the validator only limits the characters, and the
    // layout is checked by ParseTimeText when the item is read.
    edit->setMaxLength(5);
    edit->setFixedWidth(60);
    return edit;
}

} // namespace

TScheduleTaskForm::TScheduleTaskForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TScheduleTaskForm"));
    setWindowTitle(tr("Schedule Task"));
    auto* layout = new QVBoxLayout(this);

    auto* daysBox = new QGroupBox(tr("Weekdays:"), this);
    auto* daysLine = new QHBoxLayout(daysBox);
    for (std::size_t i = 0; i < days_.size(); ++i) {
        days_[i] = new QCheckBox(QString::fromLatin1(DayBoxes[i]), daysBox);
        days_[i]->setObjectName(QString::fromLatin1(DayBoxes[i]));
        daysLine->addWidget(days_[i]);
    }
    layout->addWidget(daysBox);

    auto* grid = new QGridLayout;
    once_ = new QRadioButton(tr("&Once"), this);
    once_->setObjectName(QStringLiteral("Once"));
    every_ = new QRadioButton(tr("&Every"), this);
    every_->setObjectName(QStringLiteral("Every"));
    disabled_ = new QRadioButton(tr("&Disabled"), this);
    disabled_->setObjectName(QStringLiteral("Disabled"));
    at_ = TimeEdit("AtEdit", this);
    everyValue_ = new QSpinBox(this);
    everyValue_->setObjectName(QStringLiteral("EveryValue"));
    everyValue_->setRange(0, 60);
    everyType_ = new QComboBox(this);
    everyType_->setObjectName(QStringLiteral("EveryType"));
    everyType_->addItems({tr("Minutes"), tr("Hours")});
    between_ = new QCheckBox(tr("Between:"), this);
    between_->setObjectName(QStringLiteral("Between"));
    from_ = TimeEdit("FFrom", this);
    to_ = TimeEdit("FTo", this);

    grid->addWidget(once_, 0, 0);
    auto* atLine = new QHBoxLayout;
    atLine->addWidget(new QLabel(tr("At:"), this));
    atLine->addWidget(at_);
    atLine->addStretch(1);
    grid->addLayout(atLine, 0, 1);
    grid->addWidget(every_, 1, 0);
    auto* everyLine = new QHBoxLayout;
    everyLine->addWidget(everyValue_);
    everyLine->addWidget(everyType_);
    everyLine->addStretch(1);
    grid->addLayout(everyLine, 1, 1);
    auto* betweenLine = new QHBoxLayout;
    betweenLine->addWidget(between_);
    betweenLine->addWidget(from_);
    betweenLine->addWidget(new QLabel(QStringLiteral("-"), this));
    betweenLine->addWidget(to_);
    betweenLine->addStretch(1);
    grid->addLayout(betweenLine, 2, 1);
    grid->addWidget(disabled_, 3, 0);
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The switches are connected on clicked, which setChecked does not emit, so SetItem calls
    // UpdateEnabling itself after setting them.
    const std::initializer_list<QAbstractButton*> switches = {once_, every_, disabled_, between_};
    for (QAbstractButton* b : switches)
        connect(b, &QAbstractButton::clicked, this, &TScheduleTaskForm::UpdateEnabling);
}

void TScheduleTaskForm::SetItem(const TScheduleItem& item) {
    for (int day = 0; day < 7; ++day)
        days_[static_cast<std::size_t>(day)]->setChecked(item.Day(day));
    // Any mode byte other than Every or Disabled, including an unknown one, shows as Once.
    switch (item.ModeByte()) {
    case static_cast<uint8_t>(ScheduleMode::Every):
        every_->setChecked(true);
        break;
    case static_cast<uint8_t>(ScheduleMode::Disabled):
        disabled_->setChecked(true);
        break;
    default:
        once_->setChecked(true);
        break;
    }
    at_->setText(FromLatin1(FormatTimeText(item.AtTime())));
    const IntervalControls interval = IntervalToControls(item.Interval());
    everyValue_->setValue(interval.value);
    everyType_->setCurrentIndex(interval.hours ? 1 : 0);
    // Between is ticked exactly when the item is not all day, and ReadItem inverts it back the
    // same way.
    between_->setChecked(!item.AllDay());
    from_->setText(FromLatin1(FormatTimeText(item.FromTime())));
    to_->setText(FromLatin1(FormatTimeText(item.ToTime())));
    UpdateEnabling();
}

StoreResult<TScheduleItem> TScheduleTaskForm::ReadItem() const {
    TScheduleItem item;
    for (int day = 0; day < 7; ++day)
        item.SetDay(day, days_[static_cast<std::size_t>(day)]->isChecked());
    item.SetMode(once_->isChecked()    ? ScheduleMode::Once
                 : every_->isChecked() ? ScheduleMode::Every
                                       : ScheduleMode::Disabled);
    // All three times must parse, even those whose controls are disabled for the chosen mode. One
    // bad field, such as an unparsable From with mode Once, fails the whole read.
    const auto at = ParseTimeText(at_->text().toStdString());
    const auto from = ParseTimeText(from_->text().toStdString());
    const auto to = ParseTimeText(to_->text().toStdString());
    if (!at || !from || !to)
        return Status::Failure(std::string(TimeEncodeMessage));
    item.SetAtTime(*at);
    // Combo index 1 is Hours, matching the order the captions were added in the constructor.
    item.SetInterval(IntervalFromControls(everyValue_->value(), everyType_->currentIndex() == 1));
    item.SetAllDay(!between_->isChecked());
    item.SetFromTime(*from);
    item.SetToTime(*to);
    return item;
}

void TScheduleTaskForm::UpdateEnabling() {
    const bool once = once_->isChecked();
    const bool every = every_->isChecked();
    const bool off = disabled_->isChecked();
    // At is usable only for Once, and the interval and Between only for Every; From and To also
    // need Between ticked. Disabled greys the weekdays too, leaving only the mode buttons and OK
    // or Cancel.
    at_->setEnabled(once);
    everyValue_->setEnabled(every);
    everyType_->setEnabled(every);
    between_->setEnabled(every);
    from_->setEnabled(every && between_->isChecked());
    to_->setEnabled(every && between_->isChecked());
    for (QCheckBox* day : days_)
        day->setEnabled(!off);
}

} // namespace kestrova
