#pragma once
// The pieces every form of the console is built from, so the settings
// sections and the account editor look and behave alike: the two-column grid
// of a group (labels, or a check box, on the left; controls beside them), the
// validators of text and number edits, the hint of a control whose dialog
// this version does not carry, and the hourglass of a long operation.

#include <QApplication>
#include <QString>
#include <initializer_list>

class QGridLayout;
class QLayout;
class QObject;
class QValidator;
class QWidget;

namespace kestrova {

// "<what> (not available in this version)".
QString UnavailableHint(const QString& what);

// Accepts the characters a Latin-1 record can hold; others are refused as typed.
QValidator* Latin1Validator(QObject* parent);
// Accepts digits only.
QValidator* DigitsValidator(QObject* parent);

class GroupGrid {
public:
    // The grid lives in `body`; the label column is at least that wide.
    GroupGrid(QWidget* body, int labelColumnWidth);

    // Something in the label column (or nothing) and controls beside it.
    void Row(QWidget* left, std::initializer_list<QWidget*> right);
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

// The hourglass while it lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace kestrova
