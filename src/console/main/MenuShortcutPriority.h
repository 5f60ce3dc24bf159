#pragma once
// The main window's menu shortcuts (Ctrl+U "New User", Ctrl+E "New
// Executable", ...) come before a text field's own key bindings: a line edit
// would otherwise take them first (Ctrl+U empties it, Ctrl+E moves the cursor
// on some keyboard schemes) and the command would never run while a field has
// the focus. Keys no enabled command of the window uses stay the field's
// (Ctrl+Z undoes, Ctrl+A selects). F10 opens the menu bar from anywhere.

#include <QObject>

class QWidget;

namespace kestrova {

class MenuShortcutPriority final : public QObject {
    Q_OBJECT
public:
    // Watches the key events of every text field inside `window`.
    explicit MenuShortcutPriority(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
};

} // namespace kestrova
