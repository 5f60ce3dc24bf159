#pragma once
// "Schedule Task": one item of a schedule — the weekdays it applies on, and
// once at a time of day, every so many minutes or hours (all day or between
// two times), or disabled.

#include "policy/schedule/ScheduleBlock.h"
#include "store/accounts/AccountOperations.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace kestrova {

class TScheduleTaskForm final : public QDialog {
    Q_OBJECT
public:
    explicit TScheduleTaskForm(QWidget* parent = nullptr);

    // Shows the item in the controls.
    void SetItem(const TScheduleItem& item);
    // The item the controls describe, or the conversion error of a time
    // ("Invalid argument to time encode").
    [[nodiscard]] StoreResult<TScheduleItem> ReadItem() const;
    // The enabling of the controls by the mode and "Between:".
    void UpdateEnabling();

private:
    std::array<QCheckBox*, 7> days_{};
    QRadioButton* once_ = nullptr;
    QRadioButton* every_ = nullptr;
    QRadioButton* disabled_ = nullptr;
    QLineEdit* at_ = nullptr;
    QSpinBox* everyValue_ = nullptr;
    QComboBox* everyType_ = nullptr;
    QCheckBox* between_ = nullptr;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
};

} // namespace kestrova
