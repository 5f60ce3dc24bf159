#pragma once
// The small pieces every window of the console is built from, so that the
// settings sections, the account editor and the dialogs look and behave
// alike: the hint of a control whose tool this version does not carry and the
// set that keeps such controls disabled, the one button factory, the
// validators of text and number edits, and the hourglass of a long operation.

#include <QApplication>
#include <QSet>
#include <QString>
#include <string_view>

class QObject;
class QPushButton;
class QValidator;
class QWidget;

namespace kestrova {

// A caption without its accelerator mark and trailing colon or dots: the
// accessible name of the control it labels.
QString SpokenName(QString caption);

// "<what> (not available in this version)".
QString UnavailableHint(const QString& what);

// Controls whose tool comes with a later version: they stay disabled whatever
// the enabling rules of their window say.
class UnavailableControls {
public:
    // Disables the control and keeps it so.
    void Add(QWidget* control);
    bool Contains(const QWidget* control) const { return set_.contains(control); }
    // Makes the control available again: it follows the enabling rules from now on.
    void Remove(const QWidget* control) { set_.remove(control); }
    // Enables the control unless it is one of the set.
    void Enable(QWidget* control, bool enabled) const;
    // The same for the control of that object name below `root` (none: nothing).
    void Enable(const QWidget* root, std::string_view name, bool enabled) const;

private:
    QSet<const QWidget*> set_;
};

// A push button with its object name, hint (as status and tool tip) and
// spoken name. The short list buttons ("B", ":", "...") get a narrow fixed
// width and a bold caption. A button that is not available is added to
// `unavailable`, disabled, and its hint says so.
QPushButton* MakeButton(QWidget* parent, std::string_view name, const QString& caption,
                        const QString& what, bool available, UnavailableControls& unavailable);

// Accepts the characters a Latin-1 record can hold; others are refused as typed.
QValidator* Latin1Validator(QObject* parent);
// Accepts digits only.
QValidator* DigitsValidator(QObject* parent);

// The hourglass while it lives.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace kestrova
