#include "console/widgets/GroupGrid.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace kestrova {

namespace {

QHBoxLayout* LineOf(std::initializer_list<QWidget*> widgets) {
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    // A field that may shrink in a narrow window grows back to its own
    // width first when there is room; what is left goes to the end.
    for (QWidget* w : widgets) {
        const bool flexible =
            w->minimumWidth() < w->maximumWidth() && w->maximumWidth() < QWIDGETSIZE_MAX;
        line->addWidget(w, flexible ? 1000 : 0);
    }
    line->addStretch(1);
    return line;
}

} // namespace

GroupGrid::GroupGrid(QWidget* body, int labelColumnWidth) : grid_(new QGridLayout(body)) {
    grid_->setContentsMargins(0, 4, 0, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(7);
    grid_->setColumnMinimumWidth(0, labelColumnWidth);
    grid_->setColumnStretch(1, 1);
}

// A field beside a caption that is not its buddy is named by that caption
// for screen readers; a second field of the row by the caption and its place.
void GroupGrid::NameByRow(QWidget* left, std::initializer_list<QWidget*> right) {
    QString caption;
    if (auto* label = qobject_cast<QLabel*>(left))
        caption = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(left))
        caption = button->text();
    caption.remove(QLatin1Char('&'));
    while (caption.endsWith(QLatin1Char(':')))
        caption.chop(1);
    caption = caption.trimmed();
    if (caption.isEmpty())
        return;
    int place = 0;
    for (QWidget* w : right) {
        const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QAbstractSpinBox*>(w);
        if (!field)
            continue;
        ++place;
        if (w->accessibleName().isEmpty())
            w->setAccessibleName(place == 1 ? caption : caption + QStringLiteral(" %1").arg(place));
    }
}

void GroupGrid::Row(QWidget* left, std::initializer_list<QWidget*> right) {
    if (left)
        grid_->addWidget(left, row_, 0);
    NameByRow(left, right);
    grid_->addLayout(LineOf(right), row_, 1);
    ++row_;
}

void GroupGrid::Line(std::initializer_list<QWidget*> widgets) {
    if (widgets.size() > 1)
        NameByRow(*widgets.begin(), widgets);
    Span(LineOf(widgets));
}

void GroupGrid::Checks(std::initializer_list<QWidget*> boxes, int columns) {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(7);
    int i = 0;
    for (QWidget* w : boxes) {
        grid->addWidget(w, i / columns, i % columns);
        ++i;
    }
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    Span(grid);
}

void GroupGrid::Span(QLayout* layout) {
    grid_->addLayout(layout, row_, 0, 1, 2);
    ++row_;
}

} // namespace kestrova
