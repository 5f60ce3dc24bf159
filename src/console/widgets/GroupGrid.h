#pragma once
// The two-column grid of a group (labels, or a check box, on the left;
// controls beside them), so the settings sections and the account editor
// are laid out alike.

#include <initializer_list>

class QGridLayout;
class QLayout;
class QWidget;

namespace kestrova {

class GroupGrid {
public:
    // The grid lives in `body`; the label column is at least that wide.
    GroupGrid(QWidget* body, int labelColumnWidth);

    // Something in the label column (or nothing) and controls beside it.
    void Row(QWidget* left, std::initializer_list<QWidget*> right);
    static void NameByRow(QWidget* left, std::initializer_list<QWidget*> right);
    // Controls across the whole width.
    void Line(std::initializer_list<QWidget*> widgets);
    // Check boxes in columns, filled row by row.
    void Checks(std::initializer_list<QWidget*> boxes, int columns);
    // Any layout across the whole width.
    void Span(QLayout* layout);

private:
    QGridLayout* grid_;
    int row_ = 0;
};

} // namespace kestrova
