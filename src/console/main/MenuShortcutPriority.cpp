#include "console/main/MenuShortcutPriority.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kestrova {

MenuShortcutPriority::MenuShortcutPriority(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
}

bool MenuShortcutPriority::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool textField =
        qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched) ||
        qobject_cast<QTextEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched);
    if (!widget || !textField || widget->window() != window_)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false; // plain typing is always the field's
    const QKeySequence pressed(key->keyCombination());
    for (const QAction* action : window_->findChildren<QAction*>()) {
        if (!action->isEnabled())
            continue;
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut == pressed) {
                // Not accepted: the shortcut map runs the window's command.
                event->ignore();
                return true;
            }
        }
    }
    return false;
}

} // namespace kestrova
