/*
 * Provides helpers shared by the console's windows: caption clean-up for accessible names, the
 * unavailable hint, a set that overrides enabling, a button factory and two regular-expression
 * validators.
 */
#include "console/widgets/Widgets.h"

#include "console/widgets/ConsoleText.h"

#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <algorithm>

namespace kestrova {

namespace {

// The one-character list buttons and the "..." pickers beside their edits.
constexpr int OneCharacterButtonWidth = 32;
constexpr int ShortButtonWidth = 36;

} // namespace

// Removes every ampersand, then any run of trailing colons and dots, then surrounding space:
// "&Save as...:" gives "Save as". Trimming comes last, so in "Name: " the space shields the colon
// and "Name:" results.
QString SpokenName(QString caption) {
    caption.remove(QLatin1Char('&'));
    while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QLatin1Char('.')))
        caption.chop(1);
    return caption.trimmed();
}

QString UnavailableHint(const QString& what) {
    return what + QObject::tr(" (not available in this version)");
}

void UnavailableControls::Add(QWidget* control) {
    set_.insert(control);
    control->setEnabled(false);
}

void UnavailableControls::Enable(QWidget* control, bool enabled) const {
    // A null control is ignored, and a member of the set stays disabled whatever `enabled` says.
    if (control)
        control->setEnabled(enabled && !set_.contains(control));
}

void UnavailableControls::Enable(const QWidget* root, std::string_view name, bool enabled) const {
    // findChild searches all descendants of root; root itself is dereferenced and must not be
    // null.
    Enable(root->findChild<QWidget*>(FromLatin1(name)), enabled);
}

QPushButton* MakeButton(QWidget* parent, std::string_view name, const QString& caption,
                        const QString& what, bool available, UnavailableControls& unavailable) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(FromLatin1(name));
    const QString spoken = SpokenName(caption);
    // A symbol caption (":", "B") says nothing to a screen reader: the button
    // is named by what it does.
    const bool symbol = std::count_if(spoken.begin(), spoken.end(),
                                      [](QChar c) { return c.isLetterOrNumber(); }) < 2;
    button->setAccessibleName(symbol ? what : spoken);
    button->setStatusTip(available ? what : UnavailableHint(what));
    button->setToolTip(button->statusTip());
    // The raw caption is measured, ampersand included: "B" gets 32 pixels, while "..." and "&B"
    // get 36.
    if (caption.size() <= 3) {
        button->setFixedWidth(caption.size() <= 1 ? OneCharacterButtonWidth : ShortButtonWidth);
        button->setStyleSheet(
            QStringLiteral("QPushButton { padding: 3px 0px; font-weight: bold; }"));
    }
    if (!available)
        unavailable.Add(button);
    return button;
}

QValidator* Latin1Validator(QObject* parent) {
    // Accepts code points 1 to 255 only, so a NUL is refused; an empty text is accepted.
    return new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[\\x{0001}-\\x{00FF}]*")), parent);
}

QValidator* DigitsValidator(QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

} // namespace kestrova
