/*
 * Gives the window's menu commands priority over the key bindings of its text fields. An
 * application-wide event filter catches a field's ShortcutOverride. If the key carries Ctrl or Alt
 * and matches a shortcut of an enabled action of the window, the filter keeps the field from
 * claiming it, so the shortcut map runs the action. The constructor also adds an F10 window
 * shortcut that opens the first usable menu of the window's menu bar.
 */
#include "console/main/MenuShortcutPriority.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

namespace kestrova {

MenuShortcutPriority::MenuShortcutPriority(QWidget* window) : QObject(window), window_(window) {
    qApp->installEventFilter(this);
    // F10 opens the menu bar's first menu wherever the focus is, as on other
    // desktops; the arrow keys go on from there.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), window);
    f10->setObjectName(QStringLiteral("MenuBarShortcut"));
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, [this] {
        auto* bar = window_->findChild<QMenuBar*>();
        if (!bar)
            return;
        for (QAction* action : bar->actions()) {
            if (action->isVisible() && action->isEnabled() && action->menu()) {
                bar->setActiveAction(action);
                return;
            }
        }
    });
}

bool MenuShortcutPriority::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool textField =
        qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched) ||
        qobject_cast<QTextEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched);
    // The filter sees events for every object in the application, so text fields in other
    // top-level windows, such as dialogs, are left to behave normally.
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
