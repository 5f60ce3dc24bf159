#pragma once
// What screen readers hear: every control is named by the label beside it
// and described by its hint; short symbol buttons (":", "B", "...") are
// named by what they do; group headers are announced as expandable buttons,
// not as check boxes.

class QWidget;

namespace kestrova {

// Names and describes the controls below `root` that have no accessible
// name or description yet. Runs again safely (what is set stays).
void NameControlsForScreenReaders(QWidget& root);

// Installs, once, the accessibility factory of the console's own widgets
// (the group headers of the sections).
void InstallConsoleAccessibility();

} // namespace kestrova
