/*
 * A spin box that is only arrows. It holds no value, turns each nonzero step into a Stepped
 * signal, and sizes itself to its buttons.
 */
#include "console/tools/TDateSpinner.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace kestrova {

TDateSpinner::TDateSpinner(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // The text part can be neither edited nor focused, so only the arrows, keys and wheel step it.
    lineEdit()->setReadOnly(true);
    lineEdit()->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    setAccelerated(true);
}

void TDateSpinner::stepBy(int steps) {
    // A zero step emits nothing.
    if (steps != 0)
        emit Stepped(steps);
}

QSize TDateSpinner::sizeHint() const {
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QRect up =
        style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, this);
    const QSize base = QAbstractSpinBox::sizeHint();
    // The width is the up button's width, at least 16, plus 8. A 12-pixel button gives 24. The
    // height is the base spin box's height.
    return QSize(std::max(up.width(), 16) + 8, base.height());
}

} // namespace kestrova
