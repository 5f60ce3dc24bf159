#pragma once
// The page controls of the account editor, one per editor kind, built from
// collapsible groups in the look of the settings sections. Every control has
// the object name the rest of the console knows it by and an accessible name
// from its caption or label. Buttons whose tool comes with a later version
// are there, disabled, with a hint that says so.

#include "consolecore/AccountEditorKinds.h"

#include <QString>
#include <array>

class QStackedWidget;
class QTabWidget;
class QWidget;

namespace kestrova {

class UnavailableControls;

// The "tag" property of the controls whose change handler does more than the
// enabling rules, and of the list-file buttons (their dispatcher tag).
inline constexpr const char* kTagProperty = "tag";

struct EditorPages {
    QStackedWidget* stack = nullptr;
    std::array<QTabWidget*, EditorPageCount> pages{};
};

// A new, empty stack of pages owned by `parent`.
EditorPages BuildEditorStack(QWidget* parent);
// Builds the page control of `page` (EditorPage) into the stack, once; later
// calls return the one built. Buttons that are not available are added to
// `unavailable`.
QTabWidget* BuildEditorPage(EditorPages& editor, int page, UnavailableControls& unavailable);

} // namespace kestrova
